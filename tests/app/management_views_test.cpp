#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/notebook_list_view.h"
#include "app/tag_list_view.h"
#include "app_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

class NotebookListTest : public testing::LibraryTest {
 protected:
  const TimeZone riga = TimeZone::named("Europe/Riga");

  json model(std::string_view filter = "") {
    return notebookListModel(*repo->getSnapshot(), filter, scheduler.now(), riga);
  }
  // Stack rows as "[name]", notebook rows indented under a stack as "  name".
  static Strings shape(const json& m) {
    Strings out;
    for (const json& row : m["rows"]) {
      if (row["type"] == "stack") {
        out.push_back("[" + row["name"].get<std::string>() + "]");
      } else {
        out.push_back((row["inStack"].get<bool>() ? "  " : "") + row["name"].get<std::string>());
      }
    }
    return out;
  }
  static json row(const json& m, std::string_view name) {
    for (const json& r : m["rows"])
      if (r["type"] == "notebook" && r["name"] == name) return r;
    return nullptr;
  }
};

TEST_F(NotebookListTest, FilterKeepsStacksThroughTheirShownNotebooks) {
  const struct {
    const char* filter;
    Strings rows;
  } cases[] = {
      {"", {"[Darbs]", "  Ābols", "  Zebra", "Vaļīga"}},
      // By the stack's name: the stack with all of its notebooks.
      {"darbs", {"[Darbs]", "  Ābols", "  Zebra"}},
      // By a notebook's name: its stack row too, with only the matching notebooks.
      {"ABOLS", {"[Darbs]", "  Ābols"}},
      {"zeb", {"[Darbs]", "  Zebra"}},
      {"valiga", {"Vaļīga"}},
      // The filter runs over "name stack", so it may span the space between them.
      {"a d", {"[Darbs]", "  Zebra"}},
      {"nekas", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(shape(model(c.filter)), c.rows) << c.filter;
}

TEST_F(NotebookListTest, CountsAndDatesSkipTrashAndTemplates) {
  // Riga is UTC+2 in March; the notes were made from 10:01Z on, one a minute.
  advance(Millis{2 * 3600'000});
  const json m = model();
  // Zebra also holds a later trashed note and the template; neither counts or dates it.
  EXPECT_EQ(row(m, "Zebra")["count"], 1);
  EXPECT_EQ(row(m, "Zebra")["updated"], "šodien 12:01");
  EXPECT_EQ(row(m, "Ābols")["count"], 1);
  EXPECT_EQ(row(m, "Vaļīga")["count"], 5);

  // Notes only in the trash, and no notes at all: 0 and "—".
  const std::string onlyTrash(repo->createNotebook("Tikai atkritnē")->id());
  RecordPtr n = repo->createNote({{field::notebook_id, onlyTrash}, {field::title, "x"}});
  repo->trashNote(n->id());
  repo->createNotebook("Tukša");
  const json after = model();
  for (const char* name : {"Tikai atkritnē", "Tukša"}) {
    EXPECT_EQ(row(after, name)["count"], 0) << name;
    EXPECT_EQ(row(after, name)["updated"], "—") << name;
  }
  EXPECT_TRUE(after["empty"].is_null());
}

TEST_F(NotebookListTest, DefaultBadgeFollowsTheFlag) {
  repo->setDefaultNotebook(loose);
  const json m = model();
  EXPECT_EQ(row(m, "Vaļīga")["badge"], "noklusējuma");
  EXPECT_EQ(row(m, "Vaļīga")["isDefault"], true);
  EXPECT_TRUE(row(m, "Zebra")["badge"].is_null());
  EXPECT_TRUE(row(m, "Ābols")["badge"].is_null());
}

TEST_F(NotebookListTest, DissolvedStackNotebooksFollowTheRemainingStacks) {
  repo->createNotebook("Ģitāra", std::string("Hobiji"));
  repo->createNotebook("Kino", std::string("Atpūta"));
  EXPECT_EQ(shape(model()), (Strings{"[Atpūta]", "  Kino", "[Darbs]", "  Ābols", "  Zebra",
                                     "[Hobiji]", "  Ģitāra", "Vaļīga"}));
  repo->renameStack("Darbs", std::nullopt);
  EXPECT_EQ(shape(model()),
            (Strings{"[Atpūta]", "  Kino", "[Hobiji]", "  Ģitāra", "Ābols", "Vaļīga", "Zebra"}));
  EXPECT_TRUE(row(model(), "Zebra")["stack"].is_null());
}

class EmptyLibraryTest : public testing::RepositoryTest {};

TEST_F(EmptyLibraryTest, EmptyTextsOnlyWithoutAnyRecord) {
  const json nb = notebookListModel(*repo->getSnapshot(), "", scheduler.now(), TimeZone::system());
  EXPECT_EQ(nb["empty"],
            "Vēl nav piezīmju grāmatu. Tā tiks izveidota automātiski ar pirmo piezīmi.");
  EXPECT_TRUE(nb["rows"].empty());
  const json tags = tagListModel(*repo->getSnapshot(), "");
  EXPECT_EQ(tags["empty"], "Vēl nav birku. Pievieno tās piezīmes apakšā.");

  repo->createNotebook("Viena");
  repo->createTag("viena");
  // A filter that matches nothing is not an empty library.
  EXPECT_TRUE(
      notebookListModel(*repo->getSnapshot(), "zzz", scheduler.now(), TimeZone::system())["empty"]
          .is_null());
  EXPECT_TRUE(tagListModel(*repo->getSnapshot(), "zzz")["empty"].is_null());
}

class TagListTest : public testing::RepositoryTest {
 protected:
  void SetUp() override {
    RepositoryTest::SetUp();
    for (const char* name : {"Bērzs", "ābele", "auto", "Ārs", "ūdens", "Ūsas"})
      ids[name] = std::string(repo->createTag(name)->id());
    // A name is stored untrimmed on rename, and may be emptied that way.
    ids[""] = std::string(repo->createTag("tukšs")->id());
    repo->updateTag(ids[""], {{field::name, ""}});
  }
  // "L: name count, name count" per group.
  Strings shape(std::string_view filter) {
    Strings out;
    const json model = tagListModel(*repo->getSnapshot(), filter);
    for (const json& g : model["groups"]) {
      std::string line = g["letter"].get<std::string>() + ":";
      for (const json& t : g["tags"]) {
        line += " " + t["name"].get<std::string>() + " " + std::to_string(t["count"].get<int>());
      }
      out.push_back(line);
    }
    return out;
  }
  std::map<std::string, std::string> ids;
};

TEST_F(TagListTest, GroupsByUpperCaseFirstCharacter) {
  // In the application's Latvian order ā is a letter of its own after a: the group Ā follows A,
  // with both letter cases in it.
  EXPECT_EQ(shape(""),
            (Strings{"#:  0", "A: auto 0", "Ā: ābele 0 Ārs 0", "B: Bērzs 0", "Ū: ūdens 0 Ūsas 0"}));
  EXPECT_EQ(tagGroupKey("ß"), "SS");  // the full upper-case form
  EXPECT_EQ(tagGroupKey("😀x"), "😀");  // a character outside the BMP is kept whole
}

TEST_F(TagListTest, FilterFoldsAccentsAndCase) {
  EXPECT_EQ(shape("ARS"), (Strings{"Ā: Ārs 0"}));
  EXPECT_EQ(shape("u"), (Strings{"A: auto 0", "Ū: ūdens 0 Ūsas 0"}));
  EXPECT_EQ(shape("nav"), (Strings{}));
}

TEST_F(TagListTest, CountsNotesNotInTheTrashOnce) {
  const std::string a = ids["auto"], b = ids["Bērzs"];
  repo->createNote({{field::tag_ids, Value::strings({a, b})}});
  repo->createNote({{field::tag_ids, Value::strings({a, a})}});  // named twice, counts once
  RecordPtr trashed = repo->createNote({{field::tag_ids, Value::strings({a})}});
  repo->trashNote(trashed->id());
  repo->createNote({{field::tag_ids, Value::strings({a})}, {field::is_template, true}});
  EXPECT_EQ(shape("")[1], "A: auto 2");
  EXPECT_EQ(shape("")[3], "B: Bērzs 1");
}

}  // namespace
}  // namespace qm
