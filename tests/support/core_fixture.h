#pragma once
// Shared test plumbing: a temporary data folder, an io_context driven on virtual time, and a
// way to await a coroutine from a plain test body.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <random>
#include <stdexcept>

#include "core/async.h"
#include "core/clock.h"
#include "core/local_store.h"
#include "core/repository.h"

namespace qm::testing {

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("qm-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs the io_context until the task finishes. Work handed to other threads keeps the context
// busy, so running out of work before the task ends means it can never finish.
template <class T>
T runTask(asio::io_context& io, Task<T> task) {
  std::optional<T> out;
  std::exception_ptr error;
  bool done = false;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
    error = e;
    if (!e) out.emplace(std::move(value));
    done = true;
  });
  io.restart();
  while (!done) {
    if (io.run_one() == 0) throw std::runtime_error("task can never finish");
  }
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

inline void runTask(asio::io_context& io, Task<void> task) {
  bool done = false;
  std::exception_ptr error;
  asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
    error = e;
    done = true;
  });
  io.restart();
  while (!done) {
    if (io.run_one() == 0) throw std::runtime_error("task can never finish");
  }
  if (error) std::rethrow_exception(error);
}

// A Repository over a real local database in a temporary folder, on virtual time.
class RepositoryTest : public ::testing::Test {
 protected:
  RepositoryTest() : scheduler(io, TimePoint{Millis{1'709'287'200'000}}) {}  // 2024-03-01T10:00Z

  void SetUp() override { open(); }

  void open(std::string_view key = "local") {
    auto opened = LocalStore::open(io.get_executor(), dir.path(), key);
    ASSERT_TRUE(opened) << opened.message();
    store = *opened;
    repo = Repository::create(store, scheduler);
    storeErrors.clear();
    repo->onStoreError = [this](const Error& e) { storeErrors.push_back(e.message); };
    Status loaded = runTask(io, repo->load());
    ASSERT_TRUE(loaded) << loaded.message();
    scheduler.runReady();
  }

  // Flushes, drops everything in memory and loads the same database again.
  void restart() {
    runTask(io, repo->flushWrites());
    repo.reset();
    store.reset();
    open();
  }

  void flush() { runTask(io, repo->flushWrites()); }
  void advance(Millis d) { scheduler.advance(d); }

  asio::io_context io;
  VirtualScheduler scheduler;
  TempDir dir;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<Repository> repo;
  std::vector<std::string> storeErrors;
};

}  // namespace qm::testing
