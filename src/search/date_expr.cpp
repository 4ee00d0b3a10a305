/*
 * Turns a search date expression into the instant it stands for in the given zone. An eight-digit
 * prefix is read directly as a calendar day. Otherwise a unit word with an optional "-n" count is
 * resolved against today's local fields, and localToInstant takes whatever day or month the
 * subtraction leaves. The one-argument overload supplies the system clock and zone.
 */
#include "search/date_expr.h"

#include "core/strings.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qm {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Expects digits only; callers check every character with isDigit first.
int readDigits(std::string_view s) {
  int n = 0;
  for (char c : s) n = n * 10 + (c - '0');
  return n;
}

// Every count beyond this lands before year 0 already, where no stored timestamp can be; the
// cap keeps the calendar arithmetic inside int range for absurd inputs.
constexpr std::int64_t kMaxCount = 1'000'000;

}  // namespace

std::optional<TimePoint> parseDateExpr(std::string_view text, TimePoint now, const TimeZone& zone) {
  if (text.size() >= 8 && std::all_of(text.begin(), text.begin() + 8, isDigit)) {
    return localToInstant(readDigits(text.substr(0, 4)), readDigits(text.substr(4, 2)),
                          readDigits(text.substr(6, 2)), 0, 0, 0, 0, zone);
  }

  enum class Unit { Day, Week, Month, Year };
  static constexpr std::array<std::pair<std::string_view, Unit>, 4> kUnits = {
      {{"day", Unit::Day}, {"week", Unit::Week}, {"month", Unit::Month}, {"year", Unit::Year}}};
  const std::size_t dash = text.find('-');
  // With no dash, substr(0, npos) is the whole text and n stays 0, so a bare "week" means the
  // start of the current week.
  const std::string_view word = text.substr(0, dash);
  std::int64_t n = 0;
  if (dash != std::string_view::npos) {
    const std::string_view digits = text.substr(dash + 1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), isDigit)) return std::nullopt;
    // The count is clamped at each step, so a long run of digits cannot overflow n, and the cast
    // to int below keeps its value.
    for (char c : digits) n = std::min(kMaxCount, n * 10 + (c - '0'));
  }
  for (const auto& [name, unit] : kUnits) {
    if (!equalsNoCase(word, name)) continue;
    const LocalFields today = localFields(now, zone);
    const int count = static_cast<int>(n);
    switch (unit) {
      case Unit::Day:
        return localToInstant(today.year, today.month, today.day - count, 0, 0, 0, 0, zone);
      case Unit::Week:
        // Going back `weekday` days reaches the week's start. For example, weekday 3 with count 1
        // goes back 3 + 7 = 10 days.
        return localToInstant(today.year, today.month, today.day - today.weekday - 7 * count, 0, 0,
                              0, 0, zone);
      case Unit::Month:
        // The month can drop to zero or below, as with month 2 and count 3, which gives -1. It is
        // handed to localToInstant unchanged.
        return localToInstant(today.year, today.month - count, 1, 0, 0, 0, 0, zone);
      case Unit::Year:
        return localToInstant(today.year - count, 1, 1, 0, 0, 0, 0, zone);
    }
  }
  return std::nullopt;
}

std::optional<TimePoint> parseDateExpr(std::string_view text) {
  return parseDateExpr(text, SystemClock::instance().now(), TimeZone::system());
}

}  // namespace qm
