#include "session/lock_service.h"

namespace qm {

bool LockService::request(const std::string& name, HolderId holder, Mode mode,
                          std::function<void()> onLost) {
  auto it = held_.find(name);
  if (it == held_.end()) {
    held_.emplace(name, Held{holder, std::move(onLost)});
    return true;
  }
  if (mode == Mode::IfAvailable) return false;
  // Take it first, then tell the loser: its callback may look at the service.
  std::function<void()> lost = std::move(it->second.onLost);
  it->second = Held{holder, std::move(onLost)};
  if (lost) lost();
  return true;
}

void LockService::release(std::string_view name, HolderId holder) {
  auto it = held_.find(name);
  if (it != held_.end() && it->second.holder == holder) held_.erase(it);
}

void LockService::releaseAll(HolderId holder) {
  std::erase_if(held_, [holder](const auto& entry) { return entry.second.holder == holder; });
}

std::optional<LockService::HolderId> LockService::holderOf(std::string_view name) const {
  auto it = held_.find(name);
  if (it == held_.end()) return std::nullopt;
  return it->second.holder;
}

}  // namespace qm
