// Menu item lists of the sidebar entries, the note list's header, the management rows and the
// note cards.
#include "app/entity_menus.h"

#include "content/messages.h"

namespace qm {

namespace {

using Json = nlohmann::json;
using Items = std::vector<EntityMenuItem>;

// checked is not set here, so toJson leaves it out. Only the default-notebook item sets it.
EntityMenuItem item(std::string_view label, std::string icon, std::string action, Json args,
                    bool danger = false) {
  EntityMenuItem i;
  i.label = std::string(label);
  i.icon = std::move(icon);
  i.action = std::move(action);
  i.args = std::move(args);
  i.danger = danger;
  return i;
}

// The items come in a fixed order: new note, rename, stack, optionally unstack, default, separator
// and the danger-flagged delete. Labels vary by where the menu appears.
Items notebookMenu(const Record& nb, MenuWhere where) {
  const std::string id(nb.id());
  // A notebook counts as stacked when its stack field is not null. That chooses between the
  // change-stack and add-to-stack labels.
  const bool stacked = !nb.isNull(field::stack);
  Items out;
  out.push_back(item(where == MenuWhere::Sidebar ? msg::newNoteHere : msg::newNote, "newNote",
                     "newNote", Json{{"id", id}}));
  out.push_back(item(msg::rename, "rename", "renameNotebook", Json{{"id", id}}));
  out.push_back(item(stacked ? msg::changeStack : msg::addToStack, "stack", "moveNotebookToStack",
                     Json{{"id", id}}));
  // The note list's header has no way out of the stack.
  if (stacked && where != MenuWhere::ListHeader) {
    out.push_back(item(msg::removeFromStack, "unstack", "removeFromStack", Json{{"id", id}}));
  }
  EntityMenuItem def = item(msg::setDefault, "default", "setDefaultNotebook", Json{{"id", id}});
  // checked mirrors is_default, so a default notebook shows its item ticked.
  def.checked = nb.flag(field::is_default);
  out.push_back(std::move(def));
  out.push_back(EntityMenuItem::sep());
  out.push_back(item(where == MenuWhere::ListHeader ? msg::deleteNotebook : msg::deleteText,
                     "delete", "deleteNotebook", Json{{"id", id}}, true));
  return out;
}

// The note list's header gets only the rename item. Every other place gets three items, each
// addressed by the stack name, not an id.
Items stackMenu(const std::string& name, MenuWhere where) {
  Items out;
  if (where != MenuWhere::ListHeader) {
    out.push_back(
        item(msg::newNotebookInStack, "newNotebook", "createNotebook", Json{{"stack", name}}));
  }
  out.push_back(item(msg::renameStack, "rename", "renameStack", Json{{"name", name}}));
  if (where != MenuWhere::ListHeader) {
    out.push_back(item(msg::dissolveStack, "unstack", "dissolveStack", Json{{"name", name}}));
  }
  return out;
}

Items tagMenu(const std::string& id, MenuWhere where) {
  // The list header uses labels that name the tag. Elsewhere the labels are generic, and both
  // variants carry the tag id.
  const bool header = where == MenuWhere::ListHeader;
  return {item(header ? msg::renameTag : msg::rename, "rename", "renameTag", Json{{"id", id}}),
          item(header ? msg::deleteTag : msg::deleteText, "delete", "deleteTag", Json{{"id", id}},
               true)};
}

Items noteMenu(const Record& note) {
  const Json id = {{"id", std::string(note.id())}};
  // A trashed note offers only restore and delete-forever, with the latter flagged as danger.
  if (inTrash(note)) {
    return {item(msg::restore, "restore", "restoreNote", id),
            item(msg::deleteForever, "delete", "deleteForever", id, true)};
  }
  const bool starred = note.flag(field::is_shortcut);
  return {item(starred ? msg::removeShortcut : msg::addShortcut, starred ? "unstar" : "star",
               "toggleShortcut", id),
          item(msg::moveMenu, "move", "moveNote", id),
          item(msg::duplicate, "duplicate", "duplicateNote", id),
          item(msg::copyLink, "link", "copyNoteLink", id),
          EntityMenuItem::sep(),
          item(msg::moveToTrash, "delete", "trashNote", id, true)};
}

// A stack exists only while some notebook names it in its stack field, so a name no notebook uses
// gets no menu.
bool stackExists(const Snapshot& snap, std::string_view name) {
  for (const RecordPtr& nb : snap.notebooks) {
    if (auto s = nb->optStr(field::stack); s && *s == name) return true;
  }
  return false;
}

}  // namespace

// Unknown names give nullopt for the caller to reject.
std::optional<MenuWhere> menuWhereFromName(std::string_view name) {
  if (name == "sidebar") return MenuWhere::Sidebar;
  if (name == "listHeader") return MenuWhere::ListHeader;
  if (name == "row") return MenuWhere::Row;
  if (name == "card") return MenuWhere::Card;
  return std::nullopt;
}

std::optional<MenuSubject> menuSubjectFromName(std::string_view name) {
  if (name == "notebook") return MenuSubject::Notebook;
  if (name == "stack") return MenuSubject::Stack;
  if (name == "tag") return MenuSubject::Tag;
  if (name == "search") return MenuSubject::Search;
  if (name == "note") return MenuSubject::Note;
  return std::nullopt;
}

std::vector<EntityMenuItem> entityMenu(const Snapshot& snap, MenuWhere where, MenuSubject subject,
                                       std::string_view target) {
  // Note cards have only the note menu, and notes have no other.
  if ((where == MenuWhere::Card) != (subject == MenuSubject::Note)) return {};
  // Each case first looks the target up in the snapshot and answers an empty list when it is not
  // found.
  switch (subject) {
    case MenuSubject::Notebook:
      if (const Record* nb = snap.notebook(target)) return notebookMenu(*nb, where);
      return {};
    case MenuSubject::Stack:
      if (!stackExists(snap, target)) return {};
      return stackMenu(std::string(target), where);
    case MenuSubject::Tag:
      if (!snap.tag(target)) return {};
      return tagMenu(std::string(target), where);
    case MenuSubject::Search:
      // Saved searches have a menu only in the sidebar, and it holds a single delete item.
      if (where != MenuWhere::Sidebar) return {};
      for (const RecordPtr& s : snap.savedSearches) {
        if (s->id() == target) {
          return {item(msg::deleteSavedSearch, "delete", "deleteSavedSearch",
                       Json{{"id", std::string(target)}}, true)};
        }
      }
      return {};
    case MenuSubject::Note:
      if (const Record* note = snap.note(target)) return noteMenu(*note);
      return {};
  }
  // This is reached only for a subject value outside the enumerators handled above.
  return {};
}

nlohmann::json toJson(const EntityMenuItem& i) {
  // A separator serialises only its flag, and label, icon and action are dropped.
  if (i.separator) return {{"separator", true}};
  Json j = {{"label", i.label},
            {"icon", i.icon.empty() ? Json(nullptr) : Json(i.icon)},
            {"action", i.action},
            {"args", i.args}};
  if (i.checked) j["checked"] = *i.checked;
  if (i.danger) j["danger"] = true;
  return j;
}

}  // namespace qm
