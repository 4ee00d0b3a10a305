#pragma once
// What the reminder dialog draws for a note: its quick buttons with the moments they choose, the
// date-and-time field's first value, and whether "Noņemt" is offered.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/local_time.h"

namespace qm {

// `reminderAt`: the note's current reminder (an ISO text), if any.
nlohmann::json reminderDialogModel(std::optional<std::string_view> reminderAt, TimePoint now,
                                   const TimeZone& zone);

}  // namespace qm
