/*
 * Picks the words a query wants marked and cuts a text into marked and unmarked pieces. Text and
 * words are both turned into case-folded code points. The text also records the byte offset where
 * each code point starts, so a match found among code points is copied out of the original bytes
 * with its original letter case.
 */
#include "search/highlight.h"

#include <algorithm>

#include <unicode/uchar.h>

#include "core/strings.h"
#include "search/query_parser.h"

namespace qm {
namespace {

std::string withoutTrailingStar(std::string value) {
  if (!value.empty() && value.back() == '*') value.pop_back();
  return value;
}

// Code points with simple case folding, so comparison ignores letter case only.
std::vector<char32_t> caseless(std::string_view text, std::vector<std::size_t>* starts = nullptr) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (starts) starts->push_back(i);
    const char32_t c = decodeUtf8(text, i);
    out.push_back(static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)));
  }
  if (starts) starts->push_back(text.size());
  return out;
}

}  // namespace

std::vector<std::string> highlightTerms(std::string_view query) {
  std::vector<std::string> words;
  for (Term& term : parseQuery(query).terms) {
    // Negated terms and field terms other than intitle are skipped.
    if (term.negate || (term.field && *term.field != "intitle")) continue;
    std::string word = withoutTrailingStar(std::move(term.value));
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

std::vector<HighlightPiece> highlightText(std::string_view text,
                                          const std::vector<std::string>& words) {
  std::vector<std::size_t> starts;
  const std::vector<char32_t> hay = caseless(text, &starts);
  std::vector<std::vector<char32_t>> needles;
  for (const auto& w : words) {
    auto n = caseless(w);
    // An empty needle would match with length 0 and, through the break below, stop later words
    // from being tried.
    if (!n.empty()) needles.push_back(std::move(n));
  }

  std::vector<HighlightPiece> pieces;
  std::size_t plainFrom = 0;  // code point index where the pending plain piece starts
  std::size_t p = 0;
  while (p < hay.size()) {
    std::size_t matched = 0;
    for (const auto& n : needles) {
      // The length check comes first so std::equal never reads past the end of hay.
      if (n.size() <= hay.size() - p && std::equal(n.begin(), n.end(), hay.begin() + p)) {
        matched = n.size();
        break;
      }
    }
    if (!matched) {
      ++p;
      continue;
    }
    if (plainFrom < p)
      pieces.push_back(
          {std::string(text.substr(starts[plainFrom], starts[p] - starts[plainFrom])), false});
    pieces.push_back({std::string(text.substr(starts[p], starts[p + matched] - starts[p])), true});
    p += matched;
    plainFrom = p;
  }
  // Whatever follows the last match, or the whole text when nothing matched, becomes one plain
  // piece.
  if (plainFrom < hay.size())
    pieces.push_back({std::string(text.substr(starts[plainFrom])), false});
  return pieces;
}

}  // namespace qm
