#include "app/note_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "content/messages.h"
#include "core/text_utils.h"
#include "search/highlight.h"

namespace qm {

using nlohmann::json;

namespace {

constexpr std::size_t kSnippetLength = 140;
constexpr std::size_t kMaxWindow = 500;

json pieces(std::string_view text, const std::vector<std::string>& words) {
  json out = json::array();
  if (words.empty()) {
    out.push_back({{"text", text}, {"hl", false}});
    return out;
  }
  for (const HighlightPiece& p : highlightText(text, words)) {
    out.push_back({{"text", p.text}, {"hl", p.highlighted}});
  }
  return out;
}

json header(const Snapshot& snap, const View& view) {
  std::string title(msg::notes);
  json menu = nullptr;
  switch (view.kind) {
    case ViewKind::Notebook:
      if (const Record* nb = snap.notebook(view.param)) {
        title = nb->str(field::name);
        menu = "notebook";
      } else {
        title = msg::notebook;
      }
      break;
    case ViewKind::Stack:
      title = view.param;
      menu = "stack";
      break;
    case ViewKind::Tag:
      if (const Record* t = snap.tag(view.param)) {
        title = t->str(field::name);
        menu = "tag";
      } else {
        title = msg::tag;
      }
      break;
    case ViewKind::Shortcuts:
      title = msg::shortcuts;
      break;
    case ViewKind::Reminders:
      title = msg::reminders;
      break;
    case ViewKind::Trash:
      title = msg::trash;
      break;
    case ViewKind::Templates:
      title = msg::templates;
      menu = "templates";
      break;
    case ViewKind::Search:
      title = msg::fill(msg::searchTitle, {{"query", view.param}});
      break;
    default:
      break;
  }
  return {{"title", title}, {"icon", viewKindName(view.kind)}, {"menu", menu}};
}

json emptyState(const View& view) {
  auto text = [](std::string_view t) { return json{{"text", t}, {"button", nullptr}}; };
  switch (view.kind) {
    case ViewKind::Templates:
      return {{"text", msg::templatesEmpty},
              {"button", {{"label", msg::newTemplate}, {"action", "newTemplate"}}}};
    case ViewKind::Trash:
      return text(msg::trashEmpty);
    case ViewKind::Search:
      return text(msg::searchEmpty);
    case ViewKind::Shortcuts:
      return text(msg::shortcutsListEmpty);
    case ViewKind::Reminders:
      return text(msg::remindersEmpty);
    default:
      return {{"text", msg::notesEmpty},
              {"button", {{"label", msg::newNote}, {"action", "newNote"}}}};
  }
}

}  // namespace

NoteFactsIndex& NoteListModel::facts(const SnapshotPtr& snapshot) {
  if (factsOf_ != snapshot) {
    facts_.update(*snapshot);
    factsOf_ = snapshot;
  }
  return facts_;
}

const RecordPtr& NoteListModel::at(const Cached& c, std::size_t listIndex) const {
  return c.indexed ? c.snapshot->notes[c.members[listIndex]] : c.notes[listIndex];
}

NoteListModel::Cached& NoteListModel::listFor(const SnapshotPtr& snapshot, const View& view,
                                              SortKey sort) {
  const ListOrder order = listOrderFor(view);
  const bool sortMatters = order == ListOrder::Sorted;
  if (hasCached_ && cached_.snapshot == snapshot && cached_.view == view &&
      (!sortMatters || cached_.sort == sort)) {
    return cached_;
  }
  cached_ = Cached{snapshot, view, order, sort, false, {}, {}, {}};
  hasCached_ = true;
  if (view.kind == ViewKind::Search || view.kind == ViewKind::Templates) {
    cached_.notes = viewNotes(view, snapshot, ViewSearch{&searchCache_, &clock_, zone_});
    return cached_;
  }

  // The same selection as viewNotes, read from the facts.
  cached_.indexed = true;
  NoteFactsIndex& index = facts(snapshot);
  std::vector<NoteFacts>& all = index.facts();
  std::vector<std::uint32_t> stackNotebooks;
  if (view.kind == ViewKind::Stack) {
    for (const RecordPtr& nb : snapshot->notebooks) {
      if (auto s = nb->optStr(field::stack); s && *s == view.param) {
        stackNotebooks.push_back(index.intern(nb->id()));
      }
    }
  }
  const std::uint32_t wanted = index.intern(view.param);  // the notebook or tag of the view
  std::vector<std::uint32_t>& members = cached_.members;
  members.reserve(all.size());
  for (std::size_t i = 0; i < all.size(); ++i) {
    const NoteFacts& f = all[i];
    bool keep;
    switch (view.kind) {
      case ViewKind::Trash:
        keep = f.inTrash;
        break;
      case ViewKind::Notebook:
        keep = !f.inTrash && f.notebook == wanted;
        break;
      case ViewKind::Stack:
        keep = !f.inTrash && std::find(stackNotebooks.begin(), stackNotebooks.end(), f.notebook) !=
                                 stackNotebooks.end();
        break;
      case ViewKind::Tag:
        keep = !f.inTrash && std::find(f.tags.begin(), f.tags.end(), wanted) != f.tags.end();
        break;
      case ViewKind::Shortcuts:
        keep = !f.inTrash && f.shortcut;
        break;
      case ViewKind::Reminders:
        keep = !f.inTrash && f.hasReminder;
        break;
      default:
        keep = !f.inTrash;
        break;
    }
    if (keep) members.push_back(static_cast<std::uint32_t>(i));
  }
  return cached_;
}

void NoteListModel::ensureOrdered(Cached& c, std::size_t count) {
  const std::size_t n = c.size();
  count = std::min(count, n);
  if (c.positions.size() >= count) return;
  // A longer prefix than asked: the next windows of a scrolling list come for free.
  std::size_t want = std::max(count, std::min(n, std::size_t{200}));
  if (want * 4 > n) want = n;
  if (!c.indexed) {
    c.positions = orderPositions(c.notes, c.order, c.sort, want, &titleKeys_);
    return;
  }
  std::vector<NoteFacts>& all = facts(c.snapshot).facts();
  std::vector<OrderItem> items(n);
  bool descending = false;
  for (std::size_t k = 0; k < n; ++k) {
    NoteFacts& f = all[c.members[k]];
    OrderItem& it = items[k];
    it.pos = static_cast<std::uint32_t>(k);
    switch (c.order) {
      case ListOrder::Reminders:
        it.group = f.reminderDone ? 1 : 0;
        it.text = NoteFacts::text(f.reminderAt);
        break;
      case ListOrder::Trash:
        it.text = NoteFacts::text(f.trashed);
        descending = true;
        break;
      case ListOrder::Sorted:
        switch (c.sort) {
          case SortKey::ModifiedDesc:
            descending = true;
            [[fallthrough]];
          case SortKey::ModifiedAsc:
            it.text = NoteFacts::text(f.modified);
            break;
          case SortKey::CreatedDesc:
            descending = true;
            [[fallthrough]];
          case SortKey::CreatedAsc:
            it.text = NoteFacts::text(f.created);
            break;
          case SortKey::TitleDesc:
            descending = true;
            [[fallthrough]];
          case SortKey::TitleAsc:
            it.text = NoteFactsIndex::titleKey(f);
            it.group = it.text.empty() ? 1 : 0;  // untitled notes last in both directions
            break;
        }
        break;
    }
  }
  orderItems(items, descending, want);
  c.positions.clear();
  c.positions.reserve(items.size());
  for (const OrderItem& it : items) c.positions.push_back(it.pos);
}

std::vector<RecordPtr> NoteListModel::ordered(const SnapshotPtr& snapshot, const View& view,
                                              SortKey sort) {
  Cached& c = listFor(snapshot, view, sort);
  ensureOrdered(c, c.size());
  std::vector<RecordPtr> out;
  out.reserve(c.positions.size());
  for (std::size_t p : c.positions) out.push_back(at(c, p));
  return out;
}

json NoteListModel::build(const SnapshotPtr& snapshot, const NoteListRequest& request) {
  const Snapshot& snap = *snapshot;
  const View& view = request.route.view;
  Cached& c = listFor(snapshot, view, request.sort);
  const std::size_t total = c.size();
  const std::size_t offset = std::min(request.offset, total);
  const std::size_t limit = std::min(request.limit, kMaxWindow);
  const std::size_t end = std::min(total, offset + limit);
  ensureOrdered(c, end);

  // Where the open note sits in the whole list; sorting further only when it is listed beyond
  // the part sorted so far.
  long selectedIndex = -1;
  const std::optional<std::string>& open = request.route.noteId;
  const RecordPtr* openRecord = open ? snap.noteById.find(*open) : nullptr;
  if (openRecord) {
    // Found by record identity: a scan of pointers, not of the notes themselves.
    std::optional<std::size_t> listed;
    for (std::size_t k = 0; k < total && !listed; ++k) {
      if (at(c, k).get() == openRecord->get()) listed = k;
    }
    if (listed) {
      const std::size_t pos = *listed;
      auto where = std::find(c.positions.begin(), c.positions.end(), pos);
      if (where == c.positions.end()) {
        ensureOrdered(c, total);
        where = std::find(c.positions.begin(), c.positions.end(), pos);
      }
      selectedIndex = static_cast<long>(where - c.positions.begin());
    }
  }

  // Automatic selection: keep the open note when it is listed, or when it is a live note that is
  // not in the trash (or the view is the trash); otherwise the first note, or none.
  json autoSelect = nullptr;
  if (open && selectedIndex >= 0) {
    autoSelect = *open;
  } else if (const Record* n = open ? snap.note(*open) : nullptr;
             n && (!inTrash(*n) || view.kind == ViewKind::Trash)) {
    autoSelect = *open;
  } else if (total > 0) {
    ensureOrdered(c, 1);
    autoSelect = at(c, c.positions[0])->id();
  }

  const bool reminders = view.kind == ViewKind::Reminders;
  const bool trash = view.kind == ViewKind::Trash;
  const bool search = view.kind == ViewKind::Search;
  const std::vector<std::string> words =
      search ? highlightTerms(view.param) : std::vector<std::string>{};
  const TimePoint now = clock_.now();

  json items = json::array();
  for (std::size_t i = offset; i < end; ++i) {
    const RecordPtr& p = at(c, c.positions[i]);
    const Record& note = *p;
    const std::string title = displayTitle(note.str(field::title));
    std::string text = snippet(note.str(field::content_text), kSnippetLength);
    const bool snippetEmpty = text.empty();
    if (snippetEmpty) text = msg::noSnippet;

    const bool hasReminder = !note.isNull(field::reminder_at);
    const bool reminderDone = !note.isNull(field::reminder_done_at);
    const std::string time = reminders && hasReminder
                                 ? formatDateTime(note.str(field::reminder_at), zone_)
                                 : relativeTime(note.str(field::modified_at), now, zone_);
    json notebook = nullptr;
    if (view.kind != ViewKind::Notebook || request.density == Density::Compact) {
      if (const Record* nb = snap.notebook(note.str(field::notebook_id))) {
        notebook = nb->str(field::name);
      }
    }
    items.push_back({
        {"id", note.id()},
        {"title", title},
        {"titlePieces", pieces(title, words)},
        {"starred", note.flag(field::is_shortcut)},
        {"snippet", text},
        {"snippetEmpty", snippetEmpty},
        {"snippetPieces", snippetEmpty ? pieces(text, {}) : pieces(text, words)},
        {"time", time},
        {"notebook", notebook},
        {"attachments", snap.attachmentsOf(note.id()).size()},
        {"bell", hasReminder && !reminderDone && !reminders},
        {"reminder", reminders ? json{{"done", reminderDone}} : json(nullptr)},
        // Thumbnails come with the attachment route; until it serves bytes there is none.
        {"thumbnail", nullptr},
        {"inTrash", inTrash(note)},
    });
  }

  json toolbar;
  toolbar["save"] = search;
  toolbar["emptyTrash"] =
      trash ? json{{"label", msg::emptyTrash}, {"enabled", total > 0}} : json(nullptr);
  if (trash || search || reminders) {
    toolbar["sort"] = nullptr;
  } else {
    json options = json::array();
    for (SortKey k : ALL_SORT_KEYS) {
      options.push_back(
          {{"key", sortKeyName(k)}, {"label", sortKeyLabel(k)}, {"checked", k == request.sort}});
    }
    toolbar["sort"] = {{"label", msg::sorting}, {"options", std::move(options)}};
  }
  if (trash || search) {
    toolbar["density"] = nullptr;
  } else {
    toolbar["density"] = {
        {"value", densityName(request.density)},
        {"title", request.density == Density::Snippet ? msg::compactView : msg::snippetView}};
  }

  json out;
  out["header"] = header(snap, view);
  out["countText"] = msg::count(msg::noteCountForms, static_cast<std::int64_t>(total));
  out["total"] = total;
  out["offset"] = offset;
  out["toolbar"] = std::move(toolbar);
  out["density"] = densityName(request.density);
  out["empty"] = total == 0 ? emptyState(view) : json(nullptr);
  out["items"] = std::move(items);
  out["selectedIndex"] = selectedIndex;
  out["autoSelect"] = std::move(autoSelect);
  out["highlight"] = words;
  return out;
}

}  // namespace qm
