/*
 * Keeps method handlers by name in an ordered map, where adding a name again replaces its handler,
 * and wraps each synchronous handler so every entry is awaited the same way.
 */
#include "app/bridge_registry.h"

namespace qm {

void BridgeRegistry::add(std::string name, Handler handler) {
  handlers_.insert_or_assign(std::move(name), std::move(handler));
}

void BridgeRegistry::add(std::string name, SyncHandler handler) {
  add(std::move(name),
      Handler([h = std::move(handler)](Page& page, const Json& params) -> Task<Result<Json>> {
        co_return h(page, params);
      }));
}

const BridgeRegistry::Handler* BridgeRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> BridgeRegistry::names() const {
  std::vector<std::string> out;
  // The names come out in ascending order because std::map keeps its keys sorted.
  for (const auto& [name, h] : handlers_) out.push_back(name);
  return out;
}

}  // namespace qm
