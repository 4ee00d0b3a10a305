/*
 * Checks parseQuery against a table of input strings and the Query each must yield. Each case
 * carries a name, the text and an expected Query, made of the any flag and an ordered list of
 * terms. One parameterized test compares the flag, the number of terms, and each term's field,
 * value and negation in order. The cases set out how splitting, quoting, dashes, field prefixes
 * and the any: keyword behave.
 */
#include "search/query_parser.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Builds a term with no field. The Term aggregate takes field, value and negate in that order, so
// nullopt marks a bare word or phrase.
Term plain(std::string value, bool negate = false) {
  return Term{std::nullopt, std::move(value), negate};
}
Term fieldTerm(std::string field, std::string value, bool negate = false) {
  return Term{std::move(field), std::move(value), negate};
}

// One table row. The name becomes the test's suffix through the lambda at the end of the suite, so
// it must stay a valid gtest name and be unique.
struct ParseCase {
  const char* name;
  std::string text;
  // Brace-initialised as {any, terms}; an empty {} means any is false and there are no terms.
  Query expected;
};

class ParseQueryTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseQueryTest, ReadsTheQuery) {
  const ParseCase& c = GetParam();
  const Query q = parseQuery(c.text);
  // Streaming c.text tags every failure with the input that produced it.
  EXPECT_EQ(q.any, c.expected.any) << c.text;
  // ASSERT rather than EXPECT, so the loop below never indexes past the shorter vector when the
  // counts differ.
  ASSERT_EQ(q.terms.size(), c.expected.terms.size()) << c.text;
  for (std::size_t i = 0; i < q.terms.size(); ++i) {
    EXPECT_EQ(q.terms[i].field, c.expected.terms[i].field) << c.text << " term " << i;
    EXPECT_EQ(q.terms[i].value, c.expected.terms[i].value) << c.text << " term " << i;
    EXPECT_EQ(q.terms[i].negate, c.expected.terms[i].negate) << c.text << " term " << i;
  }
}

// Together the rows show these rules: an unmatched quote is kept as an ordinary character; a
// standalone any: token anywhere sets any and is dropped, but only the first one counts; "any:x"
// is a field; a field name must be ASCII letters only and is lowercased.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseQueryTest,
    ::testing::Values(
        ParseCase{"Empty", "", {}}, ParseCase{"OnlySpaces", "  \t ", {}},
        ParseCase{"Words", "skola  Rīga", {false, {plain("skola"), plain("Rīga")}}},
        ParseCase{"NoBreakSpaceSeparates",
                  "a\xC2\xA0"
                  "b",
                  {false, {plain("a"), plain("b")}}},
        ParseCase{"FieldLowerCased", "TAG:Darbs", {false, {fieldTerm("tag", "Darbs")}}},
        ParseCase{"NegatedField", "-tag:*", {false, {fieldTerm("tag", "*", true)}}},
        ParseCase{"Phrase", "\"labs rīts\" x", {false, {plain("labs rīts"), plain("x")}}},
        ParseCase{"NegatedPhrase", "-\"labs rīts\"", {false, {plain("labs rīts", true)}}},
        ParseCase{"QuotedFieldValue",
                  "notebook:\"Mana grāmata\"",
                  {false, {fieldTerm("notebook", "Mana grāmata")}}},
        ParseCase{"EmptyQuotedFieldValueKept", "tag:\"\"", {false, {fieldTerm("tag", "")}}},
        ParseCase{"BarePairOfQuotesDropped", "\"\" a -\"\"", {false, {plain("a")}}},
        ParseCase{
            "UnclosedQuoteIsACharacter", "\"labs rīts", {false, {plain("\"labs"), plain("rīts")}}},
        ParseCase{"UnclosedQuoteAfterField", "tag:\"x", {false, {fieldTerm("tag", "\"x")}}},
        ParseCase{"QuoteInsideRun", "ab\"cd ef\"", {false, {plain("ab\"cd"), plain("ef\"")}}},
        ParseCase{"ClosingQuoteEndsTerm", "\"ab\"cd", {false, {plain("ab"), plain("cd")}}},
        ParseCase{"LoneDash", "a - b", {false, {plain("a"), plain("-"), plain("b")}}},
        ParseCase{"LoneDashAtEnd", "a -", {false, {plain("a"), plain("-")}}},
        ParseCase{"DoubleDash", "--x", {false, {plain("-x", true)}}},
        ParseCase{
            "FieldWithoutValueIsAWord", "notebook: x", {false, {plain("notebook:"), plain("x")}}},
        ParseCase{"FieldAtEndIsAWord", "tag:", {false, {plain("tag:")}}},
        ParseCase{
            "NegatedFieldWithoutValue", "-tag: x", {false, {plain("tag:", true), plain("x")}}},
        ParseCase{"DigitsAreNoFieldName", "h1:x", {false, {plain("h1:x")}}},
        ParseCase{"NonAsciiIsNoFieldName", "cēna:5", {false, {plain("cēna:5")}}},
        ParseCase{"UnknownFieldKept", "cena:5", {false, {fieldTerm("cena", "5")}}},
        ParseCase{
            "ValueMayHoldColons", "https://x.lv/a", {false, {fieldTerm("https", "//x.lv/a")}}},
        ParseCase{"LeadingColon", ":x", {false, {plain(":x")}}},
        ParseCase{"AnyAtStart",
                  "any: tag:a tag:b",
                  {true, {fieldTerm("tag", "a"), fieldTerm("tag", "b")}}},
        ParseCase{"AnyInTheMiddle",
                  "tag:a ANY: tag:b",
                  {true, {fieldTerm("tag", "a"), fieldTerm("tag", "b")}}},
        ParseCase{"AnyAlone", "any:", {true, {}}},
        ParseCase{"OnlyFirstAnyCounts", "any: x any:", {true, {plain("x"), plain("any:")}}},
        ParseCase{"AnyGluedToWordIsNoKeyword", "xany: y", {false, {plain("xany:"), plain("y")}}},
        ParseCase{"AnyWithValueIsAField", "any:x", {false, {fieldTerm("any", "x")}}},
        ParseCase{"AnyNeedsSpaceBefore", "-any: x", {false, {plain("any:", true), plain("x")}}},
        ParseCase{"AnyRemovalKeepsNeighboursApart",
                  "a any:b any: c",
                  {true, {plain("a"), fieldTerm("any", "b"), plain("c")}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qm
