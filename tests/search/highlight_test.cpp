/*
 * Tests how a query yields words to mark, and how text is cut into marked and unmarked pieces.
 * highlightTerms keeps positive plain words, intitle: values and quoted phrases, dropping a
 * trailing star. highlightText matches ignoring case but not accents, and takes the leftmost match
 * first without overlaps. The pieces must join back into the input text.
 */
#include "search/highlight.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using Pieces = std::vector<HighlightPiece>;

TEST(HighlightTerms, TakesPlainAndTitleWordsThatAreNotNegated) {
  // Negated words, tag:, unknown fields like x:y, a lone star and any: give no terms, and skola*
  // loses its star.
  EXPECT_EQ(highlightTerms("skola* -slikts intitle:Rīga tag:darbs \"labs rīts\" x:y * any:"),
            (std::vector<std::string>{"skola", "Rīga", "labs rīts"}));
  // Only one trailing star is removed, so ** leaves one, and a negated intitle: gives nothing.
  EXPECT_EQ(highlightTerms("intitle:** -intitle:a"), (std::vector<std::string>{"*"}));
  EXPECT_TRUE(highlightTerms("").empty());
}

struct HighlightCase {
  const char* name;
  std::string text;
  std::vector<std::string> words;
  Pieces expected;
};

class HighlightTextTest : public ::testing::TestWithParam<HighlightCase> {};

// The join check proves the pieces cover the text exactly once and in order.
TEST_P(HighlightTextTest, SplitsIntoPieces) {
  const auto& c = GetParam();
  const Pieces pieces = highlightText(c.text, c.words);
  EXPECT_EQ(pieces, c.expected);
  std::string joined;
  for (const auto& p : pieces) joined += p.text;
  EXPECT_EQ(joined, c.text);
}

// At each position the first query word that fits wins, even if a later word is longer, and a
// match further left comes before any later word. Matches never overlap, so aa in aaa marks only
// the first two letters. Empty text gives no pieces, and no words give one unmarked piece.
INSTANTIATE_TEST_SUITE_P(
    Cases, HighlightTextTest,
    ::testing::Values(
        HighlightCase{"NoWords", "Skolā", {}, {{"Skolā", false}}},
        HighlightCase{"EmptyText", "", {"a"}, {}},
        HighlightCase{"IgnoresCase",
                      "Mana SKOLA un skola",
                      {"skola"},
                      {{"Mana ", false}, {"SKOLA", true}, {" un ", false}, {"skola", true}}},
        // Found by search through folding, but not marked: the letters differ.
        HighlightCase{"DoesNotFold", "Skolā", {"skola"}, {{"Skolā", false}}},
        HighlightCase{"CaseOfLatvianLetters", "ŠĶĒRSLIS", {"šķērslis"}, {{"ŠĶĒRSLIS", true}}},
        HighlightCase{"EveryOccurrence", "aXa", {"a"}, {{"a", true}, {"X", false}, {"a", true}}},
        // At one position the earlier word wins even when a later one is longer.
        HighlightCase{
            "QueryOrderAtOnePosition", "ābols", {"āb", "ābols"}, {{"āb", true}, {"ols", false}}},
        HighlightCase{"LongerFirstWins", "ābols", {"ābols", "āb"}, {{"ābols", true}}},
        // The leftmost occurrence wins over an earlier word found later.
        HighlightCase{"LeftmostWins", "xyz", {"z", "y"}, {{"x", false}, {"y", true}, {"z", true}}},
        HighlightCase{"NoOverlap", "aaa", {"aa"}, {{"aa", true}, {"a", false}}},
        HighlightCase{"Phrase", "Labs Rīts!", {"labs rīts"}, {{"Labs Rīts", true}, {"!", false}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
