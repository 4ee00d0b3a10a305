/*
 * Builds the JSON models of the note editor pane: the note's state, the top bar controls, the
 * reminder pill, the trash banner, the tag chips and the more-menu. noteState decides the state,
 * and both noteMenuItems and notePaneModel branch on it. notePaneModel embeds the menu, so one
 * call gives the whole pane, and it reads notebook and tag names from the snapshot.
 */
#include "app/note_pane.h"

#include <nlohmann/json.hpp>

#include "content/messages.h"
#include "core/ids.h"
#include "core/record_codec.h"

namespace qm {

using Json = nlohmann::json;

NoteState noteState(const Record& note) {
  // Trash is checked first, so a template in the trash counts as Trashed and gets the trash menu.
  if (inTrash(note)) return NoteState::Trashed;
  if (isTemplate(note)) return NoteState::Template;
  return NoteState::Normal;
}

namespace {

// One menu entry. Positional initialisation fills id, label, save, danger, enabled and hint in
// that order, and the defaults give a plain enabled item.
struct Item {
  const char* id;
  std::string_view label;
  bool save = false;
  bool danger = false;
  bool enabled = true;
  const char* hint = nullptr;
};

Json itemJson(const Item& it) {
  Json j = {{"id", it.id},
            {"label", it.label},
            {"save", it.save},
            {"danger", it.danger},
            {"enabled", it.enabled}};
  // hint is sent only when set, so other items lack the key rather than carrying null.
  if (it.hint) j["hint"] = it.hint;
  return j;
}

const Json kSeparator = {{"separator", true}};

// True only for a note with an empty title and body whose creation time parses and lies less than
// NEW_NOTE_WINDOW before now. A creation time after now gives a negative age and false. Example:
// created 1200 ms ago gives true; 3000 ms ago gives false.
bool youngAndEmpty(const Record& note, TimePoint now) {
  if (!note.str(field::title).empty() || !note.str(field::content).empty()) return false;
  auto created = parseIso(note.str(field::created_at));
  if (!created) return false;
  const auto age = now - *created;
  return age >= Millis{0} && age < NEW_NOTE_WINDOW;
}

}  // namespace

Json noteMenuItems(const Record& note) {
  Json items = Json::array();
  switch (noteState(note)) {
    case NoteState::Trashed:
      items.push_back(itemJson({"restore", msg::restore}));
      items.push_back(itemJson({"deleteForever", msg::deleteForever, false, true}));
      break;
    case NoteState::Template:
      items.push_back(itemJson({"newFromTemplate", msg::newNoteFromThisTemplate, true}));
      items.push_back(kSeparator);
      items.push_back(itemJson({"trash", msg::deleteTemplate, false, true}));
      break;
    case NoteState::Normal:
      items.push_back(itemJson({"move", msg::moveMenu}));
      items.push_back(itemJson({"duplicate", msg::duplicate, true}));
      items.push_back(itemJson({"copyLink", msg::copyInternalLink}));
      items.push_back(itemJson({"share", msg::sharePublicLink, true}));
      items.push_back(itemJson({"saveAsTemplate", msg::saveAsTemplate, true}));
      // Removing a reminder is offered only while reminder_at is set.
      if (!note.isNull(field::reminder_at)) {
        items.push_back(itemJson({"removeReminder", msg::removeReminder}));
      }
      items.push_back(itemJson({"info", msg::noteInfo}));
      items.push_back(kSeparator);
      items.push_back(itemJson({"export", msg::exportHtml, true}));
      // Print is the only item with a hint, the keyboard shortcut shown beside it.
      items.push_back(itemJson({"print", msg::print, true, false, true, "⌘P"}));
      items.push_back(kSeparator);
      items.push_back(itemJson({"trash", msg::moveToTrash, false, true}));
      break;
  }
  return items;
}

Json notePaneModel(const Snapshot& snapshot, const Record& note, TimePoint now,
                   const TimeZone& zone) {
  const NoteState state = noteState(note);
  const bool trashed = state == NoteState::Trashed;
  const std::string_view notebookId = note.str(field::notebook_id);
  const Record* notebook = snapshot.notebook(notebookId);

  Json tags = Json::array();
  // Tag ids that the snapshot no longer resolves are left out of the chips.
  for (std::string_view tagId : note.stringList(field::tag_ids)) {
    if (const Record* tag = snapshot.tag(tagId)) {
      tags.push_back({{"id", tagId}, {"name", tag->str(field::name)}});
    }
  }

  Json star = nullptr, reminder = nullptr;
  // A trashed note gets null star and reminder controls.
  if (!trashed) {
    const bool on = note.flag(field::is_shortcut);
    star = {{"on", on}, {"title", on ? msg::removeShortcut : msg::addShortcut}};
    const auto at = note.optStr(field::reminder_at);
    reminder = {{"set", at.has_value()},
                {"title", at ? msg::fill(msg::reminderAt, {{"when", formatDateTime(*at, zone)}})
                             : std::string(msg::setReminder)}};
  }

  // The pill above the title, while the note has a reminder; done is toggled from it outside the
  // trash only.
  Json pill = nullptr;
  // The pill exists whenever reminder_at is set, trashed or not. Its button text follows the done
  // mark.
  if (const auto at = note.optStr(field::reminder_at)) {
    const bool done = !note.isNull(field::reminder_done_at);
    pill = {{"when", formatDateTime(*at, zone)},
            {"done", done},
            {"button", done ? msg::reminderDone : msg::markDone},
            {"enabled", !trashed}};
  }

  // The tag input shows its placeholder only while the note has no resolvable tags, and ""
  // otherwise.
  const bool noTags = tags.empty();
  // The note is sent after stripBookkeeping. A notebook missing from the snapshot is shown as "—",
  // while its id is still sent.
  return {
      {"note", toJson(*stripBookkeeping(note))},
      {"state", state == NoteState::Trashed    ? "trashed"
                : state == NoteState::Template ? "template"
                                               : "normal"},
      {"readOnly", trashed},
      {"notebook",
       {{"id", notebookId},
        {"name", notebook ? Json(notebook->str(field::name)) : Json("—")},
        {"title", msg::changeNotebook},
        {"chooserTitle", msg::moveToNotebook},
        {"enabled", !trashed}}},
      {"edited",
       msg::fill(msg::edited, {{"when", formatDateTime(note.str(field::modified_at), zone)}})},
      {"star", std::move(star)},
      {"reminder", std::move(reminder)},
      {"reminderPill", std::move(pill)},
      {"banner", trashed ? Json{{"text", msg::inTrashBanner},
                                {"restore", msg::restore},
                                {"deleteForever", msg::deleteForever}}
                         : Json(nullptr)},
      {"menu", noteMenuItems(note)},
      {"tags",
       {{"items", std::move(tags)},
        {"removable", !trashed},
        {"input", !trashed},
        {"placeholder", noTags ? msg::addTagPlaceholder : ""}}},
      {"focusTitle", youngAndEmpty(note, now)},
  };
}

}  // namespace qm
