#include "session/store_cache.h"

#include <chrono>
#include <iostream>
#include <optional>
#include <thread>

#include "content/messages.h"
#include "core/text_utils.h"

namespace qm {

StoreCache::~StoreCache() {
  // The interface thread no longer runs here: wait for the store threads themselves. A job
  // counts as done once its completion is posted, so afterwards nothing is posted any more
  // (the posted completions are dropped with the io_context, unrun).
  for (auto& [key, store] : stores_) {
    while (store->unfinishedJobs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Result<std::shared_ptr<LocalStore>> StoreCache::localStoreFor(std::string_view userKey) {
  if (auto it = stores_.find(userKey); it != stores_.end()) return it->second;
  auto opened = LocalStore::open(ui_, dataDir_, userKey);
  if (!opened) return Error{opened.message()};
  stores_.emplace(std::string(userKey), *opened);
  return *opened;
}

namespace {

// Salvage reads every row: off the interface thread.
Task<Result<SalvageReport>> salvageOffThread(std::filesystem::path dir, std::string key) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Result<SalvageReport>)>(
      [](auto handler, std::filesystem::path dir, std::string key) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        Executor ex = trackedExecutor(asio::get_associated_executor(*h));
        std::thread([h, ex, dir = std::move(dir), key = std::move(key)] {
          auto report = LocalStore::salvage(dir, key);
          asio::post(ex, [h, report = std::move(report)]() mutable { (*h)(std::move(report)); });
        }).detach();
      },
      asio::use_awaitable, std::move(dir), std::move(key));
}

}  // namespace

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
  std::optional<SalvageReport> salvaged;
  for (int attempt = 0; attempt < 2 && !entry->repo; ++attempt) {
    bool damaged = false;
    auto store = localStoreFor(key);
    if (store) {
      auto repo = Repository::create(*store, scheduler);
      Status loaded = co_await repo->load();
      if (loaded) {
        entry->repo = std::move(repo);
        const SalvageReport& log = (*store)->logSalvage();
        if (!log.keptAt.empty() && !salvaged) salvaged = log;
        if (const std::size_t skipped = (*store)->skippedRows(); skipped > 0 || salvaged) {
          const std::size_t lost = skipped + (salvaged ? salvaged->unreadable : 0);
          // Sentences of the notice, joined by a space.
          std::string text = salvaged ? std::string(msg::damagedStore) + " " : "";
          if (lost > 0) {
            text += msg::fill(
                msg::recordsUnreadable,
                {{"count", msg::count(msg::recordCountForms, static_cast<std::int64_t>(lost))}});
          } else {
            text += msg::allRecovered;
          }
          if (salvaged) {
            text += " " + msg::fill(msg::damagedKeptAt, {{"path", salvaged->keptAt.string()}});
          }
          notices_[key] = text;
        }
        break;
      }
      entry->failure = loaded.message();
      damaged = (*store)->damaged() || LocalStore::isDamage(loaded.message());
    } else {
      entry->failure = store.message();
      damaged = LocalStore::isDamage(store.message());
    }
    stores_.erase(key);  // closes it once the last user lets go
    if (!damaged || attempt > 0) break;
    // Wait until the store thread has let the file go before it is replaced.
    store = Error{"closed for salvage"};
    auto report = co_await salvageOffThread(dataDir_, key);
    if (!report) {
      entry->failure = report.message();
      break;
    }
    salvaged = *report;
  }
  entry->loading = false;
  if (!entry->repo) {
    // Not kept: "try again" opens afresh (the store too, whose file may have been the fault).
    if (auto it = repos_.find(key); it != repos_.end() && it->second == entry) repos_.erase(it);
  }
  entry->done.notifyAll();
  if (entry->repo) co_return entry->repo;
  co_return Error{entry->failure};
}

Task<void> StoreCache::flushAll() {
  for (auto& [key, entry] : repos_) {
    std::shared_ptr<Repository> repo = entry->repo;
    if (!repo) continue;
    if (repo->unpersistedCount() > 0) repo->retryFailedWrites();
    co_await repo->flushWrites();
    if (const std::size_t lost = repo->unpersistedCount(); lost > 0) {
      std::cerr << "[store] " << lost << " changed records of " << key
                << " could not be written before exit\n";
    }
  }
}

Task<Status> StoreCache::removeDatabase(std::string_view userKey) {
  const std::string key(userKey);
  std::shared_ptr<LocalStore> store;
  if (auto it = stores_.find(key); it != stores_.end()) {
    store = it->second;
    stores_.erase(it);
  }
  repos_.erase(key);
  notices_.erase(key);
  // Its queued writes run first; the file is let go before it is deleted.
  if (store) co_await store->close();
  co_return LocalStore::deleteDatabase(dataDir_, key);
}

std::string StoreCache::noticeFor(std::string_view userKey) const {
  auto it = notices_.find(userKey);
  return it == notices_.end() ? std::string() : it->second;
}

}  // namespace qm
