#pragma once
// The notebook list (management view): stacks in Latvian order, each followed by its notebooks,
// then the notebooks without a stack, each with its note count and latest change.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/snapshot.h"

namespace qm {

// True when the folded "name stack" text of the notebook contains the folded filter.
bool notebookMatchesFilter(const Record& notebook, std::string_view foldedFilter);

// {rows: [{type: "stack", name, fragment} | {type: "notebook", id, fragment, name, stack, inStack,
// count, updated, isDefault, badge}], empty}. `fragment` is the address of the row's note list;
// `updated` is the relative time of the latest modified_at among the notebook's notes not in the
// trash, or "—"; `empty` is the text for a library without any notebook, else null.
nlohmann::json notebookListModel(const Snapshot& snapshot, std::string_view filter, TimePoint now,
                                 const TimeZone& zone);

}  // namespace qm
