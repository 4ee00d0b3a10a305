#include "core/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

std::string nested(std::size_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonReadTest, DepthIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool within;
  };
  const Case cases[] = {
      {"{}", 1, true},
      {"[[1]]", 1, false},
      {R"({"a":{"b":[1,2,{"c":3}]}})", 4, true},
      {R"({"a":{"b":[1,2,{"c":3}]}})", 3, false},
      {R"(["[[[[[[", "\"[[[[[[[["])", 1, true},  // brackets and escaped quotes inside strings
      {R"(["\\", [[1]]])", 2, false},            // an escaped backslash ends before the quote
      {"]]]][[", 2, true},                       // stray closers never make depth negative
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonDepthWithin(c.text, c.limit), c.within) << c.text;
  }
}

TEST(JsonReadTest, RefusesDeepAndMalformedTextWithoutBuildingATree) {
  // 100,000 levels would overflow the stack when the tree is copied or printed.
  EXPECT_FALSE(readJson(nested(100000, '[', ']')).has_value());
  EXPECT_FALSE(readJson(R"({"id":1,"params":)" + nested(70000, '{', '}') + "}").has_value());
  EXPECT_FALSE(readJson("{\"a\":").has_value());
  auto ok = readJson(nested(JSON_MAX_DEPTH, '[', ']'));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->is_array());
}

}  // namespace
}  // namespace qm
