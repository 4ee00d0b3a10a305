/*
 * Checks the menus that entityMenu builds for each place and subject on the LibraryTest library,
 * including targets it does not know. labels() turns each menu into a list of strings, so a whole
 * menu is compared in one assertion. It marks separators, danger items and checkable items in that
 * list. The second test checks the action name and JSON arguments that sit behind a few of the
 * items.
 */
#include "app/entity_menus.h"

#include <gtest/gtest.h>

#include "app_fixture.h"

namespace qm {
namespace {

using Labels = std::vector<std::string>;

class EntityMenusTest : public testing::LibraryTest {
 protected:
  // Labels in order; "-" for a separator, "!" before a danger item, "✓"/"○" before a checkable.
  Labels labels(MenuWhere where, MenuSubject subject, const std::string& target) {
    Labels out;
    for (const EntityMenuItem& i : entityMenu(*repo->getSnapshot(), where, subject, target)) {
      if (i.separator) {
        out.push_back("-");
        continue;
      }
      std::string l = i.label;
      // checked is optional: an item without it is not checkable, and a checkable one gets ✓ or ○
      // before its label.
      if (i.checked) l = (*i.checked ? "✓" : "○") + l;
      // The danger mark is added last, so it comes before any check mark.
      if (i.danger) l = "!" + l;
      out.push_back(l);
    }
    return out;
  }
};

TEST_F(EntityMenusTest, EachPlaceHasItsItems) {
  // Makes loose the default notebook, so its default item shows ✓ while zebra's shows ○.
  repo->setDefaultNotebook(loose);
  const std::string search(repo->createSavedSearch("Roks", "tag:rock")->id());
  using W = MenuWhere;
  using S = MenuSubject;
  // zebra sits in the stack and gets change-stack and leave-stack items, while loose gets
  // add-to-stack. Stack names match case-sensitively, so "darbs" finds nothing, and an id of the
  // wrong kind, or a place that has no menu for the subject, gives an empty menu.
  const struct {
    W where;
    S subject;
    std::string target;
    Labels want;
  } cases[] = {
      {W::Sidebar,
       S::Notebook,
       zebra,
       {"Jauna piezīme šeit", "Pārdēvēt", "Mainīt kaudzi", "Izņemt no kaudzes",
        "○Iestatīt kā noklusējuma", "-", "!Dzēst"}},
      {W::Sidebar,
       S::Notebook,
       loose,
       {"Jauna piezīme šeit", "Pārdēvēt", "Pievienot kaudzei", "✓Iestatīt kā noklusējuma", "-",
        "!Dzēst"}},
      {W::ListHeader,
       S::Notebook,
       zebra,
       {"Jauna piezīme", "Pārdēvēt", "Mainīt kaudzi", "○Iestatīt kā noklusējuma", "-",
        "!Dzēst piezīmju grāmatu"}},
      {W::Row,
       S::Notebook,
       zebra,
       {"Jauna piezīme", "Pārdēvēt", "Mainīt kaudzi", "Izņemt no kaudzes",
        "○Iestatīt kā noklusējuma", "-", "!Dzēst"}},
      {W::Sidebar,
       S::Stack,
       "Darbs",
       {"Jauna piezīmju grāmata kaudzē", "Pārdēvēt kaudzi", "Izjaukt kaudzi"}},
      {W::Row,
       S::Stack,
       "Darbs",
       {"Jauna piezīmju grāmata kaudzē", "Pārdēvēt kaudzi", "Izjaukt kaudzi"}},
      {W::ListHeader, S::Stack, "Darbs", {"Pārdēvēt kaudzi"}},
      {W::Sidebar, S::Tag, rock, {"Pārdēvēt", "!Dzēst"}},
      {W::Row, S::Tag, rock, {"Pārdēvēt", "!Dzēst"}},
      {W::ListHeader, S::Tag, rock, {"Pārdēvēt birku", "!Dzēst birku"}},
      {W::Sidebar, S::Search, search, {"!Dzēst saglabāto meklējumu"}},
      {W::Card,
       S::Note,
       a,
       {"Pievienot saīsnēm", "Pārvietot…", "Dublēt", "Kopēt saiti", "-", "!Pārvietot uz atkritni"}},
      {W::Card,
       S::Note,
       starred,
       {"Noņemt no saīsnēm", "Pārvietot…", "Dublēt", "Kopēt saiti", "-", "!Pārvietot uz atkritni"}},
      {W::Card, S::Note, trashed, {"Atjaunot", "!Dzēst neatgriezeniski"}},
      // Unknown targets and menus that do not exist.
      {W::Sidebar, S::Notebook, "nope", {}},
      {W::Sidebar, S::Stack, "darbs", {}},
      {W::Sidebar, S::Tag, zebra, {}},
      {W::Row, S::Search, search, {}},
      {W::Sidebar, S::Note, a, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(labels(c.where, c.subject, c.target), c.want)
        << static_cast<int>(c.where) << "/" << static_cast<int>(c.subject) << " " << c.target;
  }
}

TEST_F(EntityMenusTest, ItemsNameTheActionAndItsArguments) {
  const auto items =
      entityMenu(*repo->getSnapshot(), MenuWhere::Sidebar, MenuSubject::Notebook, zebra);
  ASSERT_FALSE(items.empty());
  // The first notebook item creates a note and the last deletes the notebook; both carry the
  // notebook id.
  EXPECT_EQ(items[0].action, "newNote");
  EXPECT_EQ(items[0].args, (nlohmann::json{{"id", zebra}}));
  EXPECT_EQ(items.back().action, "deleteNotebook");
  EXPECT_EQ(items.back().args, (nlohmann::json{{"id", zebra}}));
  const auto stack =
      entityMenu(*repo->getSnapshot(), MenuWhere::Sidebar, MenuSubject::Stack, "Darbs");
  // Stack items carry the stack name instead of an id.
  EXPECT_EQ(stack[0].action, "createNotebook");
  EXPECT_EQ(stack[0].args, (nlohmann::json{{"stack", "Darbs"}}));
  EXPECT_EQ(stack[2].action, "dissolveStack");
}

}  // namespace
}  // namespace qm
