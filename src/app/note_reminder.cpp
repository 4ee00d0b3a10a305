/*
 * Changes a note's reminder fields through the repository. Each function first checks that the
 * note is live and answers null otherwise.
 */
#include "app/note_reminder.h"

#include "core/ids.h"

namespace qm {

RecordPtr setReminder(Repository& repo, std::string_view noteId, TimePoint at) {
  if (!repo.getLive(Kind::Notes, noteId)) return nullptr;
  return repo.updateNote(
      noteId, {{field::reminder_at, Value(formatIso(at))}, {field::reminder_done_at, Value()}});
}

RecordPtr toggleReminderDone(Repository& repo, std::string_view noteId) {
  RecordPtr n = repo.getLive(Kind::Notes, noteId);
  if (!n) return nullptr;
  // The done time comes from the repository scheduler's clock.
  const Value done =
      n->isNull(field::reminder_done_at) ? Value(nowIso(repo.scheduler().clock())) : Value();
  return repo.updateNote(noteId, {{field::reminder_done_at, done}});
}

RecordPtr clearReminder(Repository& repo, std::string_view noteId) {
  RecordPtr n = repo.getLive(Kind::Notes, noteId);
  if (!n) return nullptr;
  // Nothing is written when both fields are already null.
  if (n->isNull(field::reminder_at) && n->isNull(field::reminder_done_at)) return n;
  return repo.updateNote(noteId,
                         {{field::reminder_at, Value()}, {field::reminder_done_at, Value()}});
}

}  // namespace qm
