#include "core/flush.h"

#include <vector>

#include "core/repository.h"

namespace qm {

std::function<void()> FlushCoordinator::onFlushEvent(Hook hook) {
  const auto id = nextId_++;
  hooks_.emplace(id, std::move(hook));
  return [this, id] { hooks_.erase(id); };
}

void FlushCoordinator::setCurrentRepository(std::shared_ptr<Repository> repo) {
  current_ = repo;
}

void FlushCoordinator::clearCurrentRepository(const Repository* repo) {
  if (current_.lock().get() == repo) current_.reset();
}

Task<void> FlushCoordinator::flushAll() {
  std::vector<Hook> hooks;
  for (const auto& [id, h] : hooks_) hooks.push_back(h);
  for (auto& h : hooks) co_await h();
  // Looked up after the editors saved: their writes went to the repository current now.
  if (auto repo = current_.lock()) co_await repo->flushWrites();
}

}  // namespace qm
