#pragma once
// What field terms look things up in: the live notebooks, tags and attachments of one snapshot,
// the moment date expressions count from, the local zone, and the text cache to search with.
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/snapshot.h"
#include "search/search_cache.h"

namespace qm {

struct SearchContext {
  // The snapshot's maps. A context made from a plain Snapshot must not outlive it; one made
  // from a shared snapshot keeps it alive in `snapshot`.
  const IdMap* notebooks = nullptr;
  const IdMap* tags = nullptr;
  const AttachmentsByNote* attachmentsByNote = nullptr;
  SnapshotPtr snapshot;

  // Date expressions count from `now`; when it is not given, from `clock` at evaluation (the
  // system clock when that is null too).
  std::optional<TimePoint> now;
  const Clock* clock = nullptr;
  TimeZone zone = TimeZone::system();

  // Folded texts are kept here between searches; without a cache every search folds afresh.
  SearchTextCache* cache = nullptr;

  TimePoint evaluationTime() const;
  const std::vector<RecordPtr>& attachmentsOf(std::string_view noteId) const;
};

SearchContext makeSearchContext(const Snapshot& snapshot, SearchTextCache* cache = nullptr);
SearchContext makeSearchContext(SnapshotPtr snapshot, SearchTextCache* cache = nullptr);

}  // namespace qm
