#include "search/wildcard.h"

#include <vector>

#include "core/text_utils.h"

namespace qm {
namespace {

// Marks the bytes that belong to a line break (LF, CR, U+2028, U+2029): no "*" may absorb them.
std::vector<char> lineBreakBytes(std::string_view v) {
  std::vector<char> blocked(v.size(), 0);
  for (std::size_t i = 0; i < v.size(); ++i) {
    const auto c = static_cast<unsigned char>(v[i]);
    if (c == '\n' || c == '\r') {
      blocked[i] = 1;
    } else if (c == 0xE2 && i + 2 < v.size() && static_cast<unsigned char>(v[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(v[i + 2]) == 0xA8 ||
                static_cast<unsigned char>(v[i + 2]) == 0xA9)) {
      blocked[i] = blocked[i + 1] = blocked[i + 2] = 1;
      i += 2;
    }
  }
  return blocked;
}

}  // namespace

bool wildcardMatchFolded(std::string_view pattern, std::string_view value) {
  if (pattern.find('*') == std::string_view::npos) return pattern == value;
  // Byte-wise matching is exact for UTF-8: a literal matches whole code points only, and a star
  // run that stops inside a code point cannot be followed by a matching literal.
  const std::vector<char> blocked = lineBreakBytes(value);
  const std::size_t m = pattern.size();
  // reach[j]: the value read so far fits the first j pattern bytes.
  std::vector<char> reach(m + 1, 0), next(m + 1, 0);
  auto closeOverStars = [&](std::vector<char>& r) {
    for (std::size_t j = 0; j < m; ++j)
      if (r[j] && pattern[j] == '*') r[j + 1] = 1;
  };
  reach[0] = 1;
  closeOverStars(reach);
  for (std::size_t i = 0; i < value.size(); ++i) {
    bool alive = false;
    for (std::size_t j = 0; j < m; ++j) {
      if (pattern[j] == '*') {
        next[j + 1] = reach[j + 1] && !blocked[i];
      } else {
        next[j + 1] = reach[j] && pattern[j] == value[i];
      }
    }
    next[0] = 0;
    closeOverStars(next);
    for (std::size_t j = 0; j <= m; ++j) alive = alive || next[j];
    if (!alive) return false;
    reach.swap(next);
  }
  return reach[m] != 0;
}

bool wildcardMatch(std::string_view pattern, std::string_view value) {
  return wildcardMatchFolded(foldText(pattern), foldText(value));
}

}  // namespace qm
