// The editor pane's model: menu items by state, top bar texts, chips, the new-note focus rule,
// and the information dialog.
#include "app/note_pane.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/note_info.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

class NotePaneTest : public testing::RepositoryTest {
 protected:
  // A fixed zone, so the formatted dates in the models don't depend on the machine running the
  // tests.
  const TimeZone riga = TimeZone::named("Europe/Riga");

  // Passes the scheduler's time, which advance() moves, and takes a fresh snapshot on each call,
  // so updates made earlier in a test show up in the next model.
  json model(const std::string& id) {
    const SnapshotPtr snap = repo->getSnapshot();
    return notePaneModel(*snap, *repo->get(Kind::Notes, id), scheduler.now(), riga);
  }
  // Flattens the menu for comparison: a separator becomes "-", and any other item becomes its id
  // with "*" added when "save" is true, e.g. {id "share", save true} gives "share*".
  static std::vector<std::string> menuIds(const json& m) {
    std::vector<std::string> out;
    for (const json& it : m["menu"]) {
      out.push_back(it.contains("separator")
                        ? "-"
                        : it["id"].get<std::string>() + (it["save"].get<bool>() ? "*" : ""));
    }
    return out;
  }
};

TEST_F(NotePaneTest, MenuFollowsTheNotesStateAndMarksTheActionsThatSaveFirst) {
  const std::string id(repo->createNote({{field::title, "N"}})->id());
  using V = std::vector<std::string>;
  EXPECT_EQ(menuIds(model(id)), (V{"move", "duplicate*", "copyLink", "share*", "saveAsTemplate*",
                                   "info", "-", "export*", "print*", "-", "trash"}));
  // Every item of an ordinary note is offered, the public link included.
  for (const json& it : model(id)["menu"]) {
    if (!it.contains("separator")) {
      EXPECT_TRUE(it["enabled"].get<bool>()) << it.dump();
    }
  }
  repo->updateNote(id, {{field::reminder_at, "2024-03-05T08:00:00.000Z"}});
  // With a reminder set, slot 5, which held "info", becomes "removeReminder", an item that does
  // not save first.
  EXPECT_EQ(menuIds(model(id))[5], "removeReminder");

  const std::string templ(
      repo->createNote({{field::title, "T"}, {field::is_template, true}})->id());
  EXPECT_EQ(menuIds(model(templ)), (V{"newFromTemplate*", "-", "trash"}));
  // Index 2 is the trash item after the separator, and a template gets its own label for it.
  EXPECT_EQ(model(templ)["menu"][2]["label"], "Dzēst veidni");

  repo->trashNote(id);
  // A trashed note offers just these two items, with no separator and nothing marked to save
  // first.
  EXPECT_EQ(menuIds(model(id)), (V{"restore", "deleteForever"}));
  // A trashed template is a trashed note.
  repo->trashNote(templ);
  EXPECT_EQ(model(templ)["state"], "trashed");
}

TEST_F(NotePaneTest, TopBarTextsChipsAndReadOnlyInTheTrash) {
  const std::string nb(repo->createNotebook("Darbs")->id());
  const std::string rock(repo->createTag("rock")->id());
  // The id "gone" names no tag, so the chip list below holds rock alone.
  const std::string id(repo->createNote({{field::title, "N"},
                                         {field::notebook_id, nb},
                                         {field::tag_ids, Value::strings({"gone", rock})}})
                           ->id());
  // Turning the note into a shortcut is what makes the star come back with "on" set to true.
  repo->updateNote(id, {{field::is_shortcut, true}});
  json m = model(id);
  EXPECT_EQ(m["notebook"]["name"], "Darbs");
  EXPECT_EQ(m["edited"], "Rediģēts 1. marts 2024, 12:00");  // 10:00Z in Riga
  EXPECT_EQ(m["star"], (json{{"on", true}, {"title", "Noņemt no saīsnēm"}}));
  EXPECT_EQ(m["tags"]["items"], json::parse(R"([{"id":")" + rock + R"(","name":"rock"}])"));
  EXPECT_EQ(m["tags"]["placeholder"], "");
  EXPECT_FALSE(m["readOnly"].get<bool>());
  EXPECT_TRUE(m["banner"].is_null());

  repo->deleteNotebook(nb);  // also trashes the note
  // In the trash the pane is read-only: star and reminder become null, tags can't be removed, the
  // notebook button is disabled and a banner appears.
  m = model(id);
  EXPECT_EQ(m["notebook"]["name"], "—");
  EXPECT_TRUE(m["readOnly"].get<bool>());
  EXPECT_FALSE(m["notebook"]["enabled"].get<bool>());
  EXPECT_TRUE(m["star"].is_null());
  EXPECT_TRUE(m["reminder"].is_null());
  EXPECT_FALSE(m["tags"]["removable"].get<bool>());
  EXPECT_EQ(m["banner"]["text"], "Šī piezīme ir atkritnē.");
}

TEST_F(NotePaneTest, OnlyAYoungEmptyNoteFocusesItsTitle) {
  const std::string empty(repo->createNote()->id());
  const std::string titled(repo->createNote({{field::title, "x"}})->id());
  // At the boundary, 2999 ms after creation, an untitled note still focuses its title and a titled
  // one does not; one more millisecond ends it for the untitled note too.
  advance(Millis{2999});
  EXPECT_TRUE(model(empty)["focusTitle"].get<bool>());
  EXPECT_FALSE(model(titled)["focusTitle"].get<bool>());
  advance(Millis{1});
  EXPECT_FALSE(model(empty)["focusTitle"].get<bool>());
}

TEST_F(NotePaneTest, InformationCountsBytesOfContentAndAttachments) {
  const std::string id(
      repo->createNote({{field::title, "N"}, {field::content, "<p>ā</p>"}})->id());  // 9 bytes
  FileData file{"a.txt", "text/plain", 2048, Bytes(2048, 'x')};
  // runTask drives the asynchronous attachment write on io, and the assertion stops the test here
  // if the write failed.
  auto added = testing::runTask(io, repo->addAttachment(id, file, std::nullopt));
  ASSERT_TRUE(added) << added.message();
  const SnapshotPtr snap = repo->getSnapshot();
  const json info = noteInfoModel(*snap, *repo->get(Kind::Notes, id), {1, 1}, riga);
  std::map<std::string, std::string> rows;
  for (const json& r : info["rows"]) rows[r["label"]] = r["value"];
  // 2057 = 9 content bytes + 2048 attachment bytes, shown rounded as "2 KB" in the rows.
  EXPECT_EQ(noteByteSize(*snap, *repo->get(Kind::Notes, id)), 2057);
  EXPECT_EQ(rows["Izmērs"], "2 KB");
  EXPECT_EQ(rows["Pielikumi"], "a.txt (2 KB)");
  // One word and one character: "ā" counts as a single character although it takes two bytes.
  EXPECT_EQ(rows["Vārdi / rakstzīmes"], "1 / 1");
  EXPECT_EQ(rows["Piezīmju grāmata"], "Mana piezīmju grāmata");
}

TEST_F(NotePaneTest, SourceUrlIsSetOnlyWhenChangedAndClearedWhenEmpty) {
  const std::string id(repo->createNote({{field::source_url, "https://a.lv"}})->id());
  const std::string modified(repo->get(Kind::Notes, id)->str(field::modified_at));
  advance(Millis{1000});
  // With the clock moved on, writing the URL already stored changes nothing, so modified_at keeps
  // its old value.
  setSourceUrl(*repo, id, "https://a.lv");
  EXPECT_EQ(repo->get(Kind::Notes, id)->str(field::modified_at), modified);
  setSourceUrl(*repo, id, "https://b.lv");
  EXPECT_EQ(repo->get(Kind::Notes, id)->str(field::source_url), "https://b.lv");
  // An empty URL stores null rather than an empty string.
  setSourceUrl(*repo, id, "");
  EXPECT_TRUE(repo->get(Kind::Notes, id)->isNull(field::source_url));
}

}  // namespace
}  // namespace qm
