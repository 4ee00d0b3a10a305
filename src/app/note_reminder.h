#pragma once
// A note's reminder as the views change it: setting it, marking it done (or not) and removing it.
#include <string_view>

#include "core/clock.h"
#include "core/repository.h"

namespace qm {

// Sets the reminder to `at`; a set (or changed, or unchanged) reminder is never done. Null for no
// live note.
RecordPtr setReminder(Repository& repo, std::string_view noteId, TimePoint at);

// Sets reminder_done_at to now when it is not set, clears it otherwise; null for no live note.
RecordPtr toggleReminderDone(Repository& repo, std::string_view noteId);

// Removes the reminder: its time and its done mark. Null for no live note; a note without a
// reminder is left as it is.
RecordPtr clearReminder(Repository& repo, std::string_view noteId);

}  // namespace qm
