#include "app/page.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "app/bridge_registry.h"
#include "bridge/method_table.h"
#include "core/ids.h"
#include "reminders/reminder_times.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::TempDir;

// Pages of one device over the bridge, on virtual time.
class PageTest : public ::testing::Test {
 protected:
  PageTest() : scheduler(io), stores(io.get_executor(), dir.path()) {}

  std::unique_ptr<Page> page(std::vector<json>& events, const BridgeRegistry* registry = nullptr) {
    return std::make_unique<Page>(
        PageEnv{scheduler, stores, &locks, storage},
        [&events](const json& e) { events.push_back(e); },
        registry ? *registry : bridgeMethods({.checkAnswers = true, .testMethods = true}));
  }

  json call(Page& p, std::string method, json params = json::object()) {
    const json request = {{"id", ++nextId}, {"method", method}, {"params", params}};
    const std::string reply = testing::runTask(io, p.handle(request.dump()));
    json out = json::parse(reply);
    EXPECT_EQ(out["id"], nextId);
    return out;
  }

  // Until the pages' sessions have settled (store answers come from its thread).
  void settle(Page& p) {
    for (int i = 0; i < 1000 && call(p, "getSession")["result"]["screen"] == "loading"; ++i) {
      io.restart();
      io.run_one();
    }
    scheduler.runReady();
  }

  static std::size_t count(const std::vector<json>& events, std::string_view name) {
    return std::count_if(events.begin(), events.end(),
                         [&](const json& e) { return e["event"] == name; });
  }

  asio::io_context io;
  VirtualScheduler scheduler;
  TempDir dir;
  StoreCache stores;
  LockService locks;
  MemoryStorage storage;
  int nextId = 0;
};

TEST_F(PageTest, CreateNoteThenTheListShowsItWithOneChangedEvent) {
  std::vector<json> events;
  auto p = page(events);
  EXPECT_EQ(call(*p, "getNoteList", {{"route", {{"view", {{"kind", "all"}}}}}})["error"]["message"],
            "session not open");
  p->start();
  settle(*p);
  ASSERT_EQ(call(*p, "getSession")["result"]["screen"], "open");
  EXPECT_GE(count(events, "session"), 1u);

  events.clear();
  const json made = call(*p, "newNote",
                         {{"route", {{"view", {{"kind", "trash"}}}, {"noteId", nullptr}}},
                          {"options", {{"title", "Sveiki"}}}});
  ASSERT_TRUE(made.contains("result")) << made.dump();
  EXPECT_EQ(made["result"]["route"]["view"]["kind"], "all");
  EXPECT_EQ(made["result"]["fragment"],
            "#/all?note=" + made["result"]["note"]["id"].get<std::string>());
  scheduler.runReady();
  // The first note also made the default notebook: one burst, one event.
  EXPECT_EQ(count(events, "changed"), 1u);
  call(*p, "updateNote",
       {{"id", made["result"]["note"]["id"]}, {"changes", {{"is_shortcut", true}}}});
  scheduler.runReady();
  EXPECT_EQ(count(events, "changed"), 2u);

  const json list = call(*p, "getNoteList", {{"route", {{"view", {{"kind", "all"}}}}}});
  ASSERT_EQ(list["result"]["total"], 1);
  EXPECT_EQ(list["result"]["items"][0]["title"], "Sveiki");
  EXPECT_EQ(list["result"]["items"][0]["starred"], true);
  const json sidebar = call(*p, "getSidebar");
  EXPECT_EQ(sidebar["result"]["all"]["count"], 1);

  // A saved search shows in the sidebar and finds the note.
  const json all = {{"view", {{"kind", "all"}}}, {"noteId", nullptr}};
  auto saveSearch = [&](std::string name, std::string query) {
    return call(
        *p, "runAction",
        {{"action", "saveSearch"}, {"args", {{"query", query}}}, {"route", all}, {"answer", name}});
  };
  EXPECT_TRUE(saveSearch("  ", "x")["result"]["record"].is_null());
  const json saved = saveSearch(" Sveiki ", "sveiki");
  EXPECT_EQ(saved["result"]["record"]["name"], "Sveiki");
  const json withSearch =
      call(*p, "getSidebar",
           {{"route", {{"view", {{"kind", "search"}, {"query", "sveiki"}}}, {"noteId", nullptr}}}});
  ASSERT_EQ(withSearch["result"]["searches"]["items"].size(), 1u);
  EXPECT_EQ(withSearch["result"]["searches"]["items"][0]["active"], true);
  const json found =
      call(*p, "getNoteList", {{"route", {{"view", {{"kind", "search"}, {"query", "sveiki"}}}}}});
  EXPECT_EQ(found["result"]["total"], 1);
  EXPECT_EQ(found["result"]["items"][0]["titleMarks"], (json{0, 6}));

  // Preferences are the device's: the order survives a new page.
  call(*p, "setNoteSort", {{"key", "title_asc"}});
  EXPECT_EQ(storage.get("note-sort"), "title_asc");
  EXPECT_EQ(call(*p, "getPreferences")["result"]["noteSort"], "title_asc");
}

// Each burst says which parts it touched, and a view that sends the version it holds is told
// when nothing it shows has changed.
TEST_F(PageTest, ChangedEventsNameTheirPartsAndUnchangedAnswersAreShort) {
  std::vector<json> events;
  auto p = page(events);
  p->start();
  settle(*p);
  const json all = {{"view", {{"kind", "all"}}}, {"noteId", nullptr}};
  auto create = [&](std::string title) {
    const json made =
        call(*p, "createNote", {{"fields", {{"title", title}, {"content", "<p>teksts</p>"}}}});
    return made["result"]["id"].get<std::string>();
  };
  const std::string a = create("Pirmā");
  const std::string b = create("Otrā");
  scheduler.runReady();
  auto lastChange = [&] {
    scheduler.runReady();
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if ((*it)["event"] == "changed") return (*it)["data"];
    return json("none");
  };
  auto sidebar = [&](const json& have, const json& route) {
    return call(*p, "getSidebar", {{"route", route}, {"have", have}})["result"];
  };
  auto list = [&](const json& have) {
    return call(*p, "getNoteList",
                {{"route", all}, {"offset", 0}, {"limit", 10}, {"have", have}})["result"];
  };
  const json side1 = sidebar(nullptr, all);
  const json list1 = list(nullptr);
  ASSERT_TRUE(side1.contains("version")) << side1.dump();
  ASSERT_EQ(list1["total"], 2);
  const json same = {{"unchanged", true}, {"version", side1["version"]}};
  EXPECT_EQ(sidebar(side1["version"], all), same);
  EXPECT_EQ(list(list1["version"]), (json{{"unchanged", true}, {"version", list1["version"]}}));
  // Another route marks another entry: not the same answer.
  EXPECT_FALSE(sidebar(side1["version"], {{"view", {{"kind", "trash"}}}, {"noteId", nullptr}})
                   .contains("unchanged"));

  struct Step {
    const char* what;
    json params;  // for updateNote
    json expected;
  };
  const std::vector<Step> steps = {
      {"a body edit",
       {{"id", a}, {"changes", {{"content", "<p>cits</p>"}}}},
       {{"sidebar", false}, {"list", true}, {"notes", {a}}}},
      {"a star",
       {{"id", b}, {"changes", {{"is_shortcut", true}}}},
       {{"sidebar", true}, {"list", true}, {"notes", {b}}}},
      {"the same value again", {{"id", b}, {"changes", {{"is_shortcut", true}}}}, nullptr},
  };
  for (const Step& step : steps) {
    events.clear();
    call(*p, "updateNote", step.params);
    const json data = lastChange();
    if (step.expected.is_null()) {
      EXPECT_EQ(data, "none") << step.what;
      continue;
    }
    EXPECT_EQ(data, step.expected) << step.what;
  }
  // The body edit left the sidebar as it was until the star.
  const json side2 = sidebar(side1["version"], all);
  EXPECT_FALSE(side2.contains("unchanged"));
  EXPECT_EQ(side2["shortcuts"]["notes"][0]["id"], b);
  EXPECT_NE(list(list1["version"])["version"], list1["version"]);

  // A saved search is the sidebar's alone.
  events.clear();
  call(*p, "runAction",
       {{"action", "saveSearch"}, {"args", {{"query", "cits"}}}, {"route", all}, {"answer", "C"}});
  EXPECT_EQ(lastChange(), (json{{"sidebar", true}, {"list", false}, {"notes", json::array()}}));
}

TEST_F(PageTest, BadRequestsAnswerErrorsAndExceptionsAreCaught) {
  BridgeRegistry registry;
  registry.add("boom", BridgeRegistry::SyncHandler([](Page&, const json&) -> Result<json> {
                 throw std::logic_error("bug");
               }));
  registry.add("refuse", BridgeRegistry::SyncHandler(
                             [](Page&, const json&) -> Result<json> { return Error{"no"}; }));
  std::vector<json> events;
  auto p = page(events, &registry);
  EXPECT_EQ(call(*p, "boom")["error"],
            (json{{"code", "internal"}, {"message", "internal error in boom"}}));
  EXPECT_EQ(call(*p, "refuse")["error"], (json{{"code", "failed"}, {"message", "no"}}));
  EXPECT_EQ(call(*p, "nope")["error"]["code"], "unknownMethod");
  const json garbled = json::parse(testing::runTask(io, p->handle("{nope")));
  EXPECT_EQ(garbled["error"], (json{{"code", "badRequest"}, {"message", "malformed JSON"}}));

  // The standard table checks params.
  auto q = page(events);
  EXPECT_EQ(call(*q, "resolveRoute", {{"fragment", 5}})["error"]["code"], "badParams");
  EXPECT_EQ(call(*q, "resolveRoute", {{"fragment", "#/tag/x?note=n"}})["result"]["route"],
            (json{{"view", {{"kind", "tag"}, {"id", "x"}}}, {"noteId", "n"}}));
  EXPECT_EQ(call(*q, "storageSet", {{"key", "../x"}, {"value", "v"}})["error"]["message"],
            "invalid key");
}

// One request answers what navigation needs: the route, its address and whether it lists notes,
// the same whether the route was built or read from the address. Needs no session.
TEST_F(PageTest, ResolveRouteReadsOrBuildsInOneRequest) {
  std::vector<json> events;
  auto p = page(events);
  const json tagRoute = {{"view", {{"kind", "tag"}, {"id", "x"}}}, {"noteId", "n"}};
  const json searchRoute = {{"view", {{"kind", "search"}, {"query", "a & b"}}},
                            {"noteId", nullptr}};
  const json tagsRoute = {{"view", {{"kind", "tags"}}}, {"noteId", nullptr}};
  struct Case {
    json params, route;
    const char* fragment;
    bool noteView;
  };
  const Case cases[] = {
      {{{"fragment", "#/tag/x?note=n"}}, tagRoute, "#/tag/x?note=n", true},
      {{{"fragment", "tag/x?note=n"}}, tagRoute, "#/tag/x?note=n", true},
      {{{"route", tagRoute}}, tagRoute, "#/tag/x?note=n", true},
      {{{"route", searchRoute}}, searchRoute, "#/search?q=a+%26+b", true},
      {{{"fragment", "#/search?q=a+%26+b"}}, searchRoute, "#/search?q=a+%26+b", true},
      {{{"route", tagsRoute}}, tagsRoute, "#/tags", false},
      {{{"fragment", "#/tags"}}, tagsRoute, "#/tags", false},
  };
  for (const Case& c : cases) {
    const json got = call(*p, "resolveRoute", c.params);
    ASSERT_TRUE(got.contains("result")) << c.params.dump() << " " << got.dump();
    EXPECT_EQ(got["result"]["route"], c.route) << c.params.dump();
    EXPECT_EQ(got["result"]["fragment"], c.fragment) << c.params.dump();
    EXPECT_EQ(got["result"]["isNoteView"], c.noteView) << c.params.dump();
  }
  // Both or neither is well-formed but not an answerable request.
  for (const json& both : {json::object(), json{{"fragment", "#/all"}, {"route", tagRoute}}})
    EXPECT_EQ(call(*p, "resolveRoute", both)["error"]["code"], "failed") << both.dump();
  EXPECT_EQ(
      call(*p, "resolveRoute", {{"route", {{"view", {{"kind", "nowhere"}}}}}})["error"]["code"],
      "badParams");
}

TEST_F(PageTest, SecondTabIsElsewhereAndUseHereMovesTheSession) {
  std::vector<json> eventsA, eventsB;
  auto a = page(eventsA);
  auto b = page(eventsB);
  a->start();
  settle(*a);
  b->start();
  settle(*b);
  const json elsewhere = call(*b, "getSession")["result"];
  EXPECT_EQ(elsewhere["screen"], "elsewhere");

  // "Lietot šeit": the holder is asked to save first and keeps its session until it has; what
  // it saves then is there for the new holder.
  eventsA.clear();
  EXPECT_EQ(call(*b, "useHere")["result"]["screen"], "loading");
  ASSERT_EQ(count(eventsA, "flushRequest"), 1u);
  const json last = call(*a, "createNote", {{"fields", {{"title", "pēdējais vārds"}}}});
  ASSERT_TRUE(last.contains("result")) << last.dump();
  EXPECT_EQ(call(*b, "getSession")["result"]["screen"], "loading");
  call(*a, "handOverReady");
  settle(*b);
  EXPECT_EQ(call(*b, "getSession")["result"]["screen"], "open");
  EXPECT_EQ(eventsA.back()["event"], "session");
  EXPECT_EQ(eventsA.back()["data"]["screen"], "elsewhere");
  EXPECT_EQ(call(*a, "getSidebar")["error"]["message"], "session not open");
  const json list = call(*b, "getNoteList", {{"route", {{"view", {{"kind", "all"}}}}}})["result"];
  EXPECT_NE(list.dump().find("pēdējais vārds"), std::string::npos);

  // A holder that never answers is passed over after the hand-over time.
  eventsA.clear();
  call(*a, "useHere");
  EXPECT_EQ(call(*a, "getSession")["result"]["screen"], "loading");
  scheduler.advance(TabLockGate::HAND_OVER_TIMEOUT);
  settle(*a);
  EXPECT_EQ(call(*a, "getSession")["result"]["screen"], "open");
  EXPECT_EQ(call(*b, "getSession")["result"]["screen"], "elsewhere");
  b->start();

  // Closing the tab that holds the lock lets the other take it again.
  b.reset();
  call(*a, "useHere");
  settle(*a);
  EXPECT_EQ(call(*a, "getSession")["result"]["screen"], "open");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

TEST_F(PageTest, NotebooksAndTagsAreMadeByName) {
  std::vector<json> events;
  auto p = page(events);
  p->start();
  settle(*p);
  const json nb = call(*p, "createNotebook", {{"name", "  Darbs "}, {"stack", "Birojs"}})["result"];
  EXPECT_EQ(nb["name"], "Darbs");
  EXPECT_EQ(nb["stack"], "Birojs");
  EXPECT_FALSE(nb.contains("_dirty"));
  EXPECT_EQ(call(*p, "createNotebook", {{"name", "x"}, {"stack", 5}})["error"]["code"],
            "badParams");
  // Tags are made by the "new tag" action; a name that exists is refused, not made twice.
  auto createTag = [&](std::string name) {
    return call(*p, "runAction",
                {{"action", "createTag"},
                 {"route", {{"view", {{"kind", "tags"}}}, {"noteId", nullptr}}},
                 {"answer", name}})["result"];
  };
  EXPECT_EQ(createTag("skola")["record"]["name"], "skola");
  const json again = createTag(" SKOLA ");
  EXPECT_TRUE(again["record"].is_null());
  EXPECT_EQ(again["toast"]["message"], "Birka „SKOLA” jau eksistē");
  const json sidebar = call(*p, "getSidebar")["result"];
  EXPECT_NE(sidebar.dump().find("Birojs"), std::string::npos);
  EXPECT_NE(sidebar.dump().find("skola"), std::string::npos);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// A reloaded or reconnected view of the same browser finds the notes open for it at once: the
// page it replaces lets its lock go when it leaves, and the Repository (with everything written
// through the old page) is the same one.
TEST_F(PageTest, APageThatLeavesFreesItsLockAtOnceAndTheNextPageContinues) {
  std::vector<json> eventsA, eventsB;
  auto a = page(eventsA);
  a->start();
  settle(*a);
  const json made = call(*a, "createNote", {{"fields", {{"title", "pirms pārlādes"}}}});
  ASSERT_TRUE(made.contains("result"));
  bool left = false;
  asio::co_spawn(io, a->leave(), [&](std::exception_ptr) { left = true; });
  io.restart();
  io.poll_one();  // it has begun leaving; its write may still be on its way to the disk
  auto b = page(eventsB);
  b->start();
  settle(*b);
  EXPECT_EQ(call(*b, "getSession")["result"]["screen"], "open");
  const json list = call(*b, "getNoteList", {{"route", {{"view", {{"kind", "all"}}}}}})["result"];
  EXPECT_NE(list.dump().find("pirms pārlādes"), std::string::npos);
  testing::runTask(io, b->flush());
  EXPECT_TRUE(left);
  // Requests of the page that left end with an error instead of waiting for a session.
  EXPECT_TRUE(call(*a, "getSidebar").contains("error"));
}

// The folded search texts belong to the library, not to a page: a library loaded from disk has
// them folded on a worker before the first search, a reloaded page finds them ready, and an edit
// made on any page is searched by its new text.
TEST_F(PageTest, SearchTextsAreFoldedOncePerLibraryAndFollowEdits) {
  auto search = [&](Page& p, std::string words) {
    const json list =
        call(p, "getNoteList", {{"route", {{"view", {{"kind", "search"}, {"query", words}}}}}});
    std::vector<std::string> titles;
    for (const json& card : list["result"]["items"]) titles.push_back(card["title"]);
    std::sort(titles.begin(), titles.end());
    return titles;
  };
  using Titles = std::vector<std::string>;
  {
    // An earlier run of the process left a library on disk.
    StoreCache earlier(io.get_executor(), dir.path());
    std::vector<json> events;
    Page p(
        PageEnv{scheduler, earlier, &locks, storage}, [&](const json& e) { events.push_back(e); },
        bridgeMethods({.checkAnswers = true, .testMethods = true}));
    p.start();
    settle(p);
    for (const char* title : {"Ābolu pīrāgs", "Plūmju ievārījums", "Ābolu sula"})
      ASSERT_TRUE(call(p, "createNote", {{"fields", {{"title", title}}}}).contains("result"));
    testing::runTask(io, p.leave());
  }

  std::vector<json> eventsA, eventsB;
  auto a = page(eventsA);
  a->start();
  settle(*a);
  const std::shared_ptr<LibraryCaches> caches = LibraryCaches::of(*a->repository());
  for (int i = 0; i < 2000 && !caches->warm(); ++i) {
    io.restart();
    io.run_one_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(caches->warm());
  const SearchTextCache& cache = caches->search();
  EXPECT_EQ(search(*a, "abolu"), (Titles{"Ābolu pīrāgs", "Ābolu sula"}));
  EXPECT_EQ(cache.builds(), 0u);  // nothing left to fold at the first search

  // An edit: only that note is folded again, and found by its new title alone.
  const std::string id =
      call(*a, "createNote", {{"fields", {{"title", "Ābolu kūka"}}}})["result"]["id"];
  EXPECT_EQ(search(*a, "kuka"), Titles{"Ābolu kūka"});
  ASSERT_TRUE(call(*a, "updateNote", {{"id", id}, {"changes", {{"title", "Bumbieru kūka"}}}})
                  .contains("result"));
  EXPECT_EQ(search(*a, "abolu"), (Titles{"Ābolu pīrāgs", "Ābolu sula"}));
  EXPECT_EQ(search(*a, "bumbieru"), Titles{"Bumbieru kūka"});
  EXPECT_EQ(cache.builds(), 2u);

  // The page is reloaded: the next one searches with the same texts.
  testing::runTask(io, a->leave());
  auto b = page(eventsB);
  b->start();
  settle(*b);
  EXPECT_EQ(&LibraryCaches::of(*b->repository())->search(), &cache);
  EXPECT_EQ(search(*b, "kuka"), Titles{"Bumbieru kūka"});
  EXPECT_EQ(search(*b, "ievarijums"), Titles{"Plūmju ievārījums"});
  EXPECT_EQ(cache.builds(), 2u);
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Rows that could not be read reach the page as a notice with its button.
TEST_F(PageTest, UnreadableRowsAreToldInTheSession) {
  {
    std::vector<json> events;
    auto first = page(events);
    first->start();
    settle(*first);
    call(*first, "createNote", {{"fields", {{"title", "a"}}}});
    call(*first, "createNote", {{"fields", {{"title", "b"}}}});
    testing::runTask(io, first->leave());
  }
  StoreCache fresh(io.get_executor(), dir.path());
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() / "quillmark-local.sqlite").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db,
                     "UPDATE notes SET data = x'ff00' WHERE rowid = (SELECT min(rowid) FROM notes)",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
  }
  std::vector<json> events;
  auto p = std::make_unique<Page>(
      PageEnv{scheduler, fresh, &locks, storage}, [&events](const json& e) { events.push_back(e); },
      bridgeMethods({.checkAnswers = true}));
  p->start();
  settle(*p);
  const json session = call(*p, "getSession")["result"];
  ASSERT_EQ(session["screen"], "open");
  EXPECT_EQ(session["notice"]["text"],
            "1 ierakstu neizdevās nolasīt; pārējās piezīmes ir atvērtas.");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

std::vector<json> ofKind(const std::vector<json>& events, std::string_view name) {
  std::vector<json> out;
  for (const json& e : events) {
    if (e["event"] == name) out.push_back(e["data"]);
  }
  return out;
}

// The notifier lives with the page that holds the device's session; the announced set is the
// device's, so a page that takes the session over does not announce the same reminder again.
TEST_F(PageTest, DueRemindersAreAnnouncedOncePerDeviceByThePageHoldingTheSession) {
  std::vector<json> eventsA, eventsB;
  auto a = page(eventsA);
  auto b = page(eventsB);
  a->start();
  settle(*a);
  b->start();
  settle(*b);
  ASSERT_EQ(call(*b, "getSession")["result"]["screen"], "elsewhere");

  const json note = call(*a, "createNote", {{"fields", {{"title", "Zvanīt Annai"}}}})["result"];
  const std::string id = note["id"];
  const json dialog = call(*a, "getReminderDialog", {{"id", id}})["result"];
  ASSERT_TRUE(dialog["remove"].is_null());
  // An hour from now, by the dialog's first value: not due yet.
  const json saved =
      call(*a, "setReminderFromField", {{"id", id}, {"value", dialog["value"]}})["result"];
  ASSERT_TRUE(saved["saved"]) << saved.dump();
  const std::string in1h = saved["note"]["reminder_at"];
  scheduler.advance(REMINDER_CHECK_PERIOD);
  EXPECT_TRUE(ofKind(eventsA, "reminderDue").empty());

  // Moved to a minute ago through the field: due at the next check.
  const TimePoint past = scheduler.now() - std::chrono::minutes(1);
  const std::string field = reminderFieldValue(formatIso(past), past, a->zone());
  ASSERT_TRUE(call(*a, "setReminderFromField", {{"id", id}, {"value", field}})["result"]["saved"]);
  scheduler.advance(REMINDER_CHECK_PERIOD);
  auto due = ofKind(eventsA, "reminderDue");
  ASSERT_EQ(due.size(), 1u);
  const std::string at = call(*a, "getNote", {{"id", id}})["result"]["reminder_at"];
  EXPECT_NE(at, in1h);
  EXPECT_EQ(due[0]["noteId"], id);
  EXPECT_EQ(due[0]["key"], id + "@" + at);
  EXPECT_EQ(due[0]["route"], "#/reminders?note=" + id);
  EXPECT_EQ(due[0]["toast"]["message"], "Atgādinājums: Zvanīt Annai");
  EXPECT_EQ(due[0]["toast"]["action"], "Atvērt");
  EXPECT_EQ(due[0]["notification"], json({{"title", "Quillmark — atgādinājums"},
                                          {"body", "Zvanīt Annai"},
                                          {"tag", due[0]["key"]}}));
  scheduler.advance(REMINDER_CHECK_PERIOD * 3);
  EXPECT_EQ(ofKind(eventsA, "reminderDue").size(), 1u);
  EXPECT_TRUE(ofKind(eventsB, "reminderDue").empty());

  // The other page takes the session over: its notifier starts and finds it announced.
  call(*b, "useHere");
  call(*a, "handOverReady");
  settle(*b);
  ASSERT_EQ(call(*b, "getSession")["result"]["screen"], "open");
  scheduler.advance(REMINDER_CHECK_PERIOD * 2);
  EXPECT_TRUE(ofKind(eventsB, "reminderDue").empty());

  // An empty or malformed field changes nothing; a quick button's moment is taken as it is and
  // clears the done mark.
  call(*b, "toggleReminderDone", {{"id", id}});
  for (const char* bad : {"", "rīt", "2026-02-30T10:00"}) {
    const json answer = call(*b, "setReminderFromField", {{"id", id}, {"value", bad}})["result"];
    EXPECT_FALSE(answer["saved"]) << bad;
    EXPECT_TRUE(answer["note"].is_null()) << bad;
  }
  EXPECT_EQ(call(*b, "getNote", {{"id", id}})["result"]["reminder_at"], at);
  const json quick = call(*b, "getReminderDialog", {{"id", id}})["result"];
  EXPECT_EQ(quick["remove"], "Noņemt");
  const json set = call(*b, "setReminder", {{"id", id}, {"at", quick["quick"][1]["at"]}})["result"];
  EXPECT_EQ(set["reminder_at"], quick["quick"][1]["at"]);
  EXPECT_TRUE(set["reminder_done_at"].is_null());
  EXPECT_EQ(call(*b, "setReminder", {{"id", id}, {"at", "rīt"}})["error"]["code"], "failed");
  EXPECT_TRUE(call(*b, "getReminderDialog", {{"id", "nav"}})["result"].is_null());
}

}  // namespace
}  // namespace qm
