#pragma once
// Making sure everything the user typed is in the local database, before the window closes or
// an update restarts the application: open editors hand over their unsaved edits first (the
// "quillmark:flush" event), then the current Repository's pending writes are awaited.
#include <functional>
#include <map>
#include <memory>

#include "core/async.h"

namespace qm {

class Repository;

class FlushCoordinator {
 public:
  // A subscriber answers the flush event; it may wait (an editor in a web view answers
  // through the bridge).
  using Hook = std::function<Task<void>()>;

  std::function<void()> onFlushEvent(Hook hook);
  void setCurrentRepository(std::shared_ptr<Repository> repo);
  // Clears the registration only if repo is still the current one.
  void clearCurrentRepository(const Repository* repo);
  std::shared_ptr<Repository> currentRepository() const { return current_.lock(); }

  Task<void> flushAll();

 private:
  std::map<std::uint64_t, Hook> hooks_;
  std::uint64_t nextId_ = 1;
  std::weak_ptr<Repository> current_;
};

}  // namespace qm
