/*
 * Builds the JSON the reminder dialog draws. It holds three quick choices, each a label with its
 * ISO moment from quickReminderTimes, and the field's first value from reminderFieldValue.
 * "remove" carries a label only when the note already has a reminder, and JSON null otherwise.
 */
#include "reminders/reminder_dialog.h"

#include <nlohmann/json.hpp>

#include "content/messages.h"
#include "core/ids.h"
#include "reminders/reminder_times.h"

namespace qm {

nlohmann::json reminderDialogModel(std::optional<std::string_view> reminderAt, TimePoint now,
                                   const TimeZone& zone) {
  const QuickReminderTimes q = quickReminderTimes(now, zone);
  // Each quick entry pairs a message label with its moment formatted as ISO text.
  auto quick = [](std::string_view label, TimePoint at) {
    return nlohmann::json{{"label", label}, {"at", formatIso(at)}};
  };
  return {
      {"title", msg::reminder},
      {"quick",
       {quick(msg::laterToday, q.laterToday), quick(msg::tomorrow, q.tomorrow),
        quick(msg::inAWeek, q.nextWeek)}},
      {"fieldLabel", msg::dateAndTime},
      {"value", reminderFieldValue(reminderAt, now, zone)},
      {"remove", reminderAt ? nlohmann::json(msg::remove) : nlohmann::json(nullptr)},
      {"cancel", msg::cancel},
      {"save", msg::save},
  };
}

}  // namespace qm
