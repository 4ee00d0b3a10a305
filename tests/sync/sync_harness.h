#pragma once
// Devices with their own local database and engine, all on one virtual clock. Unlike a plain
// virtual scheduler, every instant is run until nothing is left to do, including the local
// database's work on its own thread, so a test sees whole runs at the instants they happen.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "core/repository.h"
#include "core/repository_sync.h"
#include "support/core_fixture.h"
#include "sync/fake_backend.h"
#include "sync/sync_engine.h"

namespace qm::sync::testing {

class TestLoop final : public Scheduler {
 public:
  explicit TestLoop(asio::io_context& io) : io_(io), clock_(TimePoint{Millis{1'709'287'200'000}}) {}
  const Clock& clock() const override { return clock_; }
  Executor executor() const override { return io_.get_executor(); }
  TimerId callAfter(Millis delay, std::function<void()> fn) override {
    const TimerId id = next_++;
    timers_.emplace(std::make_pair(clock_.now() + std::max(delay, Millis{0}), id), std::move(fn));
    return id;
  }
  void cancel(TimerId id) override {
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->first.second == id) {
        timers_.erase(it);
        return;
      }
  }

  // The local databases whose work counts as part of an instant.
  void watchStore(std::weak_ptr<LocalStore> store) { stores_.push_back(std::move(store)); }

  // Everything due now, until nothing is left (waits while a store thread works).
  void settle() {
    for (;;) {
      io_.restart();
      if (io_.poll() > 0) continue;
      if (storesBusy()) {
        io_.restart();
        // The store posts a completion just before it counts the job done: wait briefly.
        io_.run_one_for(std::chrono::microseconds(20));
        continue;
      }
      if (timers_.empty() || timers_.begin()->first.first > clock_.now()) return;
      auto node = timers_.extract(timers_.begin());
      node.mapped()();
    }
  }
  void advance(Millis d) {
    const TimePoint target = clock_.now() + d;
    settle();
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
      clock_.set(std::max(clock_.now(), timers_.begin()->first.first));
      settle();
    }
    clock_.set(target);
    settle();
  }
  // Moves to each next timer until `done` holds; false when nothing is left to wait for.
  template <class Pred>
  bool runUntil(Pred done, Millis limit = Millis{10 * 60 * 1000}) {
    const TimePoint end = clock_.now() + limit;
    settle();
    while (!done()) {
      if (timers_.empty() || timers_.begin()->first.first > end) return false;
      clock_.set(std::max(clock_.now(), timers_.begin()->first.first));
      settle();
    }
    return true;
  }
  TimePoint now() const { return clock_.now(); }
  Millis since(TimePoint t) const { return std::chrono::duration_cast<Millis>(clock_.now() - t); }

 private:
  bool storesBusy() {
    std::erase_if(stores_, [](const auto& w) { return w.expired(); });
    for (const auto& w : stores_)
      if (auto s = w.lock(); s && s->unfinishedJobs() > 0) return true;
    return false;
  }

  asio::io_context& io_;
  std::vector<std::weak_ptr<LocalStore>> stores_;
  ManualClock clock_;
  TimerId next_ = 1;
  std::multimap<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
};

// Awaits a coroutine on the loop, letting virtual time pass while it waits for timers.
template <class T>
T await(TestLoop& loop, Task<T> task) {
  std::optional<T> out;
  bool done = false;
  asio::co_spawn(loop.executor(), std::move(task), [&](std::exception_ptr e, T value) {
    if (e) std::rethrow_exception(e);
    out.emplace(std::move(value));
    done = true;
  });
  if (!loop.runUntil([&] { return done; })) throw std::runtime_error("task can never finish");
  return std::move(*out);
}

inline void await(TestLoop& loop, Task<void> task) {
  bool done = false;
  asio::co_spawn(loop.executor(), std::move(task), [&](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
    done = true;
  });
  if (!loop.runUntil([&] { return done; })) throw std::runtime_error("task can never finish");
}

// One device of the account: its own data folder, Repository, connection and engine.
class Device {
 public:
  Device(asio::io_context& io, TestLoop& loop, std::shared_ptr<FakeServer> server,
         std::string key = "device")
      : io_(io), loop_(loop), server_(std::move(server)), key_(std::move(key)) {
    open();
  }
  ~Device() {
    if (engine) engine->stop();
    if (repo) qm::testing::runTask(io_, repo->flushWrites());
  }

  void open() {
    auto opened = LocalStore::open(io_.get_executor(), dir_.path, key_);
    if (!opened) throw std::runtime_error(opened.message());
    store = *opened;
    loop_.watchStore(store);
    repo = Repository::create(store, loop_);
    repo->onStoreError = [](const Error& e) { ADD_FAILURE() << "store: " << e.message; };
    Status loaded = qm::testing::runTask(io_, repo->load());
    if (!loaded) throw std::runtime_error(loaded.message());
    loop_.settle();
    conn = std::make_shared<FakeConnection>(server_);
    engine = SyncEngine::create(repo, conn, server_->userId());
  }
  // Drops everything in memory and opens the same database again, with a new engine.
  void restart() {
    engine->stop();
    engine.reset();
    qm::testing::runTask(io_, repo->flushWrites());
    repo.reset();
    store.reset();
    open();
  }

  void start() { await(loop_, engine->start()); }
  void sync() { await(loop_, engine->sync()); }
  std::optional<std::string> meta(std::string key) {
    return qm::testing::runTask(io_, store->getMeta(std::move(key)));
  }
  std::vector<RecordPtr> dirty(Kind kind) const { return RepositorySync(repo).dirtyRows(kind); }

  // First in, last out: the database closes before its folder goes. In memory where the
  // system offers it: these tests are about synchronisation, not about the disk.
  struct Folder {
    Folder() {
      std::random_device rd;
      const std::filesystem::path shm = "/dev/shm";
      path = (std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path()) /
             ("qm-sync-" + std::to_string(rd()) + std::to_string(rd()));
      std::filesystem::create_directories(path);
    }
    ~Folder() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path path;
  } dir_;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<Repository> repo;
  std::shared_ptr<FakeConnection> conn;
  std::shared_ptr<SyncEngine> engine;

 private:
  asio::io_context& io_;
  TestLoop& loop_;
  std::shared_ptr<FakeServer> server_;
  std::string key_;
};

inline const std::string kUser = "5b0e7c1a-2f43-4c1e-9a57-3d2b8f6e4a10";

class EngineTest : public ::testing::Test {
 protected:
  asio::io_context io;
  TestLoop loop{io};
  std::shared_ptr<FakeServer> server = std::make_shared<FakeServer>(loop, kUser);
};

}  // namespace qm::sync::testing
