// A page of a device with a backend: signing in opens the notes with a running sync engine
// whose status reaches the sidebar, two devices of one account stay in step through the change
// feed, and signing out stops the engine and deletes the device's copy.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/page.h"
#include "backend/database.h"
#include "bridge/method_table.h"
#include "core/local_store.h"
#include "crypto_util.h"
#include "support/core_fixture.h"
#include "sync/client/live_backend.h"
#include "sync/net_test_support.h"

namespace qm {
namespace {

using nlohmann::json;
using qm::testing::await;
using qm::testing::LiveBackend;
using qm::testing::runUntil;

constexpr const char* kPassword = "Zimulis-48-Kalns";

class PageSyncTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend = new LiveBackend([](backend::BackendConfig& c) { c.autoconfirm = true; });
  }
  static void TearDownTestSuite() {
    delete backend;
    backend = nullptr;
  }
  void SetUp() override { backend->restart(); }

  // One browser: its storage, databases, locks and backend client, and one page of it.
  struct Device {
    Device(PageSyncTest& t, const std::filesystem::path& dir)
        : stores(t.io.get_executor(), dir),
          client(std::make_shared<sync::BackendClient>(
              t.scheduler, &storage,
              sync::BackendSettings{backend->url(), backend->anonKey(), ""})) {}
    ~Device() {
      // The page first (its session lets go of the engine and the client's listeners).
      page.reset();
    }
    void open(PageSyncTest& t) {
      page = std::make_unique<Page>(
          PageEnv{.scheduler = t.scheduler,
                  .stores = stores,
                  .locks = &locks,
                  .storage = storage,
                  .ocrEngines = nullptr,
                  .backend = client},
          [this](const json& e) { events.push_back(e); },
          bridgeMethods({.checkAnswers = true, .testMethods = true}));
    }
    std::size_t sidebarChanges() const {
      return std::count_if(events.begin(), events.end(), [](const json& e) {
        return e["event"] == "changed" && e["data"].is_object() && e["data"]["sidebar"] == true;
      });
    }

    MemoryStorage storage;
    StoreCache stores;
    LockService locks;
    std::shared_ptr<sync::BackendClient> client;
    std::vector<json> events;
    std::unique_ptr<Page> page;
  };

  json call(Device& d, std::string method, json params = json::object()) {
    const json request = {{"id", ++nextId}, {"method", method}, {"params", params}};
    auto reply = await(io, d.page->handle(request.dump()));
    if (!reply) return json();
    json out = json::parse(*reply);
    EXPECT_FALSE(out.contains("error")) << method << ": " << out.dump();
    return out["result"];
  }

  std::string screen(Device& d) { return call(d, "getSession")["screen"]; }
  json status(Device& d) { return call(d, "getSidebar")["account"]["status"]; }
  bool screenIs(Device& d, const char* s) {
    return runUntil(io, [&] { return screen(d) == s; });
  }

  std::vector<std::string> titles(Device& d) {
    std::vector<std::string> out;
    const json list = call(d, "getNoteList",
                           {{"route", {{"view", {{"kind", "all"}}}, {"noteId", nullptr}}},
                            {"offset", 0},
                            {"limit", 100}});
    for (const auto& card : list["items"]) out.push_back(card["title"]);
    return out;
  }

  asio::io_context io;
  LoopScheduler scheduler{io};
  testing::TempDir dir;
  int nextId = 0;
  static inline LiveBackend* backend = nullptr;
};

TEST_F(PageSyncTest, TheEngineRunsOnlyWhileSignedInAndItsStatusReachesTheSidebar) {
  Device a(*this, dir.path() / "a");
  a.open(*this);
  ASSERT_TRUE(screenIs(a, "signIn"));
  EXPECT_EQ(a.page->syncEngine(), nullptr);
  EXPECT_EQ(a.client->joinedFeeds(), 0);

  const std::string email = "p" + backend::randomHex(6) + "@example.test";
  json up = call(a, "signUp",
                 {{"email", " " + email + " "},
                  {"emailRepeat", email},
                  {"password", kPassword},
                  {"passwordRepeat", kPassword},
                  {"redirectTo", "http://127.0.0.1"}});
  EXPECT_TRUE(up["message"].is_null()) << up.dump();
  ASSERT_TRUE(screenIs(a, "open"));
  auto engine = a.page->syncEngine();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->userId(), a.page->gate().user()->id);
  ASSERT_TRUE(runUntil(io, [&] { return a.client->joinedFeeds() == 1; }));

  // The first run ends idle with a time; every status change asked the sidebar to redraw.
  ASSERT_TRUE(runUntil(io, [&] { return status(a)["state"] == "idle"; }));
  const json line = status(a);
  EXPECT_EQ(line["text"].get<std::string>().rfind("Sinhronizēts", 0), 0u) << line.dump();
  EXPECT_GE(a.sidebarChanges(), 2u);  // syncing, then idle
  json menu = call(a, "getSidebar")["account"]["menu"];
  EXPECT_EQ(menu[0]["id"], "sync");
  EXPECT_EQ(menu[0]["enabled"], true);
  EXPECT_EQ(menu.back()["id"], "signOut");

  // Offline: the line says so at once, and nothing runs until the network is back.
  call(a, "setNetworkState", {{"online", false}});
  EXPECT_EQ(status(a)["state"], "offline");
  EXPECT_EQ(status(a)["text"], "Bezsaistē — izmaiņas saglabātas ierīcē");
  call(a, "createNote", {{"fields", {{"title", "Written offline"}}}});
  call(a, "syncNow");
  EXPECT_GE(call(a, "prepareSignOut")["count"].get<int>(), 1);
  call(a, "setNetworkState", {{"online", true}});
  ASSERT_TRUE(runUntil(io, [&] { return call(a, "prepareSignOut")["count"] == 0; }));

  // Signing out: the engine stops and leaves the feed, and this device's copy is gone.
  const std::string userId = a.page->gate().user()->id;
  const auto file = dir.path() / "a" / (LocalStore::databaseName(userId) + ".sqlite");
  EXPECT_TRUE(std::filesystem::exists(file));
  call(a, "signOut");
  EXPECT_EQ(screen(a), "signIn");
  EXPECT_EQ(a.page->syncEngine(), nullptr);
  ASSERT_TRUE(runUntil(io, [&] { return a.client->joinedFeeds() == 0; }));
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_FALSE(a.client->currentSession().has_value());
  EXPECT_FALSE(a.storage.get(a.client->storageKey()).has_value());

  // The pushed note waits at the backend for the next sign-in.
  json in = call(a, "signIn", {{"email", email}, {"password", kPassword}});
  EXPECT_TRUE(in["message"].is_null()) << in.dump();
  ASSERT_TRUE(screenIs(a, "open"));
  ASSERT_TRUE(runUntil(io, [&] {
    auto t = titles(a);
    return std::find(t.begin(), t.end(), "Written offline") != t.end();
  }));
}

TEST_F(PageSyncTest, ANoteMadeOnOneDeviceAppearsOnTheOtherThroughTheFeed) {
  Device a(*this, dir.path() / "a"), b(*this, dir.path() / "b");
  a.open(*this);
  b.open(*this);
  const std::string email = "q" + backend::randomHex(6) + "@example.test";
  call(a, "signUp",
       {{"email", email},
        {"emailRepeat", email},
        {"password", kPassword},
        {"passwordRepeat", kPassword},
        {"redirectTo", "http://127.0.0.1"}});
  json wrong = call(b, "signIn", {{"email", email}, {"password", "not-the-password"}});
  EXPECT_EQ(wrong["message"]["kind"], "error");
  EXPECT_EQ(wrong["message"]["text"], "Nepareizs e-pasts vai parole.");
  ASSERT_TRUE(screenIs(b, "signIn"));
  call(b, "signIn", {{"email", email}, {"password", kPassword}});
  ASSERT_TRUE(screenIs(a, "open"));
  ASSERT_TRUE(screenIs(b, "open"));
  ASSERT_TRUE(runUntil(io, [&] {
    return status(a)["state"] == "idle" && status(b)["state"] == "idle" &&
           a.client->joinedFeeds() == 1 && b.client->joinedFeeds() == 1;
  }));

  const std::size_t changedBefore = b.events.size();
  call(a, "createNote", {{"fields", {{"title", "From A"}}}});
  // Well before the periodic tick: A pushes 1.5 s after the edit, B pulls 0.3 s after the feed.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(runUntil(
      io,
      [&] {
        auto t = titles(b);
        return std::find(t.begin(), t.end(), "From A") != t.end();
      },
      std::chrono::seconds(15)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  // The views heard of it: a `changed` event whose list part is set.
  EXPECT_TRUE(std::any_of(b.events.begin() + changedBefore, b.events.end(), [](const json& e) {
    return e["event"] == "changed" && (e["data"].is_null() || e["data"]["list"] == true);
  }));
}

TEST_F(PageSyncTest, WindowFocusStartsARunAtOnce) {
  Device a(*this, dir.path() / "a");
  a.open(*this);
  const std::string email = "f" + backend::randomHex(6) + "@example.test";
  call(a, "signUp",
       {{"email", email},
        {"emailRepeat", email},
        {"password", kPassword},
        {"passwordRepeat", kPassword},
        {"redirectTo", "http://127.0.0.1"}});
  ASSERT_TRUE(screenIs(a, "open"));
  auto engine = a.page->syncEngine();
  ASSERT_NE(engine, nullptr);
  std::size_t runs = 0;
  auto lastChange = std::chrono::steady_clock::now();
  auto off = engine->onStatus([&](const sync::SyncStatus& s) {
    if (s.state == sync::SyncStatus::State::Syncing) ++runs;
    lastChange = std::chrono::steady_clock::now();
  });
  // Quiet first: the first run, and those that its own pushes wake through the feed, are over,
  // and nothing has started for a while. The periodic tick is a minute away.
  const auto quiet = std::chrono::milliseconds(1500);
  ASSERT_TRUE(runUntil(
      io,
      [&] {
        return engine->getStatus().state == sync::SyncStatus::State::Idle &&
               std::chrono::steady_clock::now() - lastChange > quiet;
      },
      std::chrono::seconds(30)));
  const std::size_t before = runs;

  call(a, "windowFocused");
  ASSERT_TRUE(runUntil(
      io,
      [&] { return runs > before && engine->getStatus().state == sync::SyncStatus::State::Idle; },
      std::chrono::seconds(10)));
  EXPECT_EQ(status(a)["state"], "idle");
  off();
}

TEST_F(PageSyncTest, AStoredSessionOpensSignedInAndOfflineWithTheBackendDown) {
  Device a(*this, dir.path() / "a");
  a.open(*this);
  const std::string email = "r" + backend::randomHex(6) + "@example.test";
  call(a, "signUp",
       {{"email", email},
        {"emailRepeat", email},
        {"password", kPassword},
        {"passwordRepeat", kPassword},
        {"redirectTo", "http://127.0.0.1"}});
  ASSERT_TRUE(screenIs(a, "open"));
  ASSERT_TRUE(runUntil(io, [&] { return status(a)["state"] == "idle"; }));
  a.page.reset();
  backend->stop();

  // A restart of the device: a new client reads the session from the device's storage.
  a.client = std::make_shared<sync::BackendClient>(
      scheduler, &a.storage, sync::BackendSettings{backend->url(), backend->anonKey(), ""});
  a.open(*this);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(screenIs(a, "open"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
  ASSERT_TRUE(runUntil(io, [&] { return status(a)["state"] == "offline"; }));
  EXPECT_EQ(status(a)["text"], "Bezsaistē — izmaiņas saglabātas ierīcē");
}

}  // namespace
}  // namespace qm
