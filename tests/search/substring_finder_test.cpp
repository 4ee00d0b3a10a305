/*
 * Checks SubstringFinder, which is built once from a needle and asked with in() whether a text
 * contains it, against std::string::find. One test draws thousands of random texts and needles
 * from a tiny alphabet. The other places a needle exactly at the end of texts of many sizes, then
 * checks that a longer needle, or a text one byte short, finds nothing.
 */
#include "search/substring_finder.h"

#include <gtest/gtest.h>

#include <random>

namespace qm {
namespace {

TEST(SubstringFinder, AgreesWithAPlainSearchAtEveryPositionAndLength) {
  // A small alphabet makes near misses (first and last byte matching) frequent.
  std::mt19937 rng(7);
  const std::string alphabet = "ab\n\xC4\x81";
  auto randomText = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  int found = 0;
  for (int round = 0; round < 4000; ++round) {
    const std::string hay = randomText(rng() % 100);
    // Lengths run from 0 to 5; an empty needle is found in every text, an empty one included.
    const std::size_t len = rng() % 6;
    std::string needle;
    // Offsets run from 0 to size - len, so a 10-byte text with len 3 gives slices starting at 0 to
    // 7, all inside the text.
    if (!hay.empty() && rng() % 2 && len <= hay.size()) {
      needle = hay.substr(rng() % (hay.size() - len + 1), len);  // often present, at any offset
    } else {
      needle = randomText(len);
    }
    const bool expected = hay.find(needle) != std::string::npos;
    found += expected;
    ASSERT_EQ(SubstringFinder(needle).in(hay), expected)
        << "needle '" << needle << "' in '" << hay << "'";
  }
  // Both bounds make sure the 4000 rounds mix found and missing needles, so neither outcome goes
  // untested.
  EXPECT_GT(found, 1000);
  EXPECT_LT(found, 3900);
}

TEST(SubstringFinder, FindsMatchesTouchingTheEndOfLongTexts) {
  for (std::size_t size : {15u, 16u, 31u, 32u, 33u, 63u, 64u, 65u, 1000u}) {
    for (std::size_t len : {1u, 2u, 3u, 17u, 40u}) {
      // A 40-byte needle cannot fit the texts of 15 to 33 bytes.
      if (len > size) continue;
      std::string hay(size, 'x');
      std::string needle(len, 'y');
      needle.front() = 'n';
      hay.replace(size - len, len, needle);
      EXPECT_TRUE(SubstringFinder(needle).in(hay)) << size << "/" << len;
      EXPECT_FALSE(SubstringFinder(needle + "z").in(hay)) << size << "/" << len;
      // Dropping the text's last byte leaves the placed needle incomplete, so a match would have
      // to read past the view's end.
      EXPECT_FALSE(SubstringFinder(needle).in(std::string_view(hay).substr(0, size - 1)));
    }
  }
  EXPECT_TRUE(SubstringFinder("").in(""));
  EXPECT_FALSE(SubstringFinder("a").in(""));
}

}  // namespace
}  // namespace qm
