#pragma once
// Local databases by user key, opened once and kept open with their loaded Repository: a page
// that reconnects, reloads or takes the lock over from another page continues with the same
// records in memory, so a change whose write is still pending or failed (and is being retried)
// is never dropped by a fresh load from disk, and nothing is loaded twice.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/clock.h"
#include "core/local_store.h"
#include "core/repository.h"
#include "core/result.h"

namespace qm {

class StoreCache {
 public:
  StoreCache(Executor ui, std::filesystem::path dataDir)
      : ui_(std::move(ui)), dataDir_(std::move(dataDir)) {}
  // The stores' threads have finished what they were given when it returns: a store still
  // loading (a page that went away at once) cannot post to the interface thread after that
  // thread is gone.
  ~StoreCache();
  StoreCache(const StoreCache&) = delete;
  StoreCache& operator=(const StoreCache&) = delete;

  // The cached store of the key, or a newly opened one (cached only when it opened).
  Result<std::shared_ptr<LocalStore>> localStoreFor(std::string_view userKey);
  // The key's Repository, loaded on first use; callers that come during the load wait for it.
  // A failed open or load is not kept, so a later attempt starts afresh.
  Task<Result<std::shared_ptr<Repository>>> repositoryFor(std::string_view userKey,
                                                          Scheduler& scheduler);
  // Before the process ends: every loaded Repository's writes are awaited, and a failed one is
  // tried once more; what still cannot be written is logged with its count.
  Task<void> flushAll();
  // What the user should hear about the key's database: rows that could not be read (at load or
  // when a damaged database was salvaged); empty when all is well.
  std::string noticeFor(std::string_view userKey) const;
  bool contains(std::string_view userKey) const { return stores_.count(userKey) != 0; }
  // Sign-out and account deletion: the key's store is closed and dropped from the cache, and its
  // database files are deleted. A Repository still held elsewhere keeps its records in memory
  // but writes nothing any more.
  Task<Status> removeDatabase(std::string_view userKey);
  const std::filesystem::path& dataDir() const { return dataDir_; }

 private:
  struct Loaded {
    std::shared_ptr<Repository> repo;
    bool loading = true;
    std::string failure;
    Waiters done;
  };
  Executor ui_;
  std::filesystem::path dataDir_;
  std::map<std::string, std::shared_ptr<LocalStore>, std::less<>> stores_;
  std::map<std::string, std::shared_ptr<Loaded>, std::less<>> repos_;
  std::map<std::string, std::string, std::less<>> notices_;
};

}  // namespace qm
