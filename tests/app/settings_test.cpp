// The settings view's model, the appearance choice, and the clipper's methods on a real page.
#include <gtest/gtest.h>

#include "app/bridge_registry.h"
#include "app/page.h"
#include "app/preferences.h"
#include "app/settings_view.h"
#include "app_fixture.h"
#include "bridge/method_table.h"
#include "sync/sync_engine.h"

namespace qm {
namespace {

using nlohmann::json;
using sync::SyncStatus;

// settingsSyncText turns each engine status into one line of text. An idle time is shown as local
// time in the given zone, so 07:07 UTC reads as 9:07 in Riga. A null status, standing for no
// engine, reads the same as offline-only.
TEST(SettingsSync, StateTextByTheEnginesStatus) {
  const TimeZone riga = TimeZone::named("Europe/Riga");
  const SyncStatus idleAt = SyncStatus::idle("2025-03-05T07:07:00.000Z");
  const SyncStatus idle = SyncStatus::idle(std::nullopt);
  const SyncStatus syncing = SyncStatus::syncing();
  const SyncStatus offline = SyncStatus::offline("2025-03-05T07:07:00.000Z");
  const SyncStatus error = SyncStatus::error("savienojums pārtrūka");
  const SyncStatus offlineOnly = SyncStatus::offlineOnly();
  // Holds a pointer rather than a value so the null case can stand for a missing engine.
  struct Case {
    const SyncStatus* status;
    std::string text;
  };
  const Case cases[] = {
      {&idleAt, "Pēdējā sinhronizācija: 5. marts 2025, 9:07"},
      {&idle, "Sinhronizēts"},
      {&syncing, "Sinhronizē…"},
      {&offline, "Bezsaistē"},
      {&error, "Kļūda: savienojums pārtrūka"},
      {&offlineOnly, "Izslēgta"},
      {nullptr, "Izslēgta"},  // no engine
  };
  for (const Case& c : cases) EXPECT_EQ(settingsSyncText(c.status, riga), c.text) << c.text;
}

// Builds the settings model from the library fixture's current snapshot with in-memory
// preferences. Each test starts from default preferences and can change them between calls.
class SettingsModelTest : public testing::LibraryTest {
 protected:
  json model(SettingsInput input = {}) {
    return settingsModel(*repo->getSnapshot(), prefs, input, TimeZone::named("Europe/Riga"));
  }
  MemoryStorage storage;
  Preferences prefs{storage};
};

TEST_F(SettingsModelTest, SectionsWithTheirTexts) {
  // With an http origin the clipper section offers a javascript: bookmark. With no email the
  // account shows the local-mode text and the sync button is disabled.
  const json local = model({.origin = "http://127.0.0.1:8080"});
  EXPECT_EQ(local["title"], "Iestatījumi");
  EXPECT_EQ(local["account"]["heading"], "Konts");
  EXPECT_TRUE(local["account"]["email"].is_null());
  EXPECT_EQ(local["account"]["localText"],
            "Lokālais režīms: piezīmes glabājas tikai šajā pārlūkā.");
  EXPECT_EQ(local["sync"]["heading"], "Sinhronizācija");
  EXPECT_EQ(local["sync"]["text"], "Izslēgta");
  EXPECT_EQ(local["sync"]["button"], "Sinhronizēt tagad");
  EXPECT_FALSE(local["sync"]["enabled"]);
  EXPECT_EQ(local["appearance"]["heading"], "Izskats");
  EXPECT_EQ(local["clipper"]["heading"], "Saglabāt no pārlūka");
  EXPECT_EQ(local["clipper"]["button"], "+ Quillmark");
  EXPECT_EQ(local["clipper"]["dragHint"], "Pārvelc pogu uz grāmatzīmju joslu");
  EXPECT_TRUE(local["clipper"]["href"].get<std::string>().starts_with("javascript:"));
  // No usable origin, no bookmark.
  EXPECT_TRUE(model({.origin = "quillmark-app://app"})["clipper"].is_null());

  const SyncStatus idle = SyncStatus::idle(std::nullopt);
  // A signed-in email with an idle status swaps the local-mode text for the sign-out entry and
  // enables the sync button.
  const json signedIn = model({.email = std::string("ilze@example.lv"), .sync = &idle});
  EXPECT_EQ(signedIn["account"]["email"], "ilze@example.lv");
  EXPECT_TRUE(signedIn["account"]["localText"].is_null());
  EXPECT_EQ(signedIn["account"]["signOut"], "Izrakstīties");
  EXPECT_EQ(signedIn["sync"]["text"], "Sinhronizēts");
  EXPECT_TRUE(signedIn["sync"]["enabled"]);

  // Collects the key labels in list order, so the test fixes both which shortcuts are shown and
  // their order.
  json keys = json::array();
  for (const json& item : local["shortcuts"]["items"]) keys.push_back(item["keys"]);
  EXPECT_EQ(local["shortcuts"]["heading"], "Īsinājumtaustiņi");
  EXPECT_EQ(keys, json({"⌘ N", "⌘ K", "⌘ ⇧ F", "⌘ B / I / U", "⌘ ⇧ 9", "⌘ ⇧ 8", "⌘ ⌥ 1–3", "↑ / ↓",
                        "⌘ ⌫"}));
  EXPECT_EQ(local["shortcuts"]["items"][3]["description"], "Treknraksts / slīpraksts / pasvītrot");
  EXPECT_EQ(local["shortcuts"]["items"][8]["description"], "Pārvietot piezīmi uz atkritni");
}

// The counts line reads the snapshot's notes, trashed ones included, plus notebooks, tags and
// attachments. The fixture's 8 notes plus the trashed template give 9, while the fixture's live
// template is not counted.
TEST_F(SettingsModelTest, CountsLineCountsTheSnapshotsNotesTrashIncludedTemplatesNot) {
  // The library: 8 live notes, one of them trashed, one template outside the trash; 3 notebooks
  // and 2 tags. A trashed template counts among the notes, as the snapshot lists it.
  const std::string trashedTemplate =
      id(repo->createNote({{field::title, "Vecā veidne"}, {field::is_template, true}}));
  // Trashing puts the new template among the notes the snapshot lists, which is why it is counted.
  repo->trashNote(trashedTemplate);
  // The attachment is added through a task run to completion; runReady then runs the scheduler's
  // pending work so the snapshot read next includes it.
  ASSERT_TRUE(
      testing::runTask(io, repo->addAttachment(a, {"a.png", "image/png", 1, "x"}, std::nullopt)));
  scheduler.runReady();
  EXPECT_EQ(model()["sync"]["counts"], "9 piezīmes · 3 piezīmju grāmatas · 2 birkas · 1 pielikumi");
}

// Exactly the stored theme is marked active. A stored value that is not a known theme makes system
// the active choice rather than leaving none active.
TEST_F(SettingsModelTest, AppearanceChoicesShowTheStoredOneAsActive) {
  // Rebuilds the model on each call so it reads the preferences as they are at that moment.
  auto active = [&] {
    std::vector<std::string> out;
    const json m = model();
    for (const json& c : m["appearance"]["choices"]) {
      if (c["active"]) out.push_back(c["theme"]);
    }
    return out;
  };
  json labels = json::array();
  const json m = model();
  for (const json& c : m["appearance"]["choices"]) labels.push_back(c["label"]);
  EXPECT_EQ(labels, json({"Sistēmas", "Gaišā", "Tumšā"}));
  EXPECT_EQ(active(), std::vector<std::string>{"system"});
  prefs.setTheme(Theme::Dark);
  EXPECT_EQ(active(), std::vector<std::string>{"dark"});
  // Another value in the storage is the system's choice.
  ASSERT_TRUE(storage.set("theme", "sepia"));
  EXPECT_EQ(active(), std::vector<std::string>{"system"});
}

// Storage that refuses every write.
class ReadOnlyStorage final : public KeyValueStorage {
 public:
  // get always answers light, so any new Preferences over this storage starts from the light
  // theme.
  std::optional<std::string> get(std::string_view) const override { return "light"; }
  Status set(std::string_view, std::string) override { return Error{"disk full", "io"}; }
  Status remove(std::string_view) override { return Error{"disk full", "io"}; }
};

// When the storage refuses the write, setTheme still keeps the new theme in this Preferences
// object. A new object reads the storage again and sees light.
TEST(Preferences, AThemeTheStorageRefusesHoldsUntilTheInterfaceRestarts) {
  ReadOnlyStorage storage;
  Preferences prefs(storage);
  EXPECT_EQ(prefs.theme(), Theme::Light);
  prefs.setTheme(Theme::Dark);
  EXPECT_EQ(prefs.theme(), Theme::Dark);
  EXPECT_EQ(Preferences(storage).theme(), Theme::Light);  // a restart reads the storage again
}

// The clipper's methods over the bridge, on a page with an open local session.
class ClipBridgeTest : public ::testing::Test {
 protected:
  // Members are initialized in declaration order, so io and dir already exist when the scheduler
  // and store cache that take them are built.
  ClipBridgeTest() : scheduler(io), stores(io.get_executor(), dir.path()) {}

  // Starts a page with answer checking and test methods on, then runs the io context one handler
  // at a time until the session leaves the loading screen. The loop stops after 1000 steps, so a
  // start that never finishes fails the assert instead of hanging.
  void SetUp() override {
    p = std::make_unique<Page>(
        PageEnv{scheduler, stores, &locks, storage}, [](const json&) {},
        bridgeMethods({.checkAnswers = true, .testMethods = true}));
    p->start();
    for (int i = 0; i < 1000 && call("getSession")["screen"] == "loading"; ++i) {
      // restart is needed because run_one leaves the context stopped once it runs out of work.
      io.restart();
      io.run_one();
    }
    scheduler.runReady();
    ASSERT_EQ(call("getSession")["screen"], "open");
  }

  // Sends one request through the page's handler and returns its result. On failure it returns an
  // object holding only the error code, so a test can tell a failure from a null result.
  json call(std::string method, json params = json::object()) {
    const json request = {{"id", 1}, {"method", method}, {"params", params}};
    json out = json::parse(testing::runTask(io, p->handle(request.dump())));
    return out.contains("error") ? json{{"error", out["error"]["code"]}} : out["result"];
  }

  // The all-notes view with no open note, in the bridge's JSON shape.
  const json allNotes = {{"view", {{"kind", "all"}}}, {"noteId", nullptr}};
  asio::io_context io;
  VirtualScheduler scheduler;
  testing::TempDir dir;
  StoreCache stores;
  LockService locks;
  MemoryStorage storage;
  std::unique_ptr<Page> p;
};

// A clip address is captured and its fragment replaced by the all-notes one. The stored clip
// becomes a confirmation question and only then a note, which keeps the page address as its
// source.
TEST_F(ClipBridgeTest, AClipAddressBecomesANoteWithItsSourceAfterTheQuestion) {
  // A fragment that is not a clip address gives null.
  EXPECT_TRUE(call("captureClip", {{"fragment", "#/all"}}).is_null());
  const json captured =
      call("captureClip",
           {{"fragment",
             "#/clip?u=https%3A%2F%2Flapa.lv%2Fa%3Fb%3D1%26c%3D2&t=Raksts&s=a%20%3C%20b%0Ac"}});
  ASSERT_TRUE(captured["clip"].is_object()) << captured;
  EXPECT_EQ(captured["fragment"], "#/all");

  const json question = call("askClip", {{"stored", captured["clip"].dump()}});
  EXPECT_EQ(question["title"], "Saglabāt lapu piezīmēs?");
  EXPECT_EQ(question["message"], "Raksts\nhttps://lapa.lv/a?b=1&c=2");
  // Stored text that is not valid JSON gives no question.
  EXPECT_TRUE(call("askClip", {{"stored", "{nav json"}}).is_null());

  const json saved = call("saveClip", {{"route", allNotes}, {"clip", question["clip"]}});
  EXPECT_EQ(saved["toast"], "Lapa saglabāta piezīmēs");
  EXPECT_EQ(saved["route"]["noteId"], saved["note"]["id"]);
  const json note = call("getNote", {{"id", saved["note"]["id"]}});
  EXPECT_EQ(note["title"], "Raksts");
  EXPECT_EQ(note["source_url"], "https://lapa.lv/a?b=1&c=2");
  const std::string content = note["content"];
  // In the content, the URL's '&' is HTML-escaped inside the href, and the text's '<' is escaped
  // with its newline written as <br>.
  EXPECT_NE(content.find("href=\"https://lapa.lv/a?b=1&amp;c=2\""), std::string::npos) << content;
  EXPECT_NE(content.find("a &lt; b<br>c"), std::string::npos) << content;
}

// saveClip answers null for the javascript:, data: and empty URLs here, and the note total stays
// the same afterwards.
TEST_F(ClipBridgeTest, AClipThatIsNotAWebPageMakesNoNote) {
  const json before = call("getNoteList", {{"route", allNotes}});
  for (const char* url : {"javascript:alert(document.cookie)", "data:text/html,<b>x</b>", ""}) {
    EXPECT_TRUE(call("saveClip",
                     {{"route", allNotes}, {"clip", {{"url", url}, {"title", "x"}, {"text", "y"}}}})
                    .is_null())
        << url;
  }
  EXPECT_EQ(call("getNoteList", {{"route", allNotes}})["total"], before["total"]);
  // A title too long for a clip is cut again when it comes back.
  const json saved =
      call("saveClip",
           {{"route", allNotes},
            {"clip", {{"url", "https://a.lv"}, {"title", std::string(500, 't')}, {"text", ""}}}});
  // The 500-character title comes back cut to 300 characters.
  EXPECT_EQ(saved["note"]["title"], std::string(300, 't'));
}

}  // namespace
}  // namespace qm
