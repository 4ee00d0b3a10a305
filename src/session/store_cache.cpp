#include "session/store_cache.h"

namespace qm {

Result<std::shared_ptr<LocalStore>> StoreCache::localStoreFor(std::string_view userKey) {
  if (auto it = stores_.find(userKey); it != stores_.end()) return it->second;
  auto opened = LocalStore::open(ui_, dataDir_, userKey);
  if (!opened) return Error{opened.message()};
  stores_.emplace(std::string(userKey), *opened);
  return *opened;
}

Task<Result<std::shared_ptr<Repository>>> StoreCache::repositoryFor(std::string_view userKey,
                                                                    Scheduler& scheduler) {
  const std::string key(userKey);
  if (auto it = repos_.find(key); it != repos_.end()) {
    std::shared_ptr<Loaded> entry = it->second;
    while (entry->loading) co_await entry->done.wait();
    if (entry->repo) co_return entry->repo;
    co_return Error{entry->failure};
  }
  auto entry = std::make_shared<Loaded>();
  repos_.emplace(key, entry);
  auto store = localStoreFor(key);
  if (store) {
    auto repo = Repository::create(*store, scheduler);
    Status loaded = co_await repo->load();
    if (loaded) {
      entry->repo = std::move(repo);
    } else {
      entry->failure = loaded.message();
    }
  } else {
    entry->failure = store.message();
  }
  entry->loading = false;
  if (!entry->repo) {
    // Not kept: "try again" opens afresh (the store too, whose file may have been the fault).
    if (auto it = repos_.find(key); it != repos_.end() && it->second == entry) repos_.erase(it);
    stores_.erase(key);
  }
  entry->done.notifyAll();
  if (entry->repo) co_return entry->repo;
  co_return Error{entry->failure};
}

void StoreCache::forget(std::string_view userKey) {
  if (auto it = repos_.find(userKey); it != repos_.end()) repos_.erase(it);
  if (auto it = stores_.find(userKey); it != stores_.end()) stores_.erase(it);
}

}  // namespace qm
