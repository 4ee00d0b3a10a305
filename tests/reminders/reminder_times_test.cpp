/*
 * Tests the local-time helpers behind the reminder dialog in the Europe/Riga zone: the three quick
 * choices, the date-and-time field's text and how that text reads back to an instant, and the JSON
 * model the dialog is built from. Instants are given and compared as UTC ISO strings through
 * parseIso and formatIso, while the expected values are local. So the cases also exercise the
 * winter offset of UTC+2, the summer offset of UTC+3, and the days when the clocks change.
 */
#include "reminders/reminder_times.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/ids.h"
#include "reminders/reminder_dialog.h"

namespace qm {
namespace {

// The zone is looked up once into a function-local static, so every test shares one zone object.
const TimeZone& riga() {
  static const TimeZone zone = TimeZone::named("Europe/Riga");
  return zone;
}

// On a parse failure this reports through EXPECT_TRUE and returns the default TimePoint, so the
// test continues without dereferencing an empty optional.
TimePoint at(std::string_view iso) {
  auto t = parseIso(iso);
  EXPECT_TRUE(t) << iso;
  return t.value_or(TimePoint{});
}

TEST(QuickReminderTimes, FollowLocalTimeInRiga) {
  // Without zone data every expected local time below would be wrong, so the test stops here.
  ASSERT_TRUE(riga().known());
  struct Case {
    const char* name;
    const char* now;  // UTC
    const char* laterToday;
    const char* tomorrow;
    const char* nextWeek;
  };
  // From the cases: later today is the start of the current local hour plus two, capped at 23:00
  // local. Tomorrow and next week are 09:00 local one and seven days on. For example, 09:15 local
  // gives 11:00 local, which is 09:00 UTC. Tomorrow's 09:00 is 07:00 UTC in winter and 06:00 UTC
  // in summer. On the spring change day, 01:30 plus two hours lands on a missing 03:00 and moves
  // to 04:00 summer time, which is 01:00 UTC.
  const Case cases[] = {
      // 22:10 local (UTC+2): two hours after the current hour would be 24:00, so 23:00.
      {"22:10", "2026-12-17T20:10:00.000Z", "2026-12-17T21:00:00.000Z", "2026-12-18T07:00:00.000Z",
       "2026-12-24T07:00:00.000Z"},
      // 23:30 local: 23:00 today, which is already past.
      {"23:30", "2026-12-17T21:30:00.000Z", "2026-12-17T21:00:00.000Z", "2026-12-18T07:00:00.000Z",
       "2026-12-24T07:00:00.000Z"},
      {"09:15", "2026-12-17T07:15:42.500Z", "2026-12-17T09:00:00.000Z", "2026-12-18T07:00:00.000Z",
       "2026-12-24T07:00:00.000Z"},
      // Just after midnight local, still the previous day in UTC.
      {"00:05", "2026-12-16T22:05:00.000Z", "2026-12-17T00:00:00.000Z", "2026-12-18T07:00:00.000Z",
       "2026-12-24T07:00:00.000Z"},
      {"new year's eve", "2026-12-31T13:40:00.000Z", "2026-12-31T15:00:00.000Z",
       "2027-01-01T07:00:00.000Z", "2027-01-07T07:00:00.000Z"},
      // Summer time (UTC+3).
      {"summer 14:20", "2026-07-01T11:20:00.000Z", "2026-07-01T13:00:00.000Z",
       "2026-07-02T06:00:00.000Z", "2026-07-08T06:00:00.000Z"},
      // The eve of the spring change: tomorrow 09:00 is already summer time.
      {"before spring change", "2026-03-28T18:00:00.000Z", "2026-03-28T20:00:00.000Z",
       "2026-03-29T06:00:00.000Z", "2026-04-04T06:00:00.000Z"},
      // 01:30 on the change day: 03:00 does not exist (03:00 → 04:00); it is 04:00 summer time.
      {"spring change 01:30", "2026-03-28T23:30:00.000Z", "2026-03-29T01:00:00.000Z",
       "2026-03-30T06:00:00.000Z", "2026-04-05T06:00:00.000Z"},
      // The eve of the autumn change: tomorrow 09:00 is winter time again.
      {"before autumn change", "2026-10-24T09:00:00.000Z", "2026-10-24T11:00:00.000Z",
       "2026-10-25T07:00:00.000Z", "2026-10-31T07:00:00.000Z"},
      // 01:30 on the autumn change day: 03:00 happens twice; the first one is meant.
      {"autumn change 01:30", "2026-10-24T22:30:00.000Z", "2026-10-25T00:00:00.000Z",
       "2026-10-26T07:00:00.000Z", "2026-11-01T07:00:00.000Z"},
  };
  for (const Case& c : cases) {
    // All three values come from the same instant and zone, so each case's now alone determines
    // every expectation.
    const QuickReminderTimes q = quickReminderTimes(at(c.now), riga());
    EXPECT_EQ(formatIso(q.laterToday), c.laterToday) << c.name;
    EXPECT_EQ(formatIso(q.tomorrow), c.tomorrow) << c.name;
    EXPECT_EQ(formatIso(q.nextWeek), c.nextWeek) << c.name;
  }
}

// The field shows the stored reminder as local date and minute, dropping seconds and fractions.
// With no reminder, or one that does not parse, it shows now plus one hour. For example,
// 20:10:59.999 UTC is 22:10 local, and an hour later gives 23:10; 21:30 UTC on the year's last day
// gives 00:30 of the next year.
TEST(ReminderField, FirstValueIsTheReminderOrAnHourFromNowInLocalMinutes) {
  struct Case {
    const char* name;
    std::optional<std::string_view> reminder;
    const char* now;
    const char* value;
  };
  const Case cases[] = {
      {"the reminder, seconds dropped", "2026-12-17T20:10:45.123Z", "2026-01-01T00:00:00.000Z",
       "2026-12-17T22:10"},
      {"summer reminder", "2026-07-01T06:05:00.000Z", "2026-01-01T00:00:00.000Z",
       "2026-07-01T09:05"},
      {"no reminder", std::nullopt, "2026-12-17T20:10:59.999Z", "2026-12-17T23:10"},
      {"unreadable reminder", "soon", "2026-12-17T20:10:00.000Z", "2026-12-17T23:10"},
      {"an hour from now is next year", std::nullopt, "2026-12-31T21:30:00.000Z",
       "2027-01-01T00:30"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reminderFieldValue(c.reminder, at(c.now), riga()), c.value) << c.name;
  }
}

// Accepted text is zero-padded YYYY-MM-DDTHH:MM with optional :SS and no zone suffix, read as
// local time. Refused text includes an empty string, impossible days (including 29 February
// outside a leap year), months 0 and 13, hour 24, minute 60, a space instead of T, a trailing Z,
// unpadded parts and non-digits.
TEST(ReminderField, ReadsLocalDateAndTimeAndRefusesAnythingElse) {
  struct Case {
    const char* text;
    const char* instant;  // nullptr: refused
  };
  const Case cases[] = {
      {"2026-12-17T22:10", "2026-12-17T20:10:00.000Z"},
      {"2026-07-01T09:05", "2026-07-01T06:05:00.000Z"},
      {"2026-07-01T09:05:30", "2026-07-01T06:05:30.000Z"},
      {"2024-02-29T10:00", "2024-02-29T08:00:00.000Z"},
      {"", nullptr},
      {"2026-02-29T10:00", nullptr},
      {"2026-02-30T10:00", nullptr},
      {"2026-13-01T10:00", nullptr},
      {"2026-00-10T10:00", nullptr},
      {"2026-12-17T24:00", nullptr},
      {"2026-12-17T22:60", nullptr},
      {"2026-12-17 22:10", nullptr},
      {"2026-12-17T22:10Z", nullptr},
      {"2026-1-7T9:05", nullptr},
      {"2026-12-17T22:10:5x", nullptr},
      {"abcd-12-17T22:10", nullptr},
  };
  for (const Case& c : cases) {
    const auto read = readReminderField(c.text, riga());
    if (c.instant) {
      ASSERT_TRUE(read) << c.text;
      EXPECT_EQ(formatIso(*read), c.instant) << c.text;
    } else {
      EXPECT_FALSE(read) << c.text;
    }
  }
  // What the field first shows reads back as the same minute.
  for (TimePoint t = at("2026-07-01T00:00:00.000Z"); t < at("2026-07-02T00:00:00.000Z");
       t += std::chrono::minutes(37)) {
    // Steps of 37 minutes from midnight cover many different minute-of-hour values through one
    // summer day. Each field text, read back, must give the instant floored to its minute.
    const auto back = readReminderField(reminderFieldValue(formatIso(t), t, riga()), riga());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, std::chrono::floor<std::chrono::minutes>(t));
  }
}

// Remove is null without a reminder and a label with one. The value follows reminderFieldValue,
// and quick holds quickReminderTimes in the order later today, tomorrow, next week. At 22:10
// local, later today is 23:00 local, which is 21:00 UTC.
TEST(ReminderDialog, OffersRemoveOnlyForANoteWithAReminder) {
  const TimePoint now = at("2026-12-17T20:10:00.000Z");
  const auto without = reminderDialogModel(std::nullopt, now, riga());
  EXPECT_EQ(without["title"], "Atgādinājums");
  EXPECT_EQ(without["fieldLabel"], "Datums un laiks");
  EXPECT_EQ(without["value"], "2026-12-17T23:10");
  EXPECT_TRUE(without["remove"].is_null());
  EXPECT_EQ(without["cancel"], "Atcelt");
  EXPECT_EQ(without["save"], "Saglabāt");
  ASSERT_EQ(without["quick"].size(), 3u);
  EXPECT_EQ(without["quick"][0]["label"], "Vēlāk šodien");
  EXPECT_EQ(without["quick"][0]["at"], "2026-12-17T21:00:00.000Z");
  EXPECT_EQ(without["quick"][1]["label"], "Rīt");
  EXPECT_EQ(without["quick"][1]["at"], "2026-12-18T07:00:00.000Z");
  EXPECT_EQ(without["quick"][2]["label"], "Pēc nedēļas");
  EXPECT_EQ(without["quick"][2]["at"], "2026-12-24T07:00:00.000Z");

  // 08:30 UTC in winter is 10:30 local, so the field shows the reminder itself rather than an hour
  // from now.
  const auto with = reminderDialogModel("2027-01-05T08:30:00.000Z", now, riga());
  EXPECT_EQ(with["remove"], "Noņemt");
  EXPECT_EQ(with["value"], "2027-01-05T10:30");
}

}  // namespace
}  // namespace qm
