#pragma once
// Substring tests over folded haystacks: the inner loop of every plain-word search.
#include <string>
#include <string_view>

namespace qm {

class SubstringFinder {
 public:
  explicit SubstringFinder(std::string needle);
  const std::string& needle() const { return needle_; }
  // Whether the haystack contains the needle; an empty needle is in every text.
  bool in(std::string_view haystack) const;

 private:
  std::string needle_;
  bool (*scan_)(std::string_view haystack, std::string_view needle);
};

}  // namespace qm
