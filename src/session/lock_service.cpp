#include "session/lock_service.h"

#include <vector>

namespace qm {

LockService::Outcome LockService::request(const std::string& name, HolderId holder, Mode mode,
                                          Callbacks callbacks) {
  auto it = held_.find(name);
  if (it == held_.end()) {
    held_.emplace(name, Held{holder, std::move(callbacks)});
    return Outcome::Granted;
  }
  if (mode == Mode::IfAvailable) return Outcome::Refused;
  // A newer steal beats one still waiting for the hand-over.
  if (auto w = waiting_.find(name); w != waiting_.end()) {
    std::function<void()> beaten = std::move(w->second.next.callbacks.onLost);
    waiting_.erase(w);
    if (beaten) beaten();
    it = held_.find(name);
    if (it == held_.end()) {
      held_.emplace(name, Held{holder, std::move(callbacks)});
      return Outcome::Granted;
    }
  }
  HandOver ask = it->second.callbacks.onHandOver;
  if (ask && it->second.holder != holder) {
    const std::uint64_t ticket = nextTicket_++;
    waiting_[name] = Waiting{Held{holder, std::move(callbacks)}, ticket};
    ask([this, name, ticket] { complete(name, ticket); });
    return Outcome::Pending;
  }
  // Take it first, then tell the loser: its callback may look at the service.
  std::function<void()> lost = std::move(it->second.callbacks.onLost);
  it->second = Held{holder, std::move(callbacks)};
  if (lost) lost();
  return Outcome::Granted;
}

void LockService::complete(const std::string& name, std::uint64_t ticket) {
  auto w = waiting_.find(name);
  if (w == waiting_.end() || w->second.ticket != ticket) return;  // handed over already
  Held next = std::move(w->second.next);
  waiting_.erase(w);
  std::function<void()> lost;
  if (auto it = held_.find(name); it != held_.end()) {
    lost = std::move(it->second.callbacks.onLost);
    it->second = next;
  } else {
    held_.emplace(name, next);
  }
  if (lost) lost();
  if (next.callbacks.onGranted) next.callbacks.onGranted();
}

void LockService::release(std::string_view name, HolderId holder) {
  if (auto w = waiting_.find(name); w != waiting_.end() && w->second.next.holder == holder) {
    waiting_.erase(w);
  }
  auto it = held_.find(name);
  if (it == held_.end() || it->second.holder != holder) return;
  held_.erase(it);
  // The holder went away before handing over: the waiting steal gets the lock now.
  // complete() erases the waiting entry, so it gets its own copy of the name.
  if (auto w = waiting_.find(name); w != waiting_.end()) {
    complete(std::string(w->first), w->second.ticket);
  }
}

void LockService::releaseAll(HolderId holder) {
  std::vector<std::string> names;
  for (const auto& [name, held] : held_)
    if (held.holder == holder) names.push_back(name);
  for (const auto& [name, w] : waiting_)
    if (w.next.holder == holder) names.push_back(name);
  for (const auto& name : names) release(name, holder);
}

std::optional<LockService::HolderId> LockService::holderOf(std::string_view name) const {
  auto it = held_.find(name);
  if (it == held_.end()) return std::nullopt;
  return it->second.holder;
}

}  // namespace qm
