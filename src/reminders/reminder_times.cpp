/*
 * Computes reminder moments in a given time zone: the three quick choices, the date-and-time
 * field's text, and the parse of that text back to an instant. Local fields come from localFields
 * and go back through localToInstant. The parse checks shape and ranges itself.
 */
#include "reminders/reminder_times.h"

#include <algorithm>
#include <cstdio>

#include "core/ids.h"

namespace qm {
namespace {

constexpr int kLatestLaterToday = 23;
constexpr int kMorningHour = 9;

bool leapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leapYear(y) ? 29 : kDays[m - 1];
}

// Exactly `width` ASCII digits at text[pos].
std::optional<int> digits(std::string_view text, std::size_t pos, std::size_t width) {
  // A field that would run past the end reads as nothing.
  if (pos + width > text.size()) return std::nullopt;
  int v = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

}  // namespace

QuickReminderTimes quickReminderTimes(TimePoint now, const TimeZone& zone) {
  const LocalFields f = localFields(now, zone);
  QuickReminderTimes q;
  // Two hours after the current hour, on the hour, capped at 23: at 14:37 this gives 16:00, and at
  // 22:30 it gives 23:00.
  q.laterToday = localToInstant(f.year, f.month, f.day, std::min(f.hour + 2, kLatestLaterToday), 0,
                                0, 0, zone);
  q.tomorrow = localToInstant(f.year, f.month, f.day + 1, kMorningHour, 0, 0, 0, zone);
  q.nextWeek = localToInstant(f.year, f.month, f.day + 7, kMorningHour, 0, 0, 0, zone);
  return q;
}

std::string reminderFieldValue(std::optional<std::string_view> reminderAt, TimePoint now,
                               const TimeZone& zone) {
  // With no reminder, or one whose text does not parse, the field starts at now plus
  // REMINDER_DEFAULT_DELAY. Seconds are dropped, giving the "YYYY-MM-DDTHH:MM" form.
  std::optional<TimePoint> at = reminderAt ? parseIso(*reminderAt) : std::nullopt;
  const LocalFields f = localFields(at ? *at : now + REMINDER_DEFAULT_DELAY, zone);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d", f.year, f.month, f.day, f.hour,
                f.minute);
  return buf;
}

std::optional<TimePoint> readReminderField(std::string_view text, const TimeZone& zone) {
  // YYYY-MM-DDTHH:MM[:SS]
  if (text.size() != 16 && text.size() != 19) return std::nullopt;
  if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':') return std::nullopt;
  const auto year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
  const auto hour = digits(text, 11, 2), minute = digits(text, 14, 2);
  std::optional<int> second = 0;
  if (text.size() == 19) second = text[16] == ':' ? digits(text, 17, 2) : std::nullopt;
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Digits are never negative, so only upper bounds matter beyond year, month and day ≥ 1. A day
  // of 29 in February passes only in leap years, so year 1900 fails and year 2000 passes.
  if (*year < 1 || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(*year, *month) ||
      *hour > 23 || *minute > 59 || *second > 59) {
    return std::nullopt;
  }
  return localToInstant(*year, *month, *day, *hour, *minute, *second, 0, zone);
}

}  // namespace qm
