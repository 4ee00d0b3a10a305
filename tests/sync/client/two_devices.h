#pragma once
// Devices of one account as the application runs them: each with its own data folder, local
// database, Repository, backend client and sync engine, on real time, against a
// quillmark-backend process over loopback HTTP and WebSocket.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "core/key_value_storage.h"
#include "core/local_store.h"
#include "core/record_codec.h"
#include "core/repository.h"
#include "core/repository_sync.h"
#include "crypto_util.h"
#include "sync/backend_client.h"
#include "sync/client/live_backend.h"
#include "sync/net_test_support.h"
#include "sync/sync_engine.h"

namespace qm::sync::testing {

using qm::testing::await;
using qm::testing::runUntil;

inline constexpr std::chrono::seconds kRunLimit{60};

class Phone {
 public:
  Phone(asio::io_context& io, const qm::testing::ChildBackend& server, const std::string& name,
        BackendClientOptions options = defaults())
      : io_(io), scheduler_(io) {
    const std::filesystem::path shm = "/dev/shm";
    dir_ = (std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path()) /
           ("qm-e2e-" + name + "-" + backend::randomHex(6));
    std::filesystem::create_directories(dir_);
    settings_ = BackendSettings{server.url(), server.anonKey(), "http://127.0.0.1:9"};
    options_ = options;
    restartClient();
  }
  // A new client over the device's storage, as at the application's next start.
  void restartClient() {
    client.reset();
    client = std::make_shared<BackendClient>(scheduler_, &storage, settings_, options_);
  }
  ~Phone() {
    close();
    settleHolders(client);
    client.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  static BackendClientOptions defaults() {
    BackendClientOptions o;
    o.realtime.backoff = {Millis{100}, Millis{200}, Millis{500}};
    o.http.requestTimeout = Millis{20'000};
    return o;
  }

  void signUp(const std::string& email, const std::string& password) {
    auto up = await(io_, client->signUp(email, password, ""), kRunLimit);
    ASSERT_TRUE(up && up->ok() && up->value().has_value()) << (up ? up->message() : "");
  }
  void signIn(const std::string& email, const std::string& password) {
    auto in = await(io_, client->signInWithPassword(email, password), kRunLimit);
    ASSERT_TRUE(in && in->ok()) << (in ? in->message() : "");
  }

  // Opens the signed-in user's local database and makes its engine (not started).
  void open() {
    ASSERT_TRUE(client->currentSession().has_value());
    userId = client->currentSession()->user.id;
    auto opened = LocalStore::open(io_.get_executor(), dir_, userId);
    ASSERT_TRUE(opened) << opened.message();
    store = *opened;
    repo = Repository::create(store, scheduler_);
    repo->onStoreError = [](const Error& e) { ADD_FAILURE() << "store: " << e.message; };
    auto loaded = await(io_, repo->load(), kRunLimit);
    ASSERT_TRUE(loaded && loaded->ok());
    engine = SyncEngine::create(repo, client, userId);
  }
  void start() {
    ASSERT_TRUE(await(
        io_,
        [](std::shared_ptr<SyncEngine> e) -> Task<bool> {
          co_await e->start();
          co_return true;
        }(engine),
        kRunLimit));
  }
  void openAndStart() {
    open();
    start();
  }
  // The application quits: the engine stops and every write reaches the disk.
  void close() {
    if (engine) engine->stop();
    settleHolders(engine);
    engine.reset();
    if (repo)
      await(
          io_,
          [](std::shared_ptr<Repository> r) -> Task<bool> {
            co_await r->flushWrites();
            co_return true;
          }(repo),
          kRunLimit);
    repo.reset();
    store.reset();
  }
  void sync() {
    ASSERT_TRUE(await(
        io_,
        [](std::shared_ptr<SyncEngine> e) -> Task<bool> {
          co_await e->sync();
          co_return true;
        }(engine),
        kRunLimit));
  }
  SyncStatus::State state() const { return engine->getStatus().state; }
  std::size_t dirty() const {
    std::size_t n = 0;
    for (Kind kind : RECORD_KINDS) n += RepositorySync(repo).dirtyRows(kind).size();
    return n;
  }
  std::optional<std::string> meta(const std::string& key) {
    auto v = await(io_, store->getMeta(key), kRunLimit);
    return v ? *v : std::nullopt;
  }
  std::optional<Bytes> localBytes(const std::string& id) {
    auto v = await(io_, store->getBlob(id), kRunLimit);
    return v ? *v : std::nullopt;
  }
  std::optional<Bytes> bytes(const std::string& id) {
    auto v = await(io_, repo->getAttachmentData(id), kRunLimit);
    return v ? *v : std::nullopt;
  }
  RecordPtr note(const std::string& id) const { return repo->get(Kind::Notes, id); }
  // Every record without bookkeeping, by table and id: what two settled devices agree on.
  std::map<std::string, std::map<std::string, nlohmann::json>> records() const {
    std::map<std::string, std::map<std::string, nlohmann::json>> out;
    for (Kind kind : RECORD_KINDS)
      for (const auto& r : repo->all(kind))
        out[std::string(tableName(kind))][std::string(r->id())] = toJson(*stripBookkeeping(*r));
    return out;
  }

  MemoryStorage storage;
  std::shared_ptr<BackendClient> client;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<Repository> repo;
  std::shared_ptr<SyncEngine> engine;
  std::string userId;

 private:
  // Work still queued on the shared loop (a sync about to start, a request in flight) may hold
  // this device's engine or client, whose timers live on this device's scheduler: let it end
  // while the scheduler exists, instead of its being destroyed unrun with the loop later.
  template <typename T>
  void settleHolders(const std::shared_ptr<T>& own) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (own && own.use_count() > 1 && std::chrono::steady_clock::now() < until) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
  }

  asio::io_context& io_;
  LoopScheduler scheduler_;
  std::filesystem::path dir_;
  BackendSettings settings_;
  BackendClientOptions options_;
};

inline std::string newAccountEmail() {
  return "e2e" + backend::randomHex(6) + "@example.test";
}

// Runs both devices until neither has anything to send and both hold the same records.
inline bool settle(Phone& a, Phone& b, int rounds = 6) {
  for (int i = 0; i < rounds; ++i) {
    a.sync();
    b.sync();
    a.sync();
    if (a.dirty() == 0 && b.dirty() == 0 && a.records() == b.records()) return true;
  }
  return false;
}

}  // namespace qm::sync::testing
