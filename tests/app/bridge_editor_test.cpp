// The editor's bridge methods on a real page: the save answers what the editor needs to know,
// and malformed requests are refused instead of half-applied.
#include <gtest/gtest.h>

#include "app/bridge_registry.h"
#include "app/page.h"
#include "bridge/method_table.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using nlohmann::json;

// Drives a real Page only through its JSON request handler, so every test goes through parameter
// checking and answer encoding.
class BridgeEditorTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so io exists before scheduler and stores use it, and
  // dir exists before stores reads dir.path().
  BridgeEditorTest() : scheduler(io), stores(io.get_executor(), dir.path()) {}

  void SetUp() override {
    // The send callback ignores whatever the page pushes, and the method table has answer checking
    // and test-only methods turned on.
    p = std::make_unique<Page>(
        PageEnv{scheduler, stores, &locks, storage}, [](const json&) {},
        bridgeMethods({.checkAnswers = true, .testMethods = true}));
    p->start();
    // Runs io one handler at a time until the session leaves "loading", for at most 1000 rounds;
    // restart() is needed because run_one does nothing once io has stopped for lack of work.
    for (int i = 0; i < 1000 && call("getSession")["screen"] == "loading"; ++i) {
      io.restart();
      io.run_one();
    }
    // Runs the virtual-time tasks that startup queued, before the screen is checked.
    scheduler.runReady();
    ASSERT_EQ(call("getSession")["screen"], "open");
  }

  // A note action as the views run it, with the user's answer.
  json action(std::string name, json args, json answer = nullptr) {
    // The route is the all-notes view with no note open, so no action here can close an open note.
    return call("runAction", {{"action", name},
                              {"args", args},
                              {"route", {{"view", {{"kind", "all"}}}, {"noteId", nullptr}}},
                              {"answer", answer}});
  }

  // The result, or {"error": code}.
  json call(std::string method, json params = json::object()) {
    // The request id is fixed at 1 because each call is waited for before the next one is sent.
    const json request = {{"id", 1}, {"method", method}, {"params", params}};
    // runTask runs the handler on io until it finishes and gives back the reply text.
    json out = json::parse(testing::runTask(io, p->handle(request.dump())));
    // Only the error code is kept, so tests compare against a small {"error": code} object.
    return out.contains("error") ? json{{"error", out["error"]["code"]}} : out["result"];
  }

  asio::io_context io;
  VirtualScheduler scheduler;
  testing::TempDir dir;
  StoreCache stores;
  LockService locks;
  MemoryStorage storage;
  std::unique_ptr<Page> p;
};

TEST_F(BridgeEditorTest, SaveNoteKeepsTheOtherVersionAndAnswersTheNewBase) {
  const json note = call("createNote", {{"fields", {{"title", "Plāns"}, {"content", "<p>a</p>"}}}});
  const std::string id = note["id"];
  // Changes the body behind the editor's back, so the base "<p>a</p>" sent in the next save is
  // stale.
  call("updateNote", {{"id", id}, {"changes", {{"content", "<p>cits</p>"}}}});

  // The base is stale and content is sent, so the editor's text is stored and the other version
  // "<p>cits</p>" comes back as a conflict copy with a suffixed title.
  const json saved = call("saveNote", {{"id", id},
                                       {"base", {{"title", "Plāns"}, {"content", "<p>a</p>"}}},
                                       {"title", "Plāns"},
                                       {"content", "<p>mans</p>"}});
  ASSERT_FALSE(saved.contains("error")) << saved.dump();
  EXPECT_EQ(saved["deleted"], false);
  EXPECT_EQ(saved["stored"], (json{{"title", "Plāns"}, {"content", "<p>mans</p>"}}));
  EXPECT_EQ(saved["note"]["content"], "<p>mans</p>");
  EXPECT_EQ(saved["conflictCopy"]["title"], "Plāns (pretrunīga kopija)");
  EXPECT_EQ(saved["conflictCopy"]["content"], "<p>cits</p>");
  EXPECT_FALSE(saved["note"].contains("_dirty"));

  // Without content the body is left alone even though the base is stale.
  const json titled = call(
      "saveNote",
      {{"id", id}, {"base", {{"title", "Plāns"}, {"content", "<p>a</p>"}}}, {"title", "Jauns"}});
  EXPECT_EQ(titled["note"]["content"], "<p>mans</p>");
  EXPECT_EQ(titled["note"]["title"], "Jauns");
  EXPECT_TRUE(titled["conflictCopy"].is_null());

  // deleteForever is given the answer true, which stands in for the user confirming the dialog.
  action("trashNote", {{"id", id}});
  action("deleteForever", {{"id", id}}, true);
  ASSERT_TRUE(call("getNote", {{"id", id}}).is_null());
  // Saving a note that no longer exists answers deleted true and a null note, and getEditorNote
  // then finds nothing.
  const json gone = call("saveNote", {{"id", id},
                                      {"base", {{"title", "Jauns"}, {"content", "<p>mans</p>"}}},
                                      {"content", "<p>vēl</p>"}});
  EXPECT_EQ(gone["deleted"], true);
  EXPECT_TRUE(gone["note"].is_null());
  EXPECT_TRUE(call("getEditorNote", {{"id", id}}).is_null());
}

// A body with a script hook, an ftp: link, a spanning cell, a numbered start and a checklist in
// the template form: whichever method writes it, the stored body is the editor's canonical,
// safe form, and toggling and export agree with it.
TEST_F(BridgeEditorTest, EveryWritePathStoresTheCanonicalBody) {
  // The raw body holds an image with an onerror handler, an ftp link, a cell spanning two columns,
  // an ordered list starting at 3 and a task item.
  const std::string sent =
      "<img src=x onerror=\"alert(1)\"><p><a href=\"ftp://e.lv/f\">f</a></p>"
      "<table><tr><td colspan=\"2\">c</td></tr></table><ol start=\"3\"><li>t</li></ol>"
      "<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"false\"><p>darīt</p>"
      "</li></ul>";
  // In the canonical task item the attributes are reordered and the text sits in a div after a
  // label holding an empty checkbox.
  const std::string item =
      "<li data-checked=\"false\" data-type=\"taskItem\"><label><input "
      "type=\"checkbox\"><span></span></label><div><p>darīt</p></div></li>";
  // The canonical body drops the image, gives the link target and rel, gives the table one 25px
  // column per spanned column (2 × 25 = 50px minimum width), and wraps list text in paragraphs.
  const std::string canonical =
      "<p><a target=\"_blank\" rel=\"noopener noreferrer nofollow\" href=\"ftp://e.lv/f\">f</a>"
      "</p><table style=\"min-width: 50px\"><colgroup><col style=\"min-width: 25px\"><col "
      "style=\"min-width: 25px\"></colgroup><tbody><tr><td colspan=\"2\"><p>c</p></td></tr></tbody>"
      "</table><ol start=\"3\"><li><p>t</p></li></ol><ul data-type=\"taskList\">" +
      item + "</ul>";

  const json created = call("createNote", {{"fields", {{"content", sent}}}});
  EXPECT_EQ(created["content"], canonical);
  const std::string id = created["id"];
  const json made = call("newNote", {{"route", {{"view", {{"kind", "all"}}}, {"noteId", nullptr}}},
                                     {"options", {{"content", sent}}}});
  EXPECT_EQ(made["note"]["content"], canonical);
  // The content is first changed to something else, so the next update is a real change that
  // stores the raw body again.
  call("updateNote", {{"id", id}, {"changes", {{"content", "<p>x</p>"}}}});
  EXPECT_EQ(call("updateNote", {{"id", id}, {"changes", {{"content", sent}}}})["content"],
            canonical);
  // The base equals what is stored, so the save goes through without a conflict and the stored
  // form has the extra paragraph appended in canonical form.
  const json saved = call("saveNote", {{"id", id},
                                       {"base", {{"title", ""}, {"content", canonical}}},
                                       {"content", sent + "<p>vēl</p>"}});
  EXPECT_EQ(saved["stored"]["content"], canonical + "<p>vēl</p>");
  EXPECT_EQ(saved["note"]["content"], canonical + "<p>vēl</p>");
  EXPECT_TRUE(saved["conflictCopy"].is_null());

  // A save whose answer was lost is recognised by its stored form: no conflict copy.
  const json again = call("saveNote", {{"id", id},
                                       {"base",
                                        {{"title", ""},
                                         {"content", canonical},
                                         {"unconfirmed", json::array({sent + "<p>vēl</p>"})}}},
                                       {"content", sent + "<p>trešais</p>"}});
  EXPECT_TRUE(again["conflictCopy"].is_null()) << again.dump();
  EXPECT_EQ(again["note"]["content"], canonical + "<p>trešais</p>");

  // Ticking the item writes the box's state too; unticking leaves no stale attribute.
  call("setTaskChecked", {{"noteId", id}, {"index", 0}, {"checked", true}});
  std::string ticked = canonical + "<p>trešais</p>";
  // Ticking sets data-checked to true and also adds checked to the checkbox input.
  ticked.replace(ticked.find(item), item.size(),
                 "<li data-checked=\"true\" data-type=\"taskItem\"><label><input type=\"checkbox\" "
                 "checked=\"checked\"><span></span></label><div><p>darīt</p></div></li>");
  EXPECT_EQ(call("getEditorNote", {{"id", id}})["note"]["content"], ticked);
  call("setTaskChecked", {{"noteId", id}, {"index", 0}, {"checked", false}});
  // Unticking gives back exactly the body from before the tick, with no checked attribute left on
  // the input.
  EXPECT_EQ(call("getEditorNote", {{"id", id}})["note"]["content"], canonical + "<p>trešais</p>");

  // The exported page keeps the link, the span and the start.
  const std::string page = call("exportNote", {{"id", id}})["text"];
  for (const char* kept : {"href=\"ftp://e.lv/f\"", "<td colspan=\"2\">", "<ol start=\"3\">"}) {
    EXPECT_NE(page.find(kept), std::string::npos) << kept;
  }
  // The image's event handler does not survive into the export either.
  EXPECT_EQ(page.find("onerror"), std::string::npos);
}

TEST_F(BridgeEditorTest, TheLinkPromptAsksTheCore) {
  // Surrounding spaces are trimmed from an allowed address.
  EXPECT_EQ(call("normalizeLink", {{"address", "  ftp://e.lv/f "}}), "ftp://e.lv/f");
  // An in-app hash route is accepted unchanged.
  EXPECT_EQ(call("normalizeLink", {{"address", "#/all?note=n1"}}), "#/all?note=n1");
  // A javascript address and an empty one give null; a number instead of text is a parameter
  // error.
  EXPECT_TRUE(call("normalizeLink", {{"address", "javascript:alert(1)"}}).is_null());
  EXPECT_TRUE(call("normalizeLink", {{"address", ""}}).is_null());
  EXPECT_TRUE(call("normalizeLink", {{"address", 3}}).contains("error"));
}

TEST_F(BridgeEditorTest, MalformedRequestsAreRefusedWithoutWriting) {
  const std::string id = call("createNote", {{"fields", {{"title", "N"}}}})["id"];
  // Each request is missing a required part or has a wrong type.
  const json bad[] = {
      {{"id", id}, {"title", "x"}},                              // no base
      {{"id", id}, {"base", {{"title", "N"}}}, {"title", "x"}},  // base without content
      {{"id", id}, {"base", {{"title", "N"}, {"content", ""}}}, {"title", 5}},  // title not text
      {{"base", {{"title", "N"}, {"content", ""}}}, {"title", "x"}},            // no id
  };
  for (const json& params : bad) {
    SCOPED_TRACE(params.dump());
    EXPECT_EQ(call("saveNote", params), (json{{"error", "badParams"}}));
  }
  // The title is still "N", so none of the refused saves wrote anything.
  EXPECT_EQ(call("getNote", {{"id", id}})["title"], "N");
  // enter must be a boolean; the text "yes" is refused.
  EXPECT_TRUE(
      call("commitNoteTag", {{"id", id}, {"input", "x"}, {"enter", "yes"}}).contains("error"));
  // A negative word count is refused.
  EXPECT_TRUE(
      call("getNoteInfo", {{"id", id}, {"words", -1}, {"characters", 0}}).contains("error"));
  // The refused commitNoteTag created no tag.
  EXPECT_TRUE(call("getSidebar")["tags"]["items"].empty());
}

TEST_F(BridgeEditorTest, TagMethodsAnswerWhetherTheInputIsUsedUp) {
  const std::string id = call("createNote", {{"fields", {{"title", "N"}}}})["id"];
  // Input made only of a space and a comma names no tag, so nothing is committed.
  EXPECT_EQ(call("commitNoteTag", {{"id", id}, {"input", " ,"}, {"enter", false}})["committed"],
            false);
  // The trailing comma ends the name, so "Darbs" is committed as a new tag on the note.
  const json c = call("commitNoteTag", {{"id", id}, {"input", "Darbs,"}, {"enter", false}});
  EXPECT_EQ(c["committed"], true);
  ASSERT_EQ(c["note"]["tag_ids"].size(), 1u);
  const std::string tag = c["note"]["tag_ids"][0];
  EXPECT_EQ(call("getEditorNote", {{"id", id}})["tags"]["items"],
            (json::array({{{"id", tag}, {"name", "Darbs"}}})));
  // A tag already on the note is not suggested for it.
  EXPECT_TRUE(call("getTagSuggestions", {{"id", id}, {"input", "dar"}}).empty());
  EXPECT_EQ(call("removeNoteTag", {{"id", id}, {"tagId", tag}})["tag_ids"], json::array());
  // Once removed, the tag is suggested again, and the input "DAR" matches it regardless of case.
  EXPECT_EQ(call("getTagSuggestions", {{"id", id}, {"input", "DAR"}}),
            (json::array({{{"id", tag}, {"name", "Darbs"}}})));
}

}  // namespace
}  // namespace qm
