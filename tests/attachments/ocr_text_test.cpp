/*
 * Tables for cleanOcrText and ocrTextToStore. Cleaning collapses blanks, trims lines and drops
 * empty ones. It keeps only lines holding a run of at least three letters of any script, where
 * digits break runs, and keeps nothing unless there are at least two such runs in all. Storing
 * returns the cleaned text only when confidence is above 50.
 */
#include <gtest/gtest.h>

#include "attachments/ocr_text.h"

namespace qm {
namespace {

struct CleanCase {
  const char* what;
  const char* engine;
  const char* stored;
};

TEST(OcrText, CleaningKeepsLinesWithWordsOnlyWhenThereAreAtLeastTwo) {
  const CleanCase cases[] = {
      {"blanks collapse, lines trim, empty lines go", "  Ātrā   brūnā\tlapsa  \n\n\t lec  pāri \n",
       "Ātrā brūnā lapsa\nlec pāri"},
      {"fragments of one and two letters and numbers", "a 12 bc\n3 de 45\nx", ""},
      {"a single word of three letters", "| 12 Rīga 7 |", ""},
      {"a single long word among noise", "~~ Ziemassvētki ..\n1 2 3", ""},
      {"words on two lines, noise lines dropped", "Rīga\n~ . ,\n2024 ab\nLiepāja", "Rīga\nLiepāja"},
      {"a line with letters but no run of three is dropped", "ab cd\nvārds otrs", "vārds otrs"},
      {"letters of any script count", "Привет мир", "Привет мир"},
      {"digits break a run", "ab1cd ef2gh ij3kl", ""},
      {"punctuation separates two runs in one word", "abc-def", "abc-def"},
      {"two runs of exactly three letters", "cat dog", "cat dog"},
      {"nothing", "", ""},
      {"only white space", " \t\n \n", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanOcrText(c.engine), c.stored) << c.what;
  }
}

TEST(OcrText, OnlyConfidenceAboveFiftyKeepsText) {
  const std::string good = "Ātrā brūnā lapsa\nlec pāri";
  const struct {
    int confidence;
    std::string stored;
  } cases[] = {{0, ""}, {49, ""}, {50, ""}, {51, good}, {95, good}, {100, good}};
  for (const auto& c : cases) {
    EXPECT_EQ(ocrTextToStore("  Ātrā brūnā   lapsa\nlec pāri\n\n", c.confidence), c.stored)
        << c.confidence;
  }
  // Confidence never rescues text without words.
  EXPECT_EQ(ocrTextToStore("ab 12", 99), "");
}

}  // namespace
}  // namespace qm
