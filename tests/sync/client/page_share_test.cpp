// Public note links through the page's methods against quillmark-backend: the share flow's
// checks, one link per note however often it is shared, the public page that holds no device or
// account reading the note's current synchronised state, another user's attempts on the link,
// and stopping.
#include <gtest/gtest.h>

#include "app/page.h"
#include "backend/database.h"
#include "bridge/method_table.h"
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
constexpr const char* kOrigin = "https://piezimes.example";

class PageShareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend = new LiveBackend([](backend::BackendConfig& c) { c.autoconfirm = true; });
  }
  static void TearDownTestSuite() {
    delete backend;
    backend = nullptr;
  }
  void SetUp() override { backend->restart(); }

  sync::BackendSettings settings() const {
    return sync::BackendSettings{backend->url(), backend->anonKey(), kOrigin};
  }

  // A browser with its own storage and databases, or (device == false) a public note page,
  // which has neither and reads with a client that never signs in.
  struct Client {
    Client(PageShareTest& t, const std::filesystem::path& dir, bool device = true)
        : stores(t.io.get_executor(), dir) {
      auto client = std::make_shared<sync::BackendClient>(t.scheduler, device ? &storage : nullptr,
                                                          t.settings());
      page = std::make_unique<Page>(
          PageEnv{.scheduler = t.scheduler,
                  .stores = stores,
                  .locks = device ? &locks : nullptr,
                  .storage = storage,
                  .ocrEngines = nullptr,
                  .backend = device ? client : nullptr,
                  .sharedNotes = device ? nullptr : client},
          [](const json&) {},
          device ? bridgeMethods({.checkAnswers = true, .testMethods = true})
                 : publicBridgeMethods({.checkAnswers = true}));
      this->client = client;
    }
    ~Client() { page.reset(); }
    MemoryStorage storage;
    StoreCache stores;
    LockService locks;
    std::shared_ptr<sync::BackendClient> client;
    std::unique_ptr<Page> page;
  };

  json reply(Client& c, std::string method, json params = json::object()) {
    const json request = {{"id", ++nextId}, {"method", method}, {"params", params}};
    auto text = await(io, c.page->handle(request.dump()));
    return text ? json::parse(*text) : json();
  }
  json call(Client& c, std::string method, json params = json::object()) {
    json out = reply(c, method, params);
    EXPECT_FALSE(out.contains("error")) << method << ": " << out.dump();
    return out["result"];
  }

  void signUp(Client& c) {
    const std::string email = "s" + backend::randomHex(6) + "@example.test";
    call(c, "getSession");
    call(c, "signUp",
         {{"email", email},
          {"emailRepeat", email},
          {"password", kPassword},
          {"passwordRepeat", kPassword},
          {"redirectTo", "http://127.0.0.1"}});
    ASSERT_TRUE(runUntil(io, [&] { return call(c, "getSession")["screen"] == "open"; }));
  }

  std::string newNote(Client& c, const std::string& title, const std::string& content) {
    return call(c, "createNote", {{"fields", {{"title", title}, {"content", content}}}})["id"];
  }

  json share(Client& c, const std::string& id) {
    return call(c, "shareNote", {{"id", id}, {"origin", "http://127.0.0.1:1"}});
  }

  std::size_t shareRows(Client& owner, const std::string& noteId) {
    auto rows =
        await(io, owner.client->selectRows("note_shares", "select=token&note_id=eq." + noteId));
    EXPECT_TRUE(rows && rows->ok());
    return rows && rows->ok() ? (*rows)->size() : 0;
  }

  asio::io_context io;
  LoopScheduler scheduler{io};
  testing::TempDir dir;
  int nextId = 0;
  static inline LiveBackend* backend = nullptr;
};

TEST_F(PageShareTest, ANoteIsSharedOnceReadPubliclyAndStopped) {
  Client owner(*this, dir.path() / "owner");
  signUp(owner);
  const std::string id = newNote(owner, "Kopīgā", "<p>Pirmā versija</p>");

  // Offline: only the toast, and nothing reaches the backend.
  call(owner, "setNetworkState", {{"online", false}});
  json offline = share(owner, id);
  EXPECT_TRUE(offline["link"].is_null());
  EXPECT_EQ(offline["toast"], "Koplietošanai vajag interneta savienojumu");
  call(owner, "setNetworkState", {{"online", true}});
  EXPECT_EQ(shareRows(owner, id), 0u);

  // The flow syncs first, so the link points at a note the backend has.
  json first = share(owner, id);
  ASSERT_TRUE(first["link"].is_string()) << first.dump();
  EXPECT_TRUE(first["toast"].is_null());
  const std::string link = first["link"];
  const std::string prefix = std::string(kOrigin) + "/#/s/";
  ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
  const std::string token = link.substr(prefix.size());
  EXPECT_EQ(token.size(), 36u);
  EXPECT_EQ(share(owner, id)["link"], link);
  EXPECT_EQ(shareRows(owner, id), 1u);

  // A page without a device or account reads it, and can do nothing else.
  Client visitor(*this, dir.path() / "visitor", false);
  json shown = call(visitor, "loadSharedNote", {{"token", token}});
  ASSERT_EQ(shown["state"], "note") << shown.dump();
  EXPECT_EQ(shown["note"]["title"], "Kopīgā");
  EXPECT_EQ(shown["note"]["html"], "<p>Pirmā versija</p>");
  EXPECT_EQ(shown["note"]["pageTitle"], "Kopīgā — Quillmark");
  EXPECT_EQ(shown["note"]["updated"].get<std::string>().rfind("Atjaunināta ", 0), 0u);
  for (const char* method : {"getSession", "getSidebar", "shareNote", "storageGet"}) {
    EXPECT_EQ(reply(visitor, method)["error"]["code"], "unknownMethod") << method;
  }

  // The link shows the note as the backend has it after the next sync.
  call(owner, "updateNote", {{"id", id}, {"changes", {{"content", "<p>Otrā versija</p>"}}}});
  call(owner, "syncNow");
  ASSERT_TRUE(runUntil(io, [&] {
    return call(visitor, "loadSharedNote", {{"token", token}})["note"]["html"] ==
           "<p>Otrā versija</p>";
  }));

  // Stopping: the toast, and the old link is a missing note.
  json stopped = call(owner, "stopSharing", {{"id", id}});
  EXPECT_EQ(stopped["toast"], "Koplietošana pārtraukta — saite vairs nedarbojas");
  EXPECT_EQ(call(visitor, "loadSharedNote", {{"token", token}})["state"], "missing");
  EXPECT_EQ(shareRows(owner, id), 0u);
  // Shared again, the note gets a new link; the old one stays dead.
  const std::string again = share(owner, id)["link"];
  EXPECT_NE(again, link);
  EXPECT_EQ(call(visitor, "loadSharedNote", {{"token", token}})["state"], "missing");

  // The backend gone: an error, told apart from a missing note.
  backend->stop();
  EXPECT_EQ(call(visitor, "loadSharedNote", {{"token", again.substr(prefix.size())}})["state"],
            "error");
  EXPECT_EQ(share(owner, id)["toast"], "Neizdevās izveidot saiti. Mēģini vēlreiz.");
  EXPECT_EQ(call(owner, "stopSharing", {{"id", id}})["toast"], "Neizdevās pārtraukt koplietošanu");
}

TEST_F(PageShareTest, AnotherUserCannotTakeOverOrStopALink) {
  Client owner(*this, dir.path() / "owner"), other(*this, dir.path() / "other");
  signUp(owner);
  signUp(other);
  const std::string id = newNote(owner, "Mana", "<p>Tikai mana</p>");
  const std::string link = share(owner, id)["link"];
  const std::string token = link.substr(link.rfind('/') + 1);

  // The other user does not have the note: nothing to share, nothing found.
  EXPECT_EQ(share(other, id)["toast"], "Neizdevās izveidot saiti. Mēģini vēlreiz.");
  EXPECT_EQ(shareRows(other, id), 0u);
  // Straight at the backend: a row for someone else's note is refused, and deleting theirs
  // deletes nothing.
  auto made = await(io, other.client->createShare(std::string(36, 'e'), id));
  ASSERT_TRUE(made.has_value());
  EXPECT_FALSE(made->ok());
  call(other, "stopSharing", {{"id", id}});
  Client visitor(*this, dir.path() / "visitor", false);
  EXPECT_EQ(call(visitor, "loadSharedNote", {{"token", token}})["state"], "note");
  EXPECT_EQ(call(visitor, "loadSharedNote", {{"token", std::string(36, 'e')}})["state"], "missing");
  EXPECT_EQ(shareRows(owner, id), 1u);
}

TEST_F(PageShareTest, OnlyOrdinaryNotesOfASignedInSessionAreShared) {
  Client owner(*this, dir.path() / "owner");
  signUp(owner);
  const std::string templ =
      call(owner, "createNote", {{"fields", {{"title", "Veidne"}, {"is_template", true}}}})["id"];
  EXPECT_EQ(share(owner, templ)["toast"], "Neizdevās izveidot saiti. Mēģini vēlreiz.");
  const std::string trashed = newNote(owner, "Miskastē", "");
  call(owner, "runAction",
       {{"action", "trashNote"},
        {"args", {{"id", trashed}}},
        {"route", {{"view", {{"kind", "all"}}}, {"noteId", nullptr}}},
        {"answer", nullptr}});
  EXPECT_EQ(share(owner, trashed)["toast"], "Neizdevās izveidot saiti. Mēģini vēlreiz.");
  EXPECT_EQ(shareRows(owner, templ) + shareRows(owner, trashed), 0u);

  // Local-only mode: no account to share with.
  StoreCache stores(io.get_executor(), dir.path() / "local");
  MemoryStorage storage;
  LockService locks;
  Page local(
      PageEnv{.scheduler = scheduler,
              .stores = stores,
              .locks = &locks,
              .storage = storage,
              .ocrEngines = nullptr},
      [](const json&) {}, bridgeMethods({.checkAnswers = true, .testMethods = true}));
  auto ask = [&](std::string method, json params) {
    const json request = {{"id", ++nextId}, {"method", method}, {"params", params}};
    return json::parse(*await(io, local.handle(request.dump())));
  };
  ask("getSession", json::object());
  ASSERT_TRUE(runUntil(
      io, [&] { return ask("getSession", json::object())["result"]["screen"] == "open"; }));
  const std::string note = ask("createNote", {{"fields", {{"title", "Vietējā"}}}})["result"]["id"];
  json out = ask("shareNote", {{"id", note}, {"origin", "http://127.0.0.1:1"}})["result"];
  EXPECT_TRUE(out["link"].is_null());
  EXPECT_EQ(out["toast"], "Koplietošanai jāpiesakās kontā");
  EXPECT_TRUE(ask("stopSharing", {{"id", note}})["result"]["toast"].is_null());
  EXPECT_EQ(ask("loadSharedNote", {{"token", std::string(36, 'a')}})["result"]["state"], "error");
}

}  // namespace
}  // namespace qm
