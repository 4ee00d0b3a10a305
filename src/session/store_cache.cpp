#include "session/store_cache.h"

namespace qm {

Result<std::shared_ptr<LocalStore>> StoreCache::localStoreFor(std::string_view userKey) {
  if (auto it = stores_.find(userKey); it != stores_.end()) return it->second;
  auto opened = LocalStore::open(ui_, dataDir_, userKey);
  if (!opened) return Error{opened.message()};
  stores_.emplace(std::string(userKey), *opened);
  return *opened;
}

}  // namespace qm
