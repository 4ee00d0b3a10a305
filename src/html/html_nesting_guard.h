#pragma once
// Keeps hostile nesting away from the HTML parser. An HTML5 tree builder checks the stack of
// open elements for every tag, so markup nested N deep costs O(N) per tag, and formatting
// elements left open are re-opened in every following block, so the tree can grow
// quadratically with the input. A 5 MB body of unclosed <div> or of "<p><b id=N>x</p>" would
// take minutes and gigabytes. Browsers cap such trees too.
//
// limitNesting runs a light model of the tree builder over the text (tags, comments, raw text,
// implied ends of p, li, cells and rows, formatting elements and their markers) and removes the
// start tags, with their end tags, of elements that would open beyond the limits. Their
// content stays, as content of the element at the limit. Ordinary documents are never touched:
// the limits are far above what any editor or mail program writes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qm::html {

struct NestingLimits {
  std::size_t maxDepth = 512;     // open elements
  std::size_t maxFormatting = 8;  // open formatting elements (b, i, a, font …) per table cell
};

// The text with the excess tags removed, or nothing when the text is within the limits.
std::optional<std::string> limitNesting(std::string_view html, const NestingLimits& limits = {});

}  // namespace qm::html
