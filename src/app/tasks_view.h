#pragma once
// The tasks view: the checklist items of every note not in the trash, grouped by note.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/snapshot.h"

namespace qm {

enum class TaskFilter { Open, Done, All };
std::optional<TaskFilter> taskFilterFromName(std::string_view name);

// {counts: {open, done}, groups: [{noteId, title, time, items: [{index, text, checked}]}], empty}
nlohmann::json tasksModel(const Snapshot& snapshot, TaskFilter filter, TimePoint now,
                          const TimeZone& zone);

}  // namespace qm
