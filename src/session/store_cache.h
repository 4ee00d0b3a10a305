#pragma once
// Local stores by user key, opened once and kept open: a page that loses its lock and takes it
// back reuses the open store, and all writes to one database keep one order.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/local_store.h"
#include "core/result.h"

namespace qm {

class StoreCache {
 public:
  StoreCache(Executor ui, std::filesystem::path dataDir)
      : ui_(std::move(ui)), dataDir_(std::move(dataDir)) {}

  // The cached store of the key, or a newly opened one (cached only when it opened).
  Result<std::shared_ptr<LocalStore>> localStoreFor(std::string_view userKey);
  bool contains(std::string_view userKey) const { return stores_.count(userKey) != 0; }
  const std::filesystem::path& dataDir() const { return dataDir_; }

 private:
  Executor ui_;
  std::filesystem::path dataDir_;
  std::map<std::string, std::shared_ptr<LocalStore>, std::less<>> stores_;
};

}  // namespace qm
