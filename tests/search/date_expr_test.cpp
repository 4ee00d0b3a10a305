/*
 * Tests parseDateExpr, which turns search date text into the UTC instant of a local midnight in a
 * given zone, or nothing when the text is not a date expression. A parameterised suite runs each
 * DateCase against its own now in Europe/Riga. A separate test checks that enormous back-counts
 * still produce a value, and that this value lies before year zero.
 */
#include "search/date_expr.h"

#include <gtest/gtest.h>

#include "core/ids.h"

namespace qm {
namespace {

// A null expected marks text that must be rejected.
struct DateCase {
  const char* text;
  const char* now;       // UTC
  const char* expected;  // UTC, or nullptr for "no date expression"
};

class ParseDateExprTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(ParseDateExprTest, ResolvesInRigaTime) {
  const DateCase& c = GetParam();
  const auto got = parseDateExpr(c.text, *parseIso(c.now), TimeZone::named("Europe/Riga"));
  if (!c.expected) {
    // The message is streamed only when the expectation fails, which is exactly when got holds a
    // value, so the dereference reads a present value.
    EXPECT_FALSE(got.has_value()) << c.text << " gave " << formatIso(*got);
  } else {
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(formatIso(*got), c.expected) << c.text;
  }
}

// 2024-03-13 is a Wednesday; Riga is UTC+2 in winter and UTC+3 from 31 March 2024 03:00.
constexpr const char* kWed = "2024-03-13T13:30:00.000Z";

// Eight digits form YYYYMMDD, and any text after them is ignored. An out-of-range month or day
// rolls over: 20240230 becomes 1 March local, month 13 becomes next January, and day 00 becomes
// the previous month's last day. Otherwise the words day, week, month and year are accepted in any
// case, with an optional -N counting back, and weeks begin on Sunday. For example, month-3 in
// mid-March gives local midnight of 1 December, which is 22:00 UTC the day before. Seven digits,
// dashes, extra letters, bad signs, a leading space and non-ASCII letters are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseDateExprTest,
    ::testing::Values(
        // Eight digits: local midnight of that day, rolling over out-of-range parts.
        DateCase{"20240101", kWed, "2023-12-31T22:00:00.000Z"},
        DateCase{"20240101T12:00", kWed, "2023-12-31T22:00:00.000Z"},
        DateCase{"20240230", kWed, "2024-02-29T22:00:00.000Z"},
        DateCase{"20241301", kWed, "2024-12-31T22:00:00.000Z"},
        DateCase{"20240100", kWed, "2023-12-30T22:00:00.000Z"},
        DateCase{"20240700", kWed, "2024-06-29T21:00:00.000Z"},  // summer time
        DateCase{"2024010", kWed, nullptr}, DateCase{"2024-01-01", kWed, nullptr},
        // Relative to today in local time.
        DateCase{"day", kWed, "2024-03-12T22:00:00.000Z"},
        DateCase{"DAY-1", kWed, "2024-03-11T22:00:00.000Z"},
        DateCase{"day-0", kWed, "2024-03-12T22:00:00.000Z"},
        DateCase{"day", "2024-03-13T23:30:00.000Z", "2024-03-13T22:00:00.000Z"},  // 01:30 local
        DateCase{"week", kWed, "2024-03-09T22:00:00.000Z"},                       // Sunday the 10th
        DateCase{"Week-1", kWed, "2024-03-02T22:00:00.000Z"},
        DateCase{"week", "2024-03-10T08:00:00.000Z", "2024-03-09T22:00:00.000Z"},  // on a Sunday
        DateCase{"week", "2024-03-09T21:59:00.000Z", "2024-03-02T22:00:00.000Z"},  // Saturday 23:59
        DateCase{"month", kWed, "2024-02-29T22:00:00.000Z"},
        DateCase{"month-3", kWed, "2023-11-30T22:00:00.000Z"},
        DateCase{"month-14", kWed, "2022-12-31T22:00:00.000Z"},
        DateCase{"year", kWed, "2023-12-31T22:00:00.000Z"},
        DateCase{"YEAR-2", kWed, "2021-12-31T22:00:00.000Z"},
        // Across the change to summer time: calendar days, not multiples of 24 hours.
        DateCase{"day", "2024-04-02T09:00:00.000Z", "2024-04-01T21:00:00.000Z"},
        DateCase{"day-3", "2024-04-02T09:00:00.000Z", "2024-03-29T22:00:00.000Z"},
        DateCase{"week", "2024-04-02T09:00:00.000Z", "2024-03-30T22:00:00.000Z"},
        DateCase{"week-1", "2024-04-02T09:00:00.000Z", "2024-03-23T22:00:00.000Z"},
        // Not date expressions.
        DateCase{"", kWed, nullptr}, DateCase{"banana", kWed, nullptr},
        DateCase{"days", kWed, nullptr}, DateCase{"day-", kWed, nullptr},
        DateCase{"day-x", kWed, nullptr}, DateCase{"day-+1", kWed, nullptr},
        DateCase{"day--1", kWed, nullptr}, DateCase{"day-1-2", kWed, nullptr},
        DateCase{" day", kWed, nullptr}, DateCase{"dāy", kWed, nullptr}));

// Every count here still yields a value earlier than year zero. The first count has twenty digits,
// more than a 64-bit integer holds, yet it gives a value rather than failing.
TEST(ParseDateExpr, HugeCountsStayBeforeAnyStoredTimestamp) {
  const TimePoint now = *parseIso(kWed);
  const TimeZone riga = TimeZone::named("Europe/Riga");
  const TimePoint yearZero = *parseIso("0000-01-01T00:00:00.000Z");
  for (const char* text :
       {"day-99999999999999999999", "week-4000000", "month-99999999", "year-1000000"}) {
    const auto got = parseDateExpr(text, now, riga);
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_LT(*got, yearZero) << text;
  }
}

}  // namespace
}  // namespace qm
