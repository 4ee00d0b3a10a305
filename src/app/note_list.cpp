/*
 * Builds the card list of a view as JSON, one window at a time. listFor finds or makes a Cached
 * list for the snapshot, view and sort key, and keeps a few of them per snapshot. ensureOrdered
 * then orders as much of that list as the window needs, using the note facts (shared or the
 * model's own) as sort keys. build reads the window's cards through positions and at, finds the
 * open note's place with placeOf, and adds the header, toolbar and empty state. Search words
 * become mark ranges counted in UTF-16 units.
 */
#include "app/note_list.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "content/messages.h"
#include "core/text_utils.h"
#include "search/highlight.h"

namespace qm {

using nlohmann::json;

namespace {

// The card picture: the thumbnail address of the note's first picture attachment.
json thumbnailAddress(const Snapshot& snap, std::string_view noteId) {
  // Attachments are checked in the order attachmentsOf answers them, and the first whose MIME type
  // starts with "image/" gives the address. A note without one gets JSON null, and build then
  // leaves the thumbnail off the card.
  for (const RecordPtr& a : snap.attachmentsOf(noteId)) {
    if (a->str(field::mime).starts_with("image/")) {
      return "/attachments/" + std::string(a->id()) + "/thumbnail";
    }
  }
  return nullptr;
}

// snippet() cuts card text to kSnippetLength characters. A window carries at most kMaxWindow
// cards, whatever limit the request asks for.
constexpr std::size_t kSnippetLength = 140;
constexpr std::size_t kMaxWindow = 500;

// UTF-16 code units of a UTF-8 text, as the views count string positions.
std::size_t utf16Length(std::string_view text) {
  // Only bytes that are not UTF-8 continuation bytes (10xxxxxx) start a character. A lead byte of
  // 0xF0 or above starts a four-byte sequence, which counts as two UTF-16 units. Example: a
  // two-byte letter followed by a four-byte character counts 1 + 2 = 3.
  std::size_t n = 0;
  for (unsigned char ch : text) {
    if ((ch & 0xC0) != 0x80) ++n;  // one per character...
    if (ch >= 0xF0) ++n;           // ...and a surrogate pair beyond the basic plane
  }
  return n;
}

// Where the search words are marked in a text: start and end pairs, flattened, in UTF-16 code
// units; empty when nothing is marked. The view cuts the text it already has at these places.
json marks(std::string_view text, const std::vector<std::string>& words) {
  // `at` advances by each piece's UTF-16 length, so every mark is a place in the whole text.
  // Example: "abc" with the word "b", split into "a", "b" and "c", gives [1, 2]. With no words,
  // highlightText is never called.
  json out = json::array();
  if (words.empty()) return out;
  std::size_t at = 0;
  for (const HighlightPiece& p : highlightText(text, words)) {
    const std::size_t length = utf16Length(p.text);
    if (p.highlighted) {
      out.push_back(at);
      out.push_back(at + length);
    }
    at += length;
  }
  return out;
}

// The title and menu kind follow the view. A notebook or tag id that the snapshot no longer holds
// gets the generic word and no menu. A stack is titled by its parameter itself.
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
  // Every kind gets its own name as the icon, including the kinds that keep the default title.
  return {{"title", title}, {"icon", viewKindName(view.kind)}, {"menu", menu}};
}

json emptyState(const View& view) {
  // Only the templates view and the default note views offer a create button. The other kinds get
  // their text with a null button.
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

void NoteListModel::useCaches(LibraryCaches* caches) {
  // Null caches point both members back at the model's own, so facts and search texts always come
  // from the same source.
  facts_ = caches ? &caches->facts() : &ownFacts_;
  searchCache_ = caches ? &caches->search() : &ownSearchCache_;
}

NoteFactsIndex& NoteListModel::facts(const SnapshotPtr& snapshot) {
  // Updating first keeps the facts in step with whichever snapshot is passed in.
  facts_->update(snapshot);
  return *facts_;
}

const RecordPtr& NoteListModel::at(const Cached& c, std::size_t listIndex) const {
  // listIndex indexes members or the own notes; it is not a place in the order. Callers map an
  // order place through positions first.
  return c.indexed ? listsOf_->notes[c.members[listIndex]] : c.notes[listIndex];
}

NoteListModel::Cached& NoteListModel::listFor(const SnapshotPtr& snapshot, const View& view,
                                              SortKey sort) {
  // Members are positions in one snapshot's notes, so a new snapshot drops every kept list.
  if (listsOf_ != snapshot) {
    lists_.clear();
    listsOf_ = snapshot;
  }
  const ListOrder order = listOrderFor(view);
  const bool sortMatters = order == ListOrder::Sorted;
  // A hit is rotated to the back, which keeps the least recently used list at the front. The sort
  // key only tells lists apart when their order is Sorted; reminder and trash orders ignore it.
  for (auto it = lists_.begin(); it != lists_.end(); ++it) {
    if ((*it)->view == view && (!sortMatters || (*it)->sort == sort)) {
      std::rotate(it, it + 1, lists_.end());
      return *lists_.back();
    }
  }
  // With kKeptLists (4) lists kept, a fifth distinct list evicts the least recently used one.
  if (lists_.size() >= kKeptLists) lists_.erase(lists_.begin());
  auto c = std::make_unique<Cached>();
  c->view = view;
  c->order = order;
  c->sort = sort;
  // Templates copy the snapshot's template records. Every other view holds ascending positions in
  // the snapshot's notes, chosen by viewPositions, which is given the search cache, the clock and
  // the time zone.
  if (view.kind == ViewKind::Templates) {
    c->notes = snapshot->templates;
  } else {
    c->indexed = true;
    c->members = viewPositions(view, snapshot, ViewSearch{searchCache_, &clock_, zone_});
  }
  lists_.push_back(std::move(c));
  return *lists_.back();
}

void NoteListModel::ensureOrdered(Cached& c, std::size_t count) {
  // count is clamped to the list size. A full list, or one with at least count places already
  // ordered, needs no work.
  const std::size_t n = c.size();
  count = std::min(count, n);
  if (c.full || c.positions.size() >= count) return;
  // The first window sorts a prefix somewhat longer than asked; any window past it sorts the
  // whole list once, so that scrolling on slices the same order.
  std::size_t want = n;
  // Example: with n = 1000 and count = 50, want is 200, and 200 * 4 = 800 ≤ 1000, so only part of
  // the list is ordered. With n = 700 the same test gives 800 > 700, and the whole list is sorted
  // at once.
  if (c.positions.empty()) {
    want = std::max(count, std::min(n, std::size_t{200}));
    if (want * 4 > n) want = n;
  }
  // A template list orders its own records through orderPositions, using the model's title key
  // cache.
  if (!c.indexed) {
    std::vector<std::size_t> p = orderPositions(c.notes, c.order, c.sort, want, &titleKeys_);
    c.positions.assign(p.begin(), p.end());
    c.full = want == n;
    return;
  }
  // Each member gets an OrderItem whose pos is its list index. Its group and text come from the
  // note's facts according to the list order, and descending is set by the trash order or by a
  // descending sort key.
  std::vector<OrderItem> items(n);
  bool descending = false;
  std::vector<NoteFacts>& all = facts(listsOf_).facts();
  for (std::size_t k = 0; k < n; ++k) {
    NoteFacts& f = all[c.members[k]];
    OrderItem& it = items[k];
    it.pos = static_cast<std::uint32_t>(k);
    switch (c.order) {
      case ListOrder::Reminders:
        // Notes whose reminder is not done get group 0 and done ones group 1; the text is the
        // reminder time.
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
  // orderItems is told how far the order is needed (`want`). The resulting item order is then
  // copied into positions as list indices.
  orderItems(items, descending, want);
  c.positions.clear();
  c.positions.reserve(items.size());
  for (const OrderItem& it : items) c.positions.push_back(it.pos);
  // full is set only when want covered the whole list.
  c.full = want == n;
}

std::optional<std::size_t> NoteListModel::placeOf(Cached& c, std::string_view id) {
  std::optional<std::size_t> listed;
  // An indexed list looks up the note's snapshot position and binary-searches it in the ascending
  // members; kNoIndex means the snapshot has no such note. A template list is searched by id, one
  // by one.
  if (c.indexed) {
    const std::uint32_t i = listsOf_->noteIndex(id);
    auto it = std::lower_bound(c.members.begin(), c.members.end(), i);
    if (i != kNoIndex && it != c.members.end() && *it == i)
      listed = static_cast<std::size_t>(it - c.members.begin());
  } else {
    for (std::size_t k = 0; k < c.notes.size() && !listed; ++k)
      if (c.notes[k]->id() == id) listed = k;
  }
  if (!listed) return std::nullopt;
  // While the order is partial, the ordered part is searched linearly. A note not found there
  // makes the whole list sorted before the rank lookup.
  if (!c.full) {
    auto where = std::find(c.positions.begin(), c.positions.end(), *listed);
    if (where != c.positions.end()) return static_cast<std::size_t>(where - c.positions.begin());
    ensureOrdered(c, c.size() + 1);
  }
  // rank inverts positions (rank[list index] = place in order). It is built once and reused for
  // every later lookup in this list.
  if (c.rank.empty()) {
    c.rank.resize(c.positions.size());
    for (std::size_t k = 0; k < c.positions.size(); ++k)
      c.rank[c.positions[k]] = static_cast<std::uint32_t>(k);
  }
  return c.rank[*listed];
}

std::vector<RecordPtr> NoteListModel::ordered(const SnapshotPtr& snapshot, const View& view,
                                              SortKey sort) {
  Cached& c = listFor(snapshot, view, sort);
  // Asking for one more than the size orders the whole list, because count is clamped to the size.
  ensureOrdered(c, c.size() + 1);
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
  // offset is clamped to the total and the window to kMaxWindow. Example: total 120, offset 100,
  // limit 50 gives the window 100 to 120.
  const std::size_t offset = std::min(request.offset, total);
  const std::size_t limit = std::min(request.limit, kMaxWindow);
  const std::size_t end = std::min(total, offset + limit);
  ensureOrdered(c, end);

  // Where the open note sits in the whole list; sorting further only when it is listed beyond
  // the part sorted so far.
  long selectedIndex = -1;
  const std::optional<std::string>& open = request.route.noteId;
  if (open) {
    if (auto place = placeOf(c, *open)) selectedIndex = static_cast<long>(*place);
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
    // Ordering one place is enough to know the first note.
    ensureOrdered(c, 1);
    autoSelect = at(c, c.positions[0])->id();
  }

  const bool reminders = view.kind == ViewKind::Reminders;
  const bool trash = view.kind == ViewKind::Trash;
  const bool search = view.kind == ViewKind::Search;
  // Only a search view's parameter gives highlight words. In other views words stays empty, and
  // marks() returns no ranges.
  const std::vector<std::string> words =
      search ? highlightTerms(view.param) : std::vector<std::string>{};
  const TimePoint now = clock_.now();

  // Cards carry only what they draw, and leave out a mark that is off; notebook names are sent
  // once per window and named by their place in `notebooks`.
  const bool withSnippet = request.density == Density::Snippet;
  // Cards name their notebook except in a notebook view whose density is not Compact.
  const bool withNotebook = view.kind != ViewKind::Notebook || request.density == Density::Compact;
  json notebooks = json::array();
  // notebookPlaces maps each notebook already sent to its index in notebooks, searched linearly.
  // Example: cards in notebooks A, B, A give notebooks ["A", "B"] and card indices 0, 1, 0.
  std::vector<std::pair<const Record*, std::size_t>> notebookPlaces;
  json items = json::array();
  for (std::size_t i = offset; i < end; ++i) {
    // i is a place in the order; positions[i] is the list index, and at() turns that index into
    // the record.
    const RecordPtr& p = at(c, c.positions[i]);
    const Record& note = *p;
    json card = json::object();
    card["id"] = note.id();
    std::string title = displayTitle(note.str(field::title));
    if (json m = marks(title, words); !m.empty()) card["titleMarks"] = std::move(m);
    card["title"] = std::move(title);
    if (withSnippet) {
      // Empty when the note has no text: the view shows its own "no text" line then.
      std::string text = snippet(note.str(field::content_text), kSnippetLength);
      if (json m = marks(text, words); !m.empty()) card["snippetMarks"] = std::move(m);
      card["snippet"] = std::move(text);
    }
    const bool hasReminder = !note.isNull(field::reminder_at);
    const bool reminderDone = !note.isNull(field::reminder_done_at);
    // In the reminders view, a note with a reminder shows its reminder time. Every other card
    // shows its modified time relative to now.
    card["time"] = reminders && hasReminder
                       ? formatDateTime(note.str(field::reminder_at), zone_)
                       : relativeTime(note.str(field::modified_at), now, zone_);
    if (withNotebook) {
      if (const Record* nb = snap.notebook(note.str(field::notebook_id))) {
        auto known = std::find_if(notebookPlaces.begin(), notebookPlaces.end(),
                                  [&](const auto& e) { return e.first == nb; });
        if (known == notebookPlaces.end()) {
          notebookPlaces.emplace_back(nb, notebooks.size());
          notebooks.push_back(nb->str(field::name));
          known = notebookPlaces.end() - 1;
        }
        card["notebook"] = known->second;
      }
    }
    if (note.flag(field::is_shortcut)) card["starred"] = true;
    // The attachment count is sent only when it is nonzero. The bell marks an open reminder
    // outside the reminders view; inside that view, the reminder object with its done mark is sent
    // instead.
    if (const std::size_t n = snap.attachmentsOf(note.id()).size(); n > 0) card["attachments"] = n;
    if (hasReminder && !reminderDone && !reminders) card["bell"] = true;
    if (reminders) card["reminder"] = {{"done", reminderDone}};
    if (withSnippet) {
      if (json thumb = thumbnailAddress(snap, note.id()); !thumb.is_null())
        card["thumbnail"] = std::move(thumb);
    }
    items.push_back(std::move(card));
  }

  json toolbar;
  toolbar["save"] = search;
  toolbar["emptyTrash"] =
      trash ? json{{"label", msg::emptyTrash}, {"enabled", total > 0}} : json(nullptr);
  if (trash || search || reminders) {
    toolbar["sort"] = nullptr;
  } else {
    json options = json::array();
    // Each sort option is checked only when it is the request's key.
    for (SortKey k : ALL_SORT_KEYS) {
      options.push_back(
          {{"key", sortKeyName(k)}, {"label", sortKeyLabel(k)}, {"checked", k == request.sort}});
    }
    toolbar["sort"] = {{"label", msg::sorting}, {"options", std::move(options)}};
  }
  if (trash || search) {
    toolbar["density"] = nullptr;
  } else {
    // The title is the compact view label in snippet density and the snippet view label otherwise.
    toolbar["density"] = {
        {"value", densityName(request.density)},
        {"title", request.density == Density::Snippet ? msg::compactView : msg::snippetView}};
  }

  json out;
  out["header"] = header(snap, view);
  // countText and total describe the whole list, not the window, and offset is sent after
  // clamping.
  out["countText"] = msg::count(msg::noteCountForms, static_cast<std::int64_t>(total));
  out["total"] = total;
  out["offset"] = offset;
  out["toolbar"] = std::move(toolbar);
  out["density"] = densityName(request.density);
  out["empty"] = total == 0 ? emptyState(view) : json(nullptr);
  out["items"] = std::move(items);
  out["notebooks"] = std::move(notebooks);
  out["selectedIndex"] = selectedIndex;
  out["autoSelect"] = std::move(autoSelect);
  // highlight repeats the words that produced the marks.
  out["highlight"] = words;
  return out;
}

}  // namespace qm
