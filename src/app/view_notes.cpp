/*
 * Picks which note positions a view shows by reading the snapshot's per-note facts (flags,
 * notebook and tag indexes) rather than the note records, except where an id has no index.
 * viewPositions handles the filtering. The search kind is delegated to searchPositions, and
 * shortcuts come back as the snapshot stores them. Every other kind is a single scan that yields
 * positions in ascending order. viewNotes turns those positions into records, but templates come
 * straight from snapshot->templates. Ordering is left to the caller, with listOrderFor naming the
 * order.
 */
#include "app/view_notes.h"

#include <algorithm>

#include "search/query_match.h"
#include "search/search_context.h"

namespace qm {

// Only reminders and trash have orders of their own; every other kind, search included, gets the
// sorted order.
ListOrder listOrderFor(const View& view) {
  switch (view.kind) {
    case ViewKind::Reminders:
      return ListOrder::Reminders;
    case ViewKind::Trash:
      return ListOrder::Trash;
    default:
      return ListOrder::Sorted;
  }
}

std::vector<std::uint32_t> viewPositions(const View& view, const SnapshotPtr& snapshot,
                                         const ViewSearch& search) {
  const Snapshot& snap = *snapshot;
  const NoteColumns& f = snap.facts;
  const std::size_t n = snap.notes.size();
  std::vector<std::uint32_t> out;
  if (view.kind == ViewKind::Search) {
    // The caller's clock and zone are copied into the context so the search sees the same time and
    // zone as the caller; trashed notes are skipped by their flag bit.
    SearchContext ctx = makeSearchContext(snapshot, search.cache);
    ctx.clock = search.clock;
    ctx.zone = search.zone;
    return searchPositions(snap.notes, view.param, ctx, SearchSkip{&f.flags, note_flag::trashed});
  }
  // Shortcuts are returned as the snapshot lists them; nothing is filtered here, not even the
  // trash flag.
  if (view.kind == ViewKind::Shortcuts) return snap.shortcuts;

  // A notebook or tag the snapshot does not hold (a stale route, or one only named by notes)
  // has no position: its notes are found by their ids.
  std::uint32_t wanted = kNoIndex;
  // When true, each note's id string field is compared with the view parameter instead of an
  // index, which is slower but finds notes naming an unindexed notebook or tag.
  bool byId = false;
  if (view.kind == ViewKind::Notebook) {
    wanted = snap.notebookIndex(view.param);
    byId = wanted == kNoIndex;
  } else if (view.kind == ViewKind::Tag) {
    wanted = snap.tagIndex(view.param);
    byId = wanted == kNoIndex;
  }
  std::vector<bool> inStack;
  if (view.kind == ViewKind::Stack) {
    // Marks every notebook whose stack field equals the parameter; a note is then kept by one
    // lookup of its notebook index. Notebooks without a stack field never match.
    inStack.assign(snap.notebooks.size() + 1, false);
    for (std::size_t k = 0; k < snap.notebooks.size(); ++k)
      if (auto s = snap.notebooks[k]->optStr(field::stack); s && *s == view.param)
        inStack[k] = true;
  }

  // The All view keeps nearly every note, so it reserves for all of them; other views start from a
  // guess of 256.
  out.reserve(view.kind == ViewKind::All ? n : 256);
  for (std::size_t i = 0; i < n; ++i) {
    // Trashed notes appear only in the trash view; every other case below tests this flag first.
    const bool trashed = f.has(i, note_flag::trashed);
    bool keep;
    switch (view.kind) {
      case ViewKind::Trash:
        keep = trashed;
        break;
      case ViewKind::Notebook:
        keep = !trashed && (byId ? snap.notes[i]->str(field::notebook_id) == view.param
                                 : f.notebook[i] == wanted);
        break;
      case ViewKind::Stack:
        // A note whose notebook the snapshot does not hold has kNoIndex and belongs to no stack;
        // the check also keeps that value out of the inStack lookup.
        keep = !trashed && f.notebook[i] != kNoIndex && inStack[f.notebook[i]];
        break;
      case ViewKind::Tag:
        if (trashed) {
          keep = false;
        } else if (byId) {
          const auto ids = snap.notes[i]->stringList(field::tag_ids);
          keep = std::find(ids.begin(), ids.end(), view.param) != ids.end();
        } else {
          const auto tags = f.tagsOf(i);
          keep = std::find(tags.begin(), tags.end(), wanted) != tags.end();
        }
        break;
      case ViewKind::Reminders:
        keep = !trashed && f.has(i, note_flag::reminder);
        break;
      // The remaining kinds, All among them, keep every note that is not trashed.
      default:
        keep = !trashed;
        break;
    }
    if (keep) out.push_back(static_cast<std::uint32_t>(i));
  }
  return out;
}

std::vector<RecordPtr> viewNotes(const View& view, const SnapshotPtr& snapshot,
                                 const ViewSearch& search) {
  // Templates are not in snapshot->notes, so positions cannot describe them.
  if (view.kind == ViewKind::Templates) return snapshot->templates;
  std::vector<RecordPtr> out;
  const std::vector<std::uint32_t> positions = viewPositions(view, snapshot, search);
  out.reserve(positions.size());
  for (std::uint32_t i : positions) out.push_back(snapshot->notes[i]);
  return out;
}

}  // namespace qm
