/*
 * Answers a context's time and attachment lookups and fills contexts with a snapshot's notebook,
 * tag and attachment maps; the shared-pointer overload also holds the snapshot so those map
 * pointers stay valid.
 */
#include "search/search_context.h"

namespace qm {

TimePoint SearchContext::evaluationTime() const {
  if (now) return *now;
  return clock ? clock->now() : SystemClock::instance().now();
}

const std::vector<RecordPtr>& SearchContext::attachmentsOf(std::string_view noteId) const {
  // A reference must outlive the call, so a missing map, an empty map or an unknown id all return
  // this one empty list.
  static const std::vector<RecordPtr> none;
  if (!attachmentsByNote || attachmentsByNote->empty()) return none;
  auto it = attachmentsByNote->find(noteId);
  return it == attachmentsByNote->end() ? none : it->second;
}

SearchContext makeSearchContext(const Snapshot& snapshot, SearchTextCache* cache) {
  SearchContext ctx;
  ctx.notebooks = &snapshot.notebookById;
  ctx.tags = &snapshot.tagById;
  ctx.attachmentsByNote = &snapshot.attachmentsByNote;
  ctx.cache = cache;
  return ctx;
}

SearchContext makeSearchContext(SnapshotPtr snapshot, SearchTextCache* cache) {
  // Dereferences before the move below empties `snapshot`.
  SearchContext ctx = makeSearchContext(*snapshot, cache);
  ctx.snapshot = std::move(snapshot);
  return ctx;
}

}  // namespace qm
