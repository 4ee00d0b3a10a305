#include "search/wildcard.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

struct WildcardCase {
  std::string pattern;
  std::string value;
  bool matches;
};

class WildcardMatchTest : public ::testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardMatchTest, FitsTheWholeFoldedValue) {
  const auto& c = GetParam();
  EXPECT_EQ(wildcardMatch(c.pattern, c.value), c.matches) << c.pattern << " ~ " << c.value;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WildcardMatchTest,
    ::testing::Values(
        // Without a star the folded texts must be equal.
        WildcardCase{"darbs", "Darbs", true}, WildcardCase{"darbs", "Darbs 2024", false},
        WildcardCase{"majas", "Mājas", true}, WildcardCase{"MĀJAS", "majas", true},
        WildcardCase{"", "", true}, WildcardCase{"", "x", false},
        // A star is any run, also an empty one.
        WildcardCase{"darbs*", "Darbs 2024", true}, WildcardCase{"darbs*", "Darbs", true},
        WildcardCase{"*2024", "Darbs 2024", true}, WildcardCase{"*2024", "Darbs 2025", false},
        WildcardCase{"d*s", "Darbs", true}, WildcardCase{"d*s", "Darbi", false},
        WildcardCase{"*", "", true}, WildcardCase{"*", "jebkas", true},
        WildcardCase{"a*b*c", "aXbYc", true}, WildcardCase{"a*b*c", "acb", false},
        WildcardCase{"a**c", "abc", true}, WildcardCase{"*a*", "banāns", true},
        WildcardCase{"image/*", "image/png", true}, WildcardCase{"image/*", "Image/JPEG", true},
        WildcardCase{"image/*", "application/pdf", false},
        WildcardCase{"*.lv/*", "https://skola.lv/raksti", true},
        // Other characters stand for themselves, regular-expression characters included.
        WildcardCase{"a.c*", "abc", false}, WildcardCase{"a.c*", "a.cd", true},
        WildcardCase{"(x)*", "(x) y", true}, WildcardCase{"[a]*", "a", false},
        // A star never spans a line break, but a literal line break still matches.
        WildcardCase{"a*b", "a\nb", false}, WildcardCase{"a*b", "a\rb", false},
        WildcardCase{"a*b",
                     "a\xE2\x80\xA8"
                     "b",
                     false},
        WildcardCase{"a*\n*b", "ax\nyb", true}, WildcardCase{"*", "a\nb", false},
        // Multi-byte letters are single characters for the star.
        WildcardCase{"ž*", "Žurnāls", true}, WildcardCase{"*ļ", "Kaļ", true}));

}  // namespace
}  // namespace qm
