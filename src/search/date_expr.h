#pragma once
// Date expressions of the `created:` and `updated:` search terms, read in local time.
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/local_time.h"

namespace qm {

// "YYYYMMDD…" is the start of that day (out-of-range months and days roll over; anything after
// the eight digits is ignored). "day", "week", "month", "year" (any case), optionally with "-n",
// count back from the start of today: n days; to the last Sunday and n weeks more; to the first
// of the month and n months more; to 1 January and n years more. Anything else gives nothing.
std::optional<TimePoint> parseDateExpr(std::string_view text, TimePoint now, const TimeZone& zone);

// The same against the current time in the machine's zone.
std::optional<TimePoint> parseDateExpr(std::string_view text);

}  // namespace qm
