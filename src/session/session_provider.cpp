#include "session/session_provider.h"

#include <iostream>

namespace qm {

SessionProvider::SessionProvider(SessionDeps deps, std::string userKey,
                                 std::function<void()> onChange)
    : deps_(deps), userKey_(std::move(userKey)), onChange_(std::move(onChange)) {}

SessionProvider::~SessionProvider() {
  *alive_ = false;
  if (repo_) {
    deps_.flush.clearCurrentRepository(repo_.get());
    repo_->onStoreError = nullptr;
  }
}

void SessionProvider::fail(std::string message) {
  state_ = State::Error;
  error_ = std::move(message);
  if (onChange_) onChange_();
}

void SessionProvider::start() {
  auto store = deps_.stores.localStoreFor(userKey_);
  if (!store) {
    std::cerr << "[session] cannot open the local database: " << store.message() << "\n";
    fail(store.message());
    return;
  }
  repo_ = Repository::create(*store, deps_.scheduler);
  deps_.flush.setCurrentRepository(repo_);
  std::weak_ptr<bool> alive = alive_;
  repo_->onStoreError = [this, alive](const Error& e) {
    std::cerr << "[store] " << e.message << "\n";
    if (alive.expired()) return;
    const bool first = !storeFailed_;
    storeFailed_ = true;
    if (first && onChange_) onChange_();
  };
  std::shared_ptr<Repository> repo = repo_;
  spawnDetached(
      deps_.scheduler.executor(),
      [](SessionProvider* self, std::weak_ptr<bool> alive,
         std::shared_ptr<Repository> repo) -> Task<void> {
        Status loaded = co_await repo->load();
        if (alive.expired()) co_return;  // torn down while loading
        if (!loaded) {
          std::cerr << "[session] loading failed: " << loaded.message() << "\n";
          self->fail(loaded.message());
          co_return;
        }
        self->state_ = State::Open;
        if (self->onChange_) self->onChange_();
      }(this, alive, repo),
      "session");
}

}  // namespace qm
