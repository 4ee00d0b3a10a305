// Reminders: the reminder dialog and setting a reminder from it.
#include "app/note_reminder.h"
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "core/ids.h"
#include "reminders/reminder_dialog.h"
#include "reminders/reminder_times.h"

namespace qm::api {

// Returns JSON null when no live note has this id. Otherwise the dialog is built from the note's
// optional stored reminder time, the current time and the page's zone, so its choices are computed
// on each call.
Result<Json> getReminderDialog(Page& page, Repository& repo, const GetReminderDialogParams& p) {
  RecordPtr note = repo.getLive(Kind::Notes, p.id);
  if (!note) return Json(nullptr);
  return reminderDialogModel(note->optStr(field::reminder_at), page.scheduler().now(), page.zone());
}

// The time must be an ISO timestamp. Anything parseIso rejects becomes a "failed" error that names
// the text, and the note is left as it was.
Result<Json> setReminder(Page&, Repository& repo, const SetReminderParams& p) {
  const auto at = parseIso(p.at);
  if (!at) return Error{"not a time: " + p.at, "failed"};
  return noteJson(qm::setReminder(repo, p.id, *at));
}

// An unreadable field value is an ordinary answer here, not an error: saved is false and note is
// null. Saved is also false when qm::setReminder gives back no note.
Result<Json> setReminderFromField(Page& page, Repository& repo,
                                  const SetReminderFromFieldParams& p) {
  const auto at = readReminderField(p.value, page.zone());
  if (!at) return Json{{"saved", false}, {"note", nullptr}};
  RecordPtr note = qm::setReminder(repo, p.id, *at);
  return Json{{"saved", note != nullptr}, {"note", noteJson(note)}};
}

}  // namespace qm::api
