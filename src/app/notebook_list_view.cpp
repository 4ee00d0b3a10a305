/*
 * Builds the JSON model of the notebook management list. One pass over the snapshot's notes
 * counts, per notebook id, the notes not in the trash and finds their newest modified_at. The
 * notebooks that pass the filter are then grouped by stack: each stack header row is followed by
 * its notebooks' rows, and the notebooks outside any stack come last.
 */
#include "app/notebook_list_view.h"

#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>

#include "app/route.h"
#include "content/messages.h"
#include "core/text_utils.h"

namespace qm {

using nlohmann::json;

namespace {

struct NotebookStats {
  std::size_t count = 0;
  std::string_view latest;  // ISO text; compares as text
};

json notebookRow(const Record& nb, const NotebookStats* stats, TimePoint now,
                 const TimeZone& zone) {
  const bool isDefault = nb.flag(field::is_default);
  const std::optional<std::string_view> stack = nb.optStr(field::stack);
  // An empty stack string counts as no stack, so the row's stack is null and inStack is false.
  const bool inStack = stack && !stack->empty();
  std::string updated = "—";
  // A notebook without a stats entry (no notes outside the trash) shows "—" and a count of 0.
  if (stats && stats->count > 0) updated = relativeTime(stats->latest, now, zone);
  return {{"type", "notebook"},
          {"id", nb.id()},
          {"fragment", buildRoute(Route{View{ViewKind::Notebook, std::string(nb.id())}, {}})},
          {"name", nb.str(field::name)},
          {"stack", inStack ? json(*stack) : json(nullptr)},
          {"inStack", inStack},
          {"count", stats ? stats->count : 0},
          {"updated", updated},
          {"isDefault", isDefault},
          {"badge", isDefault ? json(msg::defaultBadge) : json(nullptr)}};
}

}  // namespace

bool notebookMatchesFilter(const Record& notebook, std::string_view foldedFilter) {
  // An empty folded filter keeps every notebook.
  if (foldedFilter.empty()) return true;
  std::string text(notebook.str(field::name));
  text += ' ';
  text += notebook.str(field::stack);  // absent or null reads empty
  return foldText(text).find(foldedFilter) != std::string::npos;
}

json notebookListModel(const Snapshot& snapshot, std::string_view filter, TimePoint now,
                       const TimeZone& zone) {
  // The snapshot's notes hold no live templates, so templates never count.
  std::unordered_map<std::string_view, NotebookStats> stats;
  for (const RecordPtr& note : snapshot.notes) {
    if (inTrash(*note)) continue;
    // operator[] creates a zeroed entry the first time a notebook id is seen; the key is a view
    // into the note's record, and the snapshot holds that record for the whole call.
    NotebookStats& s = stats[note->str(field::notebook_id)];
    ++s.count;
    const std::string_view modified = note->str(field::modified_at);
    // latest starts empty, so the first note's modified_at always replaces it; after that the text
    // comparison keeps the greater value.
    if (modified > s.latest) s.latest = modified;
  }

  const std::string folded = foldText(filter);
  std::vector<RecordPtr> shown;
  for (const RecordPtr& nb : snapshot.notebooks) {
    if (notebookMatchesFilter(*nb, folded)) shown.push_back(nb);
  }

  auto statsOf = [&](const Record& nb) -> const NotebookStats* {
    auto it = stats.find(nb.id());
    return it == stats.end() ? nullptr : &it->second;
  };
  json rows = json::array();
  const StackGrouping grouping = groupByStack(shown);
  for (const StackGroup& g : grouping.stacks) {
    rows.push_back({{"type", "stack"},
                    {"name", g.name},
                    {"fragment", buildRoute(Route{View{ViewKind::Stack, g.name}, {}})}});
    for (const RecordPtr& nb : g.notebooks)
      rows.push_back(notebookRow(*nb, statsOf(*nb), now, zone));
  }
  for (const RecordPtr& nb : grouping.loose)
    rows.push_back(notebookRow(*nb, statsOf(*nb), now, zone));

  json out;
  out["rows"] = std::move(rows);
  // Tested on all notebooks, not on the shown ones, so a filter that matches nothing still leaves
  // this null.
  out["empty"] = snapshot.notebooks.empty() ? json(msg::notebooksEmpty) : json(nullptr);
  return out;
}

}  // namespace qm
