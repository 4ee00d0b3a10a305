#include "sync/backend.h"

#include <array>

namespace qm::sync {

namespace {

bool containsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    bool same = true;
    for (std::size_t j = 0; j < word.size() && same; ++j) {
      char a = text[i + j];
      if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
      same = a == word[j];
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

bool isUnreachable(std::string_view message) {
  // "Failed to fetch" contains "fetch"; the browser client says "Load failed" on some platforms.
  static constexpr std::array<std::string_view, 3> kWords = {"fetch", "network", "load failed"};
  for (std::string_view w : kWords) {
    if (containsNoCase(message, w)) return true;
  }
  return false;
}

bool isSafeStoragePath(std::string_view path) {
  if (path.empty()) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = path.find('/', start);
    const std::string_view seg = path.substr(start, slash == path.npos ? path.npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    // Backslashes are separators to some servers and file systems; control characters end or
    // split names.
    for (char c : seg)
      if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    if (slash == path.npos) return true;
    start = slash + 1;
  }
}

}  // namespace qm::sync
