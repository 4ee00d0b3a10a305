#pragma once
// The note list of a view as cards, fetched in windows. The ordered list is kept between
// windows of the same snapshot, view and order, and only as much of it is sorted as has been
// asked for.
#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "app/note_facts.h"
#include "app/preferences.h"
#include "app/route.h"
#include "app/sort_notes.h"
#include "app/view_notes.h"
#include "core/clock.h"
#include "core/local_time.h"
#include "core/snapshot.h"
#include "search/search_cache.h"

namespace qm {

struct NoteListRequest {
  Route route;
  std::size_t offset = 0;
  std::size_t limit = 50;
  SortKey sort = DEFAULT_SORT_KEY;
  Density density = Density::Snippet;
};

class NoteListModel {
 public:
  NoteListModel(const Clock& clock, TimeZone zone = TimeZone::system())
      : clock_(clock), zone_(std::move(zone)) {}

  // See docs/bridge.md, getNoteList.
  nlohmann::json build(const SnapshotPtr& snapshot, const NoteListRequest& request);

  // The whole ordered list (tests and tools).
  std::vector<RecordPtr> ordered(const SnapshotPtr& snapshot, const View& view, SortKey sort);

  // The per-note facts, brought up to date with the snapshot (the sidebar counts read them too).
  NoteFactsIndex& facts(const SnapshotPtr& snapshot);

 private:
  struct Cached {
    SnapshotPtr snapshot;
    View view;
    ListOrder order = ListOrder::Sorted;
    SortKey sort = DEFAULT_SORT_KEY;
    // Views answered from the facts list positions of the snapshot's notes; search and
    // templates keep their own list.
    bool indexed = false;
    std::vector<std::uint32_t> members;
    std::vector<RecordPtr> notes;
    std::vector<std::size_t> positions;  // the first entries of the order, as list indices
    std::size_t size() const { return indexed ? members.size() : notes.size(); }
  };
  Cached& listFor(const SnapshotPtr& snapshot, const View& view, SortKey sort);
  void ensureOrdered(Cached& c, std::size_t count);
  const RecordPtr& at(const Cached& c, std::size_t listIndex) const;

  const Clock& clock_;
  TimeZone zone_;
  Cached cached_;
  bool hasCached_ = false;
  NoteFactsIndex facts_;
  SnapshotPtr factsOf_;  // the snapshot the facts are in line with
  TitleKeyCache titleKeys_;
  SearchTextCache searchCache_;
};

}  // namespace qm
