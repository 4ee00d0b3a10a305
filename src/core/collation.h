#pragma once
// Latvian collation, for every list shown to the user: the application's own rules over ICU's
// root order, so every ICU version sorts alike.
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace qm {

// The tailoring rules (ICU rule syntax) that make the Latvian order.
std::string_view latvianCollationRules();

// <0, 0, >0 like strcmp, by Latvian collation of UTF-8 texts.
int compareLatvian(std::string_view a, std::string_view b);

// Stable sort of records by one string field with Latvian collation.
void sortByLatvian(std::vector<RecordPtr>& records, Name field);

// The binary Latvian collation key of a text (without ICU's terminating zero byte): comparing
// keys bytewise orders texts like compareLatvian, so long lists sort without ICU per compare.
std::string latvianSortKey(std::string_view text);

// Lower case with Latvian rules (ICU locale "lv").
std::string lowerLatvian(std::string_view text);

}  // namespace qm
