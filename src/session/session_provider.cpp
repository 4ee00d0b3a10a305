#include "session/session_provider.h"

#include <iostream>

#include "content/messages.h"

namespace qm {

SessionProvider::SessionProvider(SessionDeps deps, std::string userKey,
                                 std::function<void()> onChange)
    : deps_(deps), userKey_(std::move(userKey)), onChange_(std::move(onChange)) {}

SessionProvider::~SessionProvider() {
  *alive_ = false;
  // A run in progress finishes on its own; nothing wakes the engine any more.
  if (engine_) engine_->stop();
  if (repo_) {
    deps_.flush.clearCurrentRepository(repo_.get());
    repo_->onStoreError = nullptr;
    repo_->onStoreRecovered = nullptr;
  }
}

namespace {

// The reason in words a user can act on; the raw one goes to the log.
std::string explainOpenFailure(const std::string& raw) {
  auto has = [&](const char* s) { return raw.find(s) != std::string::npos; };
  if (has("disk is full") || has("No space left")) return std::string(msg::openFailedNoSpace);
  if (has("readonly") || has("read-only") || has("Read-only"))
    return std::string(msg::openFailedReadOnly);
  if (has("data folder") || has("unable to open database file") || has("Permission denied") ||
      has("Not a directory"))
    return std::string(msg::openFailedFolder);
  return msg::fill(msg::openFailedOther, {{"reason", raw}});
}

}  // namespace

void SessionProvider::fail(std::string message) {
  state_ = State::Error;
  error_ = explainOpenFailure(message);
  if (onChange_) onChange_();
}

void SessionProvider::start() {
  spawnDetached(
      deps_.scheduler.executor(),
      [](SessionProvider* self, std::weak_ptr<bool> alive, StoreCache& stores, Scheduler& scheduler,
         std::string key) -> Task<void> {
        auto repo = co_await stores.repositoryFor(key, scheduler);
        if (alive.expired()) co_return;  // torn down while loading
        if (!repo) {
          std::cerr << "[session] cannot open the local database: " << repo.message() << "\n";
          self->fail(repo.message());
          co_return;
        }
        self->open(std::move(repo).value());
      }(this, alive_, deps_.stores, deps_.scheduler, userKey_),
      "session");
}

void SessionProvider::open(std::shared_ptr<Repository> repo) {
  repo_ = std::move(repo);
  deps_.flush.setCurrentRepository(repo_);
  // The banner follows the Repository: raised by a failed write, gone once every change is
  // written again.
  repo_->onStoreError = [this](const Error&) {
    if (!bannerShown_) {
      bannerShown_ = true;
      if (onChange_) onChange_();
    }
  };
  repo_->onStoreRecovered = [this] {
    bannerShown_ = false;
    if (onChange_) onChange_();
  };
  bannerShown_ = storeFailed();
  if (deps_.backend) {
    // The provider exists only for a signed-in user here, whose key is the user id.
    engine_ = sync::SyncEngine::create(repo_, deps_.backend, userKey_);
    // Online is the engine's default; telling it so would only wake an extra run.
    if (deps_.online && !deps_.online()) engine_->setOnline(false);
    // The coroutine holds the engine: the provider may be gone before it first runs.
    spawnDetached(
        deps_.scheduler.executor(),
        [](std::shared_ptr<sync::SyncEngine> engine) -> Task<void> {
          co_await engine->start();
        }(engine_),
        "sync");
  }
  state_ = State::Open;
  if (onChange_) onChange_();
}

}  // namespace qm
