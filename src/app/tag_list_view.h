#pragma once
// The tag list (management view): tags in name order grouped under the upper-case form of their
// first character, each with its note count.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/snapshot.h"

namespace qm {

// The group heading of a tag name: its first character upper-cased (Unicode default mapping, so
// "ā" and "Ā" share "Ā"), or "#" for an empty name. A character is never split.
std::string tagGroupKey(std::string_view name);

// {groups: [{letter, tags: [{id, name, count, fragment}]}], empty}; `fragment` is the address of
// the tag's note list. Groups follow the order of their first
// tag; `empty` is the text for a library without any tag, else null.
nlohmann::json tagListModel(const Snapshot& snapshot, std::string_view filter);

}  // namespace qm
