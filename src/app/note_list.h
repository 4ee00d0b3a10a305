#pragma once
// The note list of a view as cards, fetched in windows. The ordered list is kept between
// windows of the same snapshot, view and order, and only as much of it is sorted as has been
// asked for.
#include <cstddef>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "app/library_caches.h"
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

  // Lists are made with the folded search texts and sort keys of `caches` (shared by the pages
  // of a library) instead of the model's own; null goes back to the own ones. The caches must
  // outlive their use here.
  void useCaches(LibraryCaches* caches);

  // The sort keys of the snapshot's notes, brought up to date with it.
  NoteFactsIndex& facts(const SnapshotPtr& snapshot);

 private:
  // One list of the current snapshot: its notes, and their order as far as it was needed. The
  // first window is served from a partial sort; a window past it sorts the whole list once, and
  // every later window of the same list slices that order.
  struct Cached {
    View view;
    ListOrder order = ListOrder::Sorted;
    SortKey sort = DEFAULT_SORT_KEY;
    // Positions in the snapshot's notes (ascending); the templates view keeps its own list.
    bool indexed = false;
    std::vector<std::uint32_t> members;
    std::vector<RecordPtr> notes;
    std::vector<std::uint32_t> positions;  // list indices in order: a prefix, or all when full
    bool full = false;
    std::vector<std::uint32_t> rank;  // list index -> place in the order, made when asked
    std::size_t size() const { return indexed ? members.size() : notes.size(); }
  };
  // Lists kept per snapshot: the view and order shown, plus a few the page went back and forth
  // between.
  static constexpr std::size_t kKeptLists = 4;
  Cached& listFor(const SnapshotPtr& snapshot, const View& view, SortKey sort);
  void ensureOrdered(Cached& c, std::size_t count);
  // Where the note with this id is in the list's order, if it is listed.
  std::optional<std::size_t> placeOf(Cached& c, std::string_view id);
  const RecordPtr& at(const Cached& c, std::size_t listIndex) const;

  const Clock& clock_;
  TimeZone zone_;
  SnapshotPtr listsOf_;
  std::vector<std::unique_ptr<Cached>> lists_;  // the last used at the back
  TitleKeyCache titleKeys_;
  NoteFactsIndex ownFacts_;
  SearchTextCache ownSearchCache_;
  NoteFactsIndex* facts_ = &ownFacts_;
  SearchTextCache* searchCache_ = &ownSearchCache_;
};

}  // namespace qm
