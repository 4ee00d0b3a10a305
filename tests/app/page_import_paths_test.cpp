// The relative paths of a chosen folder's files are data the page checks before it takes them.
#include <gtest/gtest.h>

#include "app/page_import.h"

namespace qm {
namespace {

TEST(SafeRelativePath, Cases) {
  struct Case {
    std::string path;
    bool safe;
  };
  const Case cases[] = {
      {"Eksports/Darbs/Idejas.md", true},
      {"Eksports/Darbs/attachments/Mana bilde.png", true},
      {"Eksports/..hidden/x.md", true},
      {"x.md", true},
      {"Eksports/Re\xCC\x81sume\xCC\x81.md", true},
      {"", false},
      {"/etc/passwd", false},
      {"../x.md", false},
      {"a/../../x.md", false},
      {"a/..", false},
      {"a/./b.md", false},
      {"a//b.md", false},
      {"a/", false},
      {std::string("a/b\0.md", 7), false},
      {"a/\xFF.md", false},
      {"a/\xC3.md", false},
      {std::string(5000, 'a'), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isSafeRelativePath(c.path), c.safe) << c.path;
}

}  // namespace
}  // namespace qm
