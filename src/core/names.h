#pragma once
// The one rule for names of notebooks and tags: when two names are the same name, and the order
// they are listed in. Every lookup, duplicate check, merge and list uses these.
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace qm {

// Two names are the same name when their keys are equal: trimmed, accents removed, lower case
// ("Darbs", " darbs " and "DARBS" are one name, so are "Ābols" and "abols").
std::string nameKey(std::string_view name);
bool sameName(std::string_view a, std::string_view b);

// The order of names in every list: Latvian collation of the name as stored.
int compareNames(std::string_view a, std::string_view b);
void sortByName(std::vector<RecordPtr>& records, Name field = field::name);

}  // namespace qm
