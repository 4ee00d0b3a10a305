#pragma once
// The open session of one user key: its Repository over the cached local store, loaded, and
// registered as the current Repository for flushing. Torn down by destruction; results that
// arrive afterwards are dropped.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/flush.h"
#include "core/repository.h"
#include "session/store_cache.h"
#include "sync/backend.h"
#include "sync/sync_engine.h"

namespace qm {

// What every session part needs from its surroundings.
struct SessionDeps {
  Scheduler& scheduler;
  StoreCache& stores;
  FlushCoordinator& flush;
  // The backend a signed-in session keeps its notes in step with; null in local-only mode (no
  // sync engine at all).
  std::shared_ptr<sync::Backend> backend = nullptr;
  // The platform's network state when the engine starts; empty: online.
  std::function<bool()> online = nullptr;
};

class SessionProvider {
 public:
  enum class State { Loading, Open, Error };

  // onChange runs on every state change and when the store-error banner is raised.
  SessionProvider(SessionDeps deps, std::string userKey, std::function<void()> onChange);
  ~SessionProvider();
  SessionProvider(const SessionProvider&) = delete;
  SessionProvider& operator=(const SessionProvider&) = delete;

  // Opens the user key's Repository (shared through the store cache, loaded on first use).
  void start();

  State state() const { return state_; }
  const std::string& userKey() const { return userKey_; }
  const std::string& errorMessage() const { return error_; }
  // Rows of this user's database that could not be read, in words; empty when none.
  std::string notice() const {
    return state_ == State::Open ? deps_.stores.noticeFor(userKey_) : "";
  }
  // Some change is not on disk yet (a write failed and is being retried).
  bool storeFailed() const { return repo_ && repo_->unpersistedCount() > 0; }
  // The loaded Repository; null until the session is open.
  std::shared_ptr<Repository> repository() const { return state_ == State::Open ? repo_ : nullptr; }
  // The running sync engine of a signed-in session once it is open; null in local-only mode.
  std::shared_ptr<sync::SyncEngine> syncEngine() const {
    return state_ == State::Open ? engine_ : nullptr;
  }

 private:
  void fail(std::string message);
  void open(std::shared_ptr<Repository> repo);

  SessionDeps deps_;
  std::string userKey_;
  std::function<void()> onChange_;
  State state_ = State::Loading;
  std::string error_;
  std::shared_ptr<Repository> repo_;
  std::shared_ptr<sync::SyncEngine> engine_;
  bool bannerShown_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm
