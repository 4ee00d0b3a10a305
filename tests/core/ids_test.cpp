/*
 * Checks the id and time helpers. Every newUuid result must match the lowercase version-4 pattern,
 * with no repeat in 2000 draws. formatIso must give a 24-character UTC text with milliseconds,
 * also before the epoch. parseIso must bring offsets, fractions and date-only text to that same
 * form, and refuse out-of-range fields or trailing text.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "core/ids.h"

namespace qm {
namespace {

TEST(Ids, NewUuidIsVersion4LowerCase) {
  // The third group must start with 4 and the fourth with one of 8, 9, a or b, so each id is
  // checked for version and variant as well as shape.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = newUuid();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

TEST(Ids, FormatIsoIsAlways24Characters) {
  struct Case {
    std::int64_t ms;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {1709287200000, "2024-03-01T10:00:00.000Z"},
      {951782400123, "2000-02-29T00:00:00.123Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
  };
  // The -1 ms case lands on 23:59:59.999 of the day before, so times before the epoch must round
  // toward the earlier millisecond.
  for (const auto& c : cases) EXPECT_EQ(formatIso(TimePoint{Millis{c.ms}}), c.text);
  ManualClock clock(TimePoint{Millis{1709287200005}});
  EXPECT_EQ(nowIso(clock), "2024-03-01T10:00:00.005Z");
}

TEST(Ids, ParseIsoAcceptsOffsetsAndFractions) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: rejected
  } cases[] = {
      {"2024-03-01T10:00:00+00:00", "2024-03-01T10:00:00.000Z"},
      {"2024-03-01T12:30:00+02:30", "2024-03-01T10:00:00.000Z"},
      {"2024-03-01T10:00:00.123456Z", "2024-03-01T10:00:00.123Z"},
      {"2024-03-01 10:00:00.5-0100", "2024-03-01T11:00:00.500Z"},
      {"2024-03-01T10:00:00", "2024-03-01T10:00:00.000Z"},
      {"2024-03-01", "2024-03-01T00:00:00.000Z"},
      {"2024-13-01T10:00:00Z", nullptr},
      {"banana", nullptr},
      {"2024-03-01T10:00:00Zjunk", nullptr},
  };
  // Example: "12:30:00+02:30" less the offset gives 10:00Z. Text with no offset is read as UTC,
  // and digits past the third fraction digit are dropped (.123456 gives .123).
  for (const auto& c : cases) {
    auto t = parseIso(c.in);
    if (!c.out) {
      EXPECT_FALSE(t) << c.in;
    } else {
      ASSERT_TRUE(t) << c.in;
      EXPECT_EQ(formatIso(*t), c.out) << c.in;
    }
  }
}

}  // namespace
}  // namespace qm
