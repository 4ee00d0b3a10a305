#include "app/view_notes.h"

#include "search/query_match.h"
#include "search/search_context.h"

namespace qm {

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

std::vector<RecordPtr> viewNotes(const View& view, const SnapshotPtr& snapshot,
                                 const ViewSearch& search) {
  const Snapshot& snap = *snapshot;
  std::vector<RecordPtr> out;
  if (view.kind == ViewKind::Templates) return snap.templates;
  if (view.kind == ViewKind::Trash) {
    for (const RecordPtr& n : snap.notes) {
      if (inTrash(*n)) out.push_back(n);
    }
    return out;
  }

  std::vector<std::string_view> stackNotebooks;  // ids of the stack's live notebooks
  if (view.kind == ViewKind::Stack) {
    for (const RecordPtr& nb : snap.notebooks) {
      if (auto s = nb->optStr(field::stack); s && *s == view.param) {
        stackNotebooks.push_back(nb->id());
      }
    }
  }
  auto inStack = [&](std::string_view notebookId) {
    for (std::string_view id : stackNotebooks) {
      if (id == notebookId) return true;
    }
    return false;
  };

  out.reserve(snap.notes.size());
  for (const RecordPtr& n : snap.notes) {
    const Record& note = *n;
    if (inTrash(note)) continue;
    bool keep = true;
    switch (view.kind) {
      case ViewKind::Notebook:
        keep = note.str(field::notebook_id) == view.param;
        break;
      case ViewKind::Stack:
        keep = inStack(note.str(field::notebook_id));
        break;
      case ViewKind::Tag: {
        keep = false;
        for (std::string_view id : note.stringList(field::tag_ids)) {
          if (id == view.param) {
            keep = true;
            break;
          }
        }
        break;
      }
      case ViewKind::Shortcuts:
        keep = note.flag(field::is_shortcut);
        break;
      case ViewKind::Reminders:
        keep = !note.isNull(field::reminder_at);
        break;
      default:
        break;
    }
    if (keep) out.push_back(n);
  }
  if (view.kind == ViewKind::Search) {
    SearchContext ctx = makeSearchContext(snapshot, search.cache);
    ctx.clock = search.clock;
    ctx.zone = search.zone;
    return searchNotes(out, view.param, ctx);
  }
  return out;
}

}  // namespace qm
