/*
 * Equality of names goes through nameKey, which folds the trimmed text; ordering and sorting pass
 * the text as stored to the Latvian collation helpers.
 */
#include "core/names.h"

#include "core/collation.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

std::string nameKey(std::string_view name) {
  return foldText(trimWhitespace(name));
}

bool sameName(std::string_view a, std::string_view b) {
  return nameKey(a) == nameKey(b);
}

int compareNames(std::string_view a, std::string_view b) {
  return compareLatvian(a, b);
}

void sortByName(std::vector<RecordPtr>& records, Name field) {
  sortByLatvian(records, field);
}

}  // namespace qm
