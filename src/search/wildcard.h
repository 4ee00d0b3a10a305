#pragma once
// Name patterns of field terms: "*" stands for any run of characters within one line.
#include <string_view>

namespace qm {

// Folds both sides. With a "*" in the pattern the whole value must fit it; without one the
// folded texts must be equal.
bool wildcardMatch(std::string_view pattern, std::string_view value);

// The same on texts that are folded already.
bool wildcardMatchFolded(std::string_view pattern, std::string_view value);

}  // namespace qm
