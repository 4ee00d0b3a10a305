#pragma once
// Which notes the note list shows for a view, before ordering.
#include <vector>

#include "app/route.h"
#include "app/sort_notes.h"
#include "core/clock.h"
#include "core/local_time.h"
#include "core/snapshot.h"

namespace qm {

class SearchTextCache;

// What the search view needs beyond the snapshot.
struct ViewSearch {
  SearchTextCache* cache = nullptr;
  const Clock* clock = nullptr;
  TimeZone zone = TimeZone::system();
};

std::vector<RecordPtr> viewNotes(const View& view, const SnapshotPtr& snapshot,
                                 const ViewSearch& search = {});

// The same as positions in snapshot->notes, ascending, read from the snapshot's facts. Not for
// the templates view, whose notes are snapshot->templates.
std::vector<std::uint32_t> viewPositions(const View& view, const SnapshotPtr& snapshot,
                                         const ViewSearch& search = {});

// The list order a view uses: the reminders and the trash have their own.
ListOrder listOrderFor(const View& view);

}  // namespace qm
