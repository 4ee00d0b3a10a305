/*
 * Checks the local-time helpers against fixed cases in Europe/Riga, which switches between EET
 * (UTC+2) and EEST (UTC+3). The helpers covered split an instant into wall-clock fields, map
 * wall-clock fields back to an instant, find the start of a local day, and build the Latvian
 * relative and full date texts. Most cases give instants as UTC ISO strings and read them through
 * at(). One test sweeps several zones and compares each sample with ICU's own GregorianCalendar.
 */
#include "core/local_time.h"

#include <gtest/gtest.h>
#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>

#include "core/ids.h"

namespace qm {
namespace {

// Parses an ISO instant. If the text does not parse, the current test fails with that text, but a
// default TimePoint is still returned so the remaining cases run.
TimePoint at(const char* iso) {
  const auto t = parseIso(iso);
  EXPECT_TRUE(t) << iso;
  return t.value_or(TimePoint{});
}

const TimeZone& riga() {
  // Built on first call and then shared by every test in this file.
  static const TimeZone zone = TimeZone::named("Europe/Riga");
  return zone;
}

TEST(LocalTimeZone, NamedSystemAndUnknown) {
  EXPECT_TRUE(riga().known());
  EXPECT_EQ(riga().id(), "Europe/Riga");

  const TimeZone nowhere = TimeZone::named("Nowhere/City");
  EXPECT_FALSE(nowhere.known());
  // An unknown zone is not an error: its wall time reads as UTC, so 03:04:05.006 local comes back
  // with a Z and the same fields.
  EXPECT_EQ(formatIso(localToInstant(2025, 1, 2, 3, 4, 5, 6, nowhere)), "2025-01-02T03:04:05.006Z");

  // The default zone argument is the machine's zone as ICU has it at the time of the call.
  std::unique_ptr<icu::TimeZone> saved(icu::TimeZone::createDefault());
  // adoptDefault takes ownership of the new zone. The saved zone is handed back through release()
  // below, so later tests see the machine's zone again.
  icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Tokyo"));
  EXPECT_EQ(TimeZone::system().id(), "Asia/Tokyo");
  // With no zone argument the formatter reads the default zone: 00:07Z is 09:07 in Tokyo (UTC+9).
  EXPECT_EQ(formatDateTime(at("2025-03-05T00:07:00Z")), "5. marts 2025, 9:07");
  icu::TimeZone::adoptDefault(saved.release());
}

TEST(LocalTimeFields, AroundClockChanges) {
  const struct {
    const char* utc;
    // The fields are year, month, day, hour, minute, second, millisecond and weekday, with 0 for
    // Sunday; 2025-01-01 was a Wednesday, hence 3.
    LocalFields local;
  } cases[] = {
      {"2025-03-30T00:59:59.999Z", {2025, 3, 30, 2, 59, 59, 999, 0}},  // last EET moment
      {"2025-03-30T01:00:00.000Z", {2025, 3, 30, 4, 0, 0, 0, 0}},      // first EEST moment
      {"2025-10-26T00:30:00.000Z", {2025, 10, 26, 3, 30, 0, 0, 0}},    // 03:30 the first time
      {"2025-10-26T01:30:00.000Z", {2025, 10, 26, 3, 30, 0, 0, 0}},    // and the second
      {"2024-02-29T21:59:59.000Z", {2024, 2, 29, 23, 59, 59, 0, 4}},
      {"2024-12-31T22:00:00.000Z", {2025, 1, 1, 0, 0, 0, 0, 3}},
  };
  // Riga jumps from 02:59:59.999 EET straight to 04:00 EEST. In October it shows 03:30 twice, once
  // at UTC+3 (00:30Z) and once at UTC+2 (01:30Z).
  for (const auto& c : cases) EXPECT_EQ(localFields(at(c.utc), riga()), c.local) << c.utc;
  // Before the epoch the millisecond count is negative, yet the fields still read 23:59:59.999 on
  // the previous day instead of rounding toward zero.
  EXPECT_EQ(localFields(at("1969-12-31T23:59:59.999Z"), TimeZone::named("UTC")),
            (LocalFields{1969, 12, 31, 23, 59, 59, 999, 3}));
}

TEST(LocalTimeToInstant, GapsRepeatsAndRollover) {
  const struct {
    int y, mo, d, h, mi;
    const char* utc;
  } cases[] = {
      {2025, 3, 30, 3, 30, "2025-03-30T01:30:00.000Z"},   // skipped: read with the EET offset
      {2025, 10, 26, 3, 30, "2025-10-26T00:30:00.000Z"},  // repeated: the earlier one
      {2025, 6, 15, 12, 0, "2025-06-15T09:00:00.000Z"},
      {2025, 3, 0, 12, 0, "2025-02-28T10:00:00.000Z"},  // day 0: end of the month before
      {2024, 13, 1, 0, 0, "2024-12-31T22:00:00.000Z"},  // month 13: next January
      {2025, 1, 1, -1, 0, "2024-12-31T21:00:00.000Z"},
  };
  // Out-of-range fields roll over instead of failing. Day 0 of March is 28 February, 12:00 EET, so
  // 10:00Z; hour -1 on 1 January is 23:00 on 31 December, so 21:00Z.
  for (const auto& c : cases)
    EXPECT_EQ(formatIso(localToInstant(c.y, c.mo, c.d, c.h, c.mi, 0, 0, riga())), c.utc)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi;
}

// Fields agree with ICU's own calendar, and a wall time maps back to the earliest instant that
// shows it, in zones with half-hour DST, odd offsets and midnight changes.
TEST(LocalTimeToInstant, AgreesWithIcuCalendarAndRoundTrips) {
  for (const char* id : {"Europe/Riga", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu",
                         "America/Santiago", "Pacific/Apia"}) {
    const TimeZone zone = TimeZone::named(id);
    ASSERT_TRUE(zone.known()) << id;
    UErrorCode status = U_ZERO_ERROR;
    // GregorianCalendar adopts the zone pointer it is given, so it gets its own clone rather than
    // the zone's object.
    icu::GregorianCalendar calendar(zone.icu().clone(), status);
    ASSERT_TRUE(U_SUCCESS(status));
    int mismatches = 0;
    // Each step is one week plus 47623417 ms, so successive samples fall at different times of
    // day; the range begins before the epoch.
    for (std::int64_t ms = -631152000000; ms < 2871763200000; ms += 7 * 86400000LL + 47623417) {
      const TimePoint t{Millis{ms}};
      const LocalFields f = localFields(t, zone);
      calendar.setTime(static_cast<UDate>(ms), status);
      // ICU counts months from 0 and weekdays from 1 for Sunday, hence the +1 and -1.
      // UCAL_EXTENDED_YEAR is a plain signed year with no era.
      const bool same = f.year == calendar.get(UCAL_EXTENDED_YEAR, status) &&
                        f.month == calendar.get(UCAL_MONTH, status) + 1 &&
                        f.day == calendar.get(UCAL_DATE, status) &&
                        f.hour == calendar.get(UCAL_HOUR_OF_DAY, status) &&
                        f.minute == calendar.get(UCAL_MINUTE, status) &&
                        f.second == calendar.get(UCAL_SECOND, status) &&
                        f.millisecond == calendar.get(UCAL_MILLISECOND, status) &&
                        f.weekday == calendar.get(UCAL_DAY_OF_WEEK, status) - 1;
      const TimePoint back =
          localToInstant(f.year, f.month, f.day, f.hour, f.minute, f.second, f.millisecond, zone);
      // In a repeated hour the fields map back to the earlier instant, so back may lie before t
      // but must show the same fields.
      const bool roundTrips = back <= t && localFields(back, zone) == f;
      // Every mismatch is counted, but only the first five per zone are reported.
      if ((!same || !roundTrips) && ++mismatches <= 5)
        ADD_FAILURE() << id << " " << formatIso(t) << " -> " << formatIso(back);
    }
    // ICU calls skip their work and leave an already failed status as it is, so this one check
    // after the loop catches an error from any call inside it.
    ASSERT_TRUE(U_SUCCESS(status));
  }
}

// A local day starts at midnight in the zone. 12:00 EEST on 15 June is 09:00Z, and that day began
// at 00:00 EEST, which is 21:00Z the day before. An instant exactly at the start maps to itself;
// one millisecond earlier maps to the previous day.
TEST(LocalTimeStartOfDay, ClockChangeDays) {
  const struct {
    const char* zone;
    const char* t;
    const char* start;
  } cases[] = {
      {"Europe/Riga", "2025-06-15T09:00:00.000Z", "2025-06-14T21:00:00.000Z"},
      {"Europe/Riga", "2025-06-14T21:00:00.000Z", "2025-06-14T21:00:00.000Z"},
      {"Europe/Riga", "2025-06-14T20:59:59.999Z", "2025-06-13T21:00:00.000Z"},
      {"Europe/Riga", "2025-03-30T10:00:00.000Z", "2025-03-29T22:00:00.000Z"},  // 23-hour day
      {"Europe/Riga", "2025-10-26T12:00:00.000Z", "2025-10-25T21:00:00.000Z"},  // 25-hour day
      // Clocks go from 00:00 to 01:00 here: the day starts at the change.
      {"America/Santiago", "2024-09-08T16:00:00.000Z", "2024-09-08T04:00:00.000Z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatIso(startOfLocalDay(at(c.t), TimeZone::named(c.zone))), c.start) << c.t;
  // Santiago has no 00:00 that day, so the first instant of the day already reads 01:00.
  EXPECT_EQ(localFields(at("2024-09-08T04:00:00.000Z"), TimeZone::named("America/Santiago")).hour,
            1);
}

// The text depends on the age of the instant and on calendar days in Riga. Under a minute, or in
// the future, gives "tikko"; exactly 60 s gives "pirms 1 min", counting up to 59 min. Beyond that,
// the same local day gives "šodien" with the time and the previous calendar day gives "vakar".
// Older dates in the same year show day and month, and other years show dd.mm.yyyy.
TEST(LocalTimeRelative, Table) {
  const struct {
    const char* now;
    const char* when;
    const char* text;
  } cases[] = {
      // Seen at 01:30 on 15 June (EEST).
      {"2025-06-14T22:30:00.000Z", "2025-06-14T22:29:01.000Z", "tikko"},
      {"2025-06-14T22:30:00.000Z", "2025-06-14T22:29:00.001Z", "tikko"},
      {"2025-06-14T22:30:00.000Z", "2025-06-15T22:30:00.000Z", "tikko"},  // future
      {"2025-06-14T22:30:00.000Z", "2025-06-14T22:29:00.000Z", "pirms 1 min"},
      {"2025-06-14T22:30:00.000Z", "2025-06-14T21:30:00.001Z", "pirms 59 min"},
      {"2025-06-14T22:30:00.000Z", "2025-06-14T21:29:00.000Z", "šodien 0:29"},
      {"2025-06-14T22:30:00.000Z", "2025-06-14T20:59:00.000Z", "vakar 23:59"},
      {"2025-06-14T22:30:00.000Z", "2025-06-13T21:00:00.000Z", "vakar 0:00"},
      {"2025-06-14T22:30:00.000Z", "2025-06-13T20:59:59.999Z", "13. jūn."},
      {"2025-06-14T22:30:00.000Z", "2025-01-05T07:07:00.000Z", "5. janv."},
      {"2025-06-14T22:30:00.000Z", "2024-12-31T21:00:00.000Z", "31.12.2024"},
      {"2025-06-14T22:30:00.000Z", "2003-03-05T10:00:00.000Z", "05.03.2003"},
      // Noon.
      {"2025-06-15T09:00:00.000Z", "2025-06-15T07:59:00.000Z", "šodien 10:59"},
      {"2025-06-15T09:00:00.000Z", "2025-06-15T06:07:00.000Z", "šodien 9:07"},
      // New Year's night, 00:30.
      {"2024-12-31T22:30:00.000Z", "2024-12-31T20:00:00.000Z", "vakar 22:00"},
      {"2024-12-31T22:30:00.000Z", "2024-12-30T20:00:00.000Z", "30.12.2024"},
      // The day clocks went forward, and the day after: "vakar" is the calendar's yesterday.
      {"2025-03-30T09:00:00.000Z", "2025-03-30T00:30:00.000Z", "šodien 2:30"},
      {"2025-03-30T09:00:00.000Z", "2025-03-29T21:00:00.000Z", "vakar 23:00"},
      {"2025-03-31T07:00:00.000Z", "2025-03-29T22:00:00.000Z", "vakar 0:00"},
      {"2025-03-31T07:00:00.000Z", "2025-03-29T21:30:00.000Z", "29. marts"},
      // The day after clocks went back: yesterday had 25 hours.
      {"2025-10-27T08:00:00.000Z", "2025-10-25T21:30:00.000Z", "vakar 0:30"},
      {"2025-10-27T08:00:00.000Z", "2025-10-25T20:59:00.000Z", "25. okt."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relativeTime(at(c.when), at(c.now), riga()), c.text) << c.when << " at " << c.now;

  const TimePoint now = at("2025-06-14T22:30:00.000Z");
  // The string overloads parse any ISO form, including one with an offset; empty or unparsable
  // text gives an empty string.
  EXPECT_EQ(relativeTime("2025-06-14T20:59:00.000Z", now, riga()), "vakar 23:59");
  EXPECT_EQ(relativeTime("2025-06-14T23:59:00+03:00", now, riga()), "vakar 23:59");
  EXPECT_EQ(relativeTime("nav datums", now, riga()), "");
  EXPECT_EQ(relativeTime("", now, riga()), "");
}

TEST(LocalTimeFormatDateTime, MonthsAndTimes) {
  const char* months[] = {"janv.", "febr.", "marts", "apr.", "maijs", "jūn.",
                          "jūl.",  "aug.",  "sept.", "okt.", "nov.",  "dec."};
  // Months use these Latvian abbreviations. Hours have no leading zero, while minutes keep two
  // digits.
  for (int m = 1; m <= 12; ++m)
    EXPECT_EQ(formatDateTime(localToInstant(2025, m, 5, 9, 7, 0, 0, riga()), riga()),
              std::string("5. ") + months[m - 1] + " 2025, 9:07");
  EXPECT_EQ(formatDateTime("2024-12-31T21:59:00.000Z", riga()), "31. dec. 2024, 23:59");
  // Seconds are dropped, not rounded: 22:00:59.999Z is still 0:00 local.
  EXPECT_EQ(formatDateTime("2024-12-31T22:00:59.999Z", riga()), "1. janv. 2025, 0:00");
  // Years below 1000 are padded to four digits.
  EXPECT_EQ(formatDateTime("0999-06-01T12:00:00Z", TimeZone::named("UTC")), "1. jūn. 0999, 12:00");
  // Unlike localToInstant, a string with month 13 is rejected and gives an empty text.
  EXPECT_EQ(formatDateTime("2025-13-01T00:00:00Z", riga()), "");
}

}  // namespace
}  // namespace qm
