#pragma once
// The reminder dialog's time rules, in the user's local time: the quick buttons, the first value
// of its date-and-time field, and reading that field back.
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/local_time.h"

namespace qm {

// The field's first value when the note has no reminder: now plus one hour.
inline constexpr Millis REMINDER_DEFAULT_DELAY{3'600'000};

struct QuickReminderTimes {
  TimePoint laterToday;  // the full hour two hours after the current one, 23:00 at the latest
  TimePoint tomorrow;    // tomorrow at 09:00
  TimePoint nextWeek;    // seven days from today at 09:00
};

QuickReminderTimes quickReminderTimes(TimePoint now, const TimeZone& zone);

// "YYYY-MM-DDTHH:MM" in local time: the note's reminder (an ISO text) when it has a readable one,
// else now plus one hour; seconds and milliseconds are dropped.
std::string reminderFieldValue(std::optional<std::string_view> reminderAt, TimePoint now,
                               const TimeZone& zone);

// The instant of a field value "YYYY-MM-DDTHH:MM" (seconds ":SS" allowed) read in local time;
// nothing for an empty or malformed value or a date that does not exist.
std::optional<TimePoint> readReminderField(std::string_view text, const TimeZone& zone);

}  // namespace qm
