#include "app/notebook_chooser.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace qm {
namespace {

class NotebookChooserTest : public testing::LibraryTest {};

TEST_F(NotebookChooserTest, FiltersFoldedAndOffersToCreateOnlyANewName) {
  const struct {
    std::string filter;
    std::vector<std::string> names;
    std::optional<std::string> create;
  } cases[] = {
      {"", {"Ābols", "Vaļīga", "Zebra"}, std::nullopt},
      {"abols", {"Ābols"}, std::nullopt},    // other accents: the same name
      {"ĀBOLS", {"Ābols"}, std::nullopt},    // other letter case: the same name
      {"  zebra  ", {}, std::nullopt},       // trimmed for the name, not for the filter
      {"ab", {"Ābols"}, std::string("ab")},  // a part of a name is a new name
      {"valiga ", {}, std::nullopt},
      {" Jauna  grāmata ", {}, std::string("Jauna  grāmata")},
      {"   ", {}, std::nullopt},  // blank: nothing to create
  };
  const SnapshotPtr snap = repo->getSnapshot();
  for (const auto& c : cases) {
    const NotebookChoice choice = notebookChoice(*snap, c.filter, zebra);
    std::vector<std::string> names;
    for (const auto& i : choice.items) names.push_back(i.name);
    EXPECT_EQ(names, c.names) << "'" << c.filter << "'";
    EXPECT_EQ(choice.createName, c.create) << "'" << c.filter << "'";
    if (c.create) {
      EXPECT_EQ(choice.createLabel, "Izveidot „" + *c.create + "”");
    }
  }
}

TEST_F(NotebookChooserTest, MarksTheCurrentNotebookAndShowsStacks) {
  const NotebookChoice choice = notebookChoice(*repo->getSnapshot(), "", abols);
  ASSERT_EQ(choice.items.size(), 3u);
  EXPECT_EQ(choice.items[0].id, abols);
  EXPECT_TRUE(choice.items[0].current);
  EXPECT_EQ(choice.items[0].stack, "Darbs");
  EXPECT_FALSE(choice.items[1].current);
  EXPECT_EQ(choice.items[1].stack, std::nullopt);  // Vaļīga has no stack
}

}  // namespace
}  // namespace qm
