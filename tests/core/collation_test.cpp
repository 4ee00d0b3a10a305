#include "core/collation.h"

#include <gtest/gtest.h>

#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace qm {
namespace {

using Strings = std::vector<std::string>;

// The application's Latvian order: every list in the application is sorted like this on every
// ICU version. ICU's own "lv" data orders several of these pairs otherwise in one version or
// another (ICU 72: "ābele" < "auto", "Ēna" < "eņģe", "y" < "iz"), which is why the order is our
// own.
const Strings kOrdered = {
    "a",     "A",    "abols", "auto",  "az",      "ā",  "Ā",     "ābele", "Ābols", "Ārs",
    "Bērzs", "cits", "cz",    "č",     "Čiekurs", "dz", "eņģe",  "ez",    "ē",     "Ēna",
    "gz",    "ģ",    "Ģirts", "hz",    "i",       "iz", "y",     "Y",     "yz",    "ī",
    "Īss",   "jz",   "kz",    "ķ",     "Ķekava",  "lz", "ļ",     "Ļoti",  "mz",    "nz",
    "ņ",     "Ņemt", "oz",    "ō",     "pz",      "rz", "ŗ",     "sz",    "š",     "Šis",
    "tz",    "uz",   "ū",     "ūdens", "Ūsas",    "vz", "Zebra", "zz",    "ž",     "Žurka",
};

TEST(LatvianCollation, OrdersTheLatvianAlphabetTheApplicationsWay) {
  for (std::size_t i = 0; i + 1 < kOrdered.size(); ++i) {
    const std::string& a = kOrdered[i];
    const std::string& b = kOrdered[i + 1];
    EXPECT_LT(compareLatvian(a, b), 0) << a << " < " << b;
    EXPECT_GT(compareLatvian(b, a), 0) << b << " > " << a;
    // The sort keys that long lists are sorted by agree with the comparison.
    EXPECT_LT(latvianSortKey(a), latvianSortKey(b)) << a << " < " << b;
  }
  EXPECT_EQ(compareLatvian("Ēna", "Ēna"), 0);
  EXPECT_EQ(latvianSortKey("Ēna"), latvianSortKey("Ēna"));
}

TEST(LatvianCollation, SortsAShuffledListIntoTheApplicationsOrder) {
  Strings shuffled = kOrdered;
  std::mt19937 random(7);
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  std::stable_sort(
      shuffled.begin(), shuffled.end(),
      [](const std::string& a, const std::string& b) { return compareLatvian(a, b) < 0; });
  EXPECT_EQ(shuffled, kOrdered);
}

// The order comes from the application's rules alone: a collator built from nothing but those
// rules over ICU's root order compares every pair alike.
TEST(LatvianCollation, IsBuiltFromTheApplicationsRules) {
  const std::string_view rules = latvianCollationRules();
  UErrorCode status = U_ZERO_ERROR;
  icu::RuleBasedCollator own(icu::UnicodeString::fromUTF8(icu::StringPiece(
                                 rules.data(), static_cast<int32_t>(rules.size()))),
                             status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  for (const std::string& a : kOrdered) {
    for (const std::string& b : kOrdered) {
      status = U_ZERO_ERROR;
      const int expected = own.compareUTF8(a, b, status);
      ASSERT_TRUE(U_SUCCESS(status));
      EXPECT_EQ(compareLatvian(a, b), expected) << a << " vs " << b;
    }
  }
  // Without the rules, ICU's root order would make neither č nor ā a letter of its own.
  status = U_ZERO_ERROR;
  icu::RuleBasedCollator root(icu::UnicodeString(), status);
  ASSERT_TRUE(U_SUCCESS(status));
  for (const auto& [first, second] : {std::pair{"Čiekurs", "cits"}, std::pair{"ābele", "auto"}}) {
    status = U_ZERO_ERROR;
    EXPECT_LT(root.compareUTF8(first, second, status), 0) << first;
    EXPECT_GT(compareLatvian(first, second), 0) << first;
  }
}

}  // namespace
}  // namespace qm
