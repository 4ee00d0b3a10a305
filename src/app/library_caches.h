#pragma once
// What is derived from one user's records and shared by every page that shows them: a reloaded
// page or a second tab of the same library starts with it ready instead of rebuilding it.
#include <memory>

#include "app/note_facts.h"
#include "core/async.h"
#include "core/repository.h"
#include "core/snapshot.h"
#include "search/search_cache.h"

namespace qm {

class LibraryCaches : public std::enable_shared_from_this<LibraryCaches> {
 public:
  LibraryCaches();
  ~LibraryCaches();
  LibraryCaches(const LibraryCaches&) = delete;
  LibraryCaches& operator=(const LibraryCaches&) = delete;

  // The Repository's caches, made on first use and kept as long as the Repository.
  static std::shared_ptr<LibraryCaches> of(Repository& repo);

  // Folded search texts of the notes. Interface thread only.
  SearchTextCache& search() { return search_; }
  // The notes' sort keys, brought in line with whichever snapshot a list is made from.
  NoteFactsIndex& facts() { return facts_; }

  // Once per library: folds the search texts of the snapshot's notes on a worker and hands them
  // to the cache on `home` (the interface thread), so that the first search of a session reads
  // them instead of folding every note itself. A search that comes earlier folds as it goes.
  void warmUp(SnapshotPtr snapshot, Executor home);
  // Whether the warm-up's texts have been taken into the cache.
  bool warm() const { return warm_; }

 private:
  struct Worker;
  Task<void> fold(SnapshotPtr snapshot);

  SearchTextCache search_;
  NoteFactsIndex facts_;
  std::unique_ptr<Worker> worker_;
  bool warming_ = false;
  bool warm_ = false;
};

}  // namespace qm
