// The notebook chooser's filtered list and its create entry.
#include "app/notebook_chooser.h"

#include "core/names.h"
#include "content/messages.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

NotebookChoice notebookChoice(const Snapshot& snapshot, std::string_view filter,
                              const std::optional<std::string>& currentId) {
  NotebookChoice out;
  const std::string folded = foldText(filter);
  const std::string_view typed = trimWhitespace(filter);
  const std::string typedKey = nameKey(typed);
  bool exists = false;
  for (const RecordPtr& nb : snapshot.notebooks) {
    // Accents and letter case do not make a second notebook of the same name.
    if (!typed.empty() && nameKey(nb->str(field::name)) == typedKey) exists = true;
    if (foldText(nb->str(field::name)).find(folded) == std::string::npos) continue;
    NotebookChoice::Item item;
    item.id = std::string(nb->id());
    item.name = std::string(nb->str(field::name));
    if (auto s = nb->optStr(field::stack)) item.stack = std::string(*s);
    item.current = currentId && *currentId == item.id;
    out.items.push_back(std::move(item));
  }
  if (!typed.empty() && !exists) {
    out.createName = std::string(typed);
    out.createLabel = msg::fill(msg::createNamed, {{"name", typed}});
  }
  return out;
}

}  // namespace qm
