#pragma once
// Local civil time for dates shown to the user and for date rules ("today", "yesterday", weeks,
// reminders). The zone is a value passed in, so tests pin one (Europe/Riga) instead of depending
// on the machine's.
#include <unicode/uversion.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/clock.h"

U_NAMESPACE_BEGIN
class TimeZone;
U_NAMESPACE_END

namespace qm {

// An immutable ICU time zone, cheap to copy (shared).
class TimeZone {
 public:
  // The machine's zone (ICU's default) as it is now.
  static TimeZone system();
  // An IANA zone such as "Europe/Riga"; an unknown id gives ICU's unknown zone, which keeps UTC
  // and reports known() == false.
  static TimeZone named(std::string_view id);

  bool known() const;
  std::string id() const;
  const icu::TimeZone& icu() const { return *zone_; }

 private:
  explicit TimeZone(std::shared_ptr<const icu::TimeZone> zone) : zone_(std::move(zone)) {}
  std::shared_ptr<const icu::TimeZone> zone_;
};

struct LocalFields {
  int year = 1970;
  int month = 1;  // 1–12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
  int weekday = 4;  // 0 = Sunday
  bool operator==(const LocalFields&) const = default;
};

// The wall-clock fields of an instant in the zone (proleptic Gregorian calendar).
LocalFields localFields(TimePoint t, const TimeZone& zone);

// The instant of a local wall time. Fields out of range roll over (day 0 is the last day of the
// previous month, month 13 is January of the next year). A wall time that occurs twice (clocks
// going back) gives the earlier instant; one skipped by clocks going forward is read with the
// offset in force before the change, so 03:30 in a 03:00→04:00 gap is 04:30.
TimePoint localToInstant(int year, int month, int day, int hour, int minute, int second,
                         int millisecond, const TimeZone& zone);

// The first instant of the local day that contains t.
TimePoint startOfLocalDay(TimePoint t, const TimeZone& zone);

// "tikko", "pirms 5 min", "šodien 9:07", "vakar 23:59", "5. marts", "05.03.2024".
std::string relativeTime(TimePoint when, TimePoint now, const TimeZone& zone = TimeZone::system());
// The same for a stored ISO timestamp; an unreadable timestamp gives "".
std::string relativeTime(std::string_view iso, TimePoint now,
                         const TimeZone& zone = TimeZone::system());

// "5. marts 2025, 9:07".
std::string formatDateTime(TimePoint when, const TimeZone& zone = TimeZone::system());
// The same for a stored ISO timestamp; an unreadable timestamp gives "".
std::string formatDateTime(std::string_view iso, const TimeZone& zone = TimeZone::system());

}  // namespace qm
