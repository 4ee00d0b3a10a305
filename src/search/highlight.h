#pragma once
// Marking search words in the titles and snippets of search results.
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The words to mark for a query: values of plain and `intitle` terms that are not negated, each
// without one trailing "*", in query order, empty ones dropped.
std::vector<std::string> highlightTerms(std::string_view query);

struct HighlightPiece {
  std::string text;
  bool highlighted = false;

  bool operator==(const HighlightPiece&) const = default;
};

// Splits a text into plain and highlighted pieces. Words are found regardless of letter case but
// not folded (a word without diacritics does not mark letters that have them); at each position
// the words are tried in the given order and the leftmost occurrence wins. The pieces joined
// give the text back.
std::vector<HighlightPiece> highlightText(std::string_view text,
                                          const std::vector<std::string>& words);

}  // namespace qm
