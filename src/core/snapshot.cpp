#include "core/snapshot.h"

#include <algorithm>

#include "core/collation.h"
#include "core/names.h"

namespace qm {

void IdMap::reserve(std::size_t n) {
  std::size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  slots_.assign(cap, Slot{});
  size_ = 0;
}

void IdMap::insert(std::size_t hash, const RecordPtr* record) {
  if ((size_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    reserve(std::max<std::size_t>(size_ + 1, old.size()));
    for (const Slot& s : old)
      if (s.record) insert(s.hash, s.record);
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (!slots_[i].record) {
      slots_[i] = Slot{hash, record};
      ++size_;
      return;
    }
  }
}

const RecordPtr* IdMap::find(std::string_view id) const {
  if (slots_.empty()) return nullptr;
  const std::size_t hash = hashId(id);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.record) return nullptr;
    if (s.hash == hash && (*s.record)->id() == id) return s.record;
  }
}

TableRow TableRow::of(Kind kind, RecordPtr record) {
  TableRow row;
  row.hash = hashId(record->id());
  if (!record->deleted()) row.flags |= kLive;
  if (kind == Kind::Notes && isTemplate(*record)) row.flags |= kTemplate;
  row.record = std::move(record);
  return row;
}

namespace {

void collectLive(const TableRows& rows, std::vector<RecordPtr>& out) {
  for (const auto& row : rows)
    if (row.flags & TableRow::kLive) out.push_back(row.record);
}

void index(const std::vector<RecordPtr>& records, IdMap& map) {
  for (const auto& r : records) map.insert(hashId(r->id()), &r);
}

}  // namespace

SnapshotPtr buildSnapshot(const std::array<const TableRows*, RECORD_KINDS.size()>& tables) {
  auto s = std::make_shared<Snapshot>();
  auto rows = [&](Kind k) -> const TableRows& { return *tables[static_cast<std::size_t>(k)]; };

  collectLive(rows(Kind::Notebooks), s->notebooks);
  sortByName(s->notebooks);
  s->notebookById.reserve(s->notebooks.size());
  index(s->notebooks, s->notebookById);

  collectLive(rows(Kind::Tags), s->tags);
  sortByName(s->tags);
  s->tagById.reserve(s->tags.size());
  index(s->tags, s->tagById);

  // Notes are the bulk: classify and hash from the rows alone.
  const TableRows& notes = rows(Kind::Notes);
  s->notes.reserve(notes.size());
  std::size_t live = 0;
  for (const auto& row : notes) {
    if (!(row.flags & TableRow::kLive)) continue;
    ++live;
    (row.flags & TableRow::kTemplate ? s->templates : s->notes).push_back(row.record);
  }
  sortByLatvian(s->templates, field::title);
  s->noteById.reserve(live);
  std::size_t n = 0;
  for (const auto& row : notes)
    if ((row.flags & TableRow::kLive) && !(row.flags & TableRow::kTemplate))
      s->noteById.insert(row.hash, &s->notes[n++]);
  index(s->templates, s->noteById);  // few, and already re-ordered by title

  collectLive(rows(Kind::Attachments), s->attachments);
  for (const auto& a : s->attachments) s->attachmentsByNote[a->str(field::note_id)].push_back(a);

  collectLive(rows(Kind::SavedSearches), s->savedSearches);
  sortByName(s->savedSearches);
  return s;
}

SnapshotPtr buildSnapshot(const std::array<std::vector<RecordPtr>, RECORD_KINDS.size()>& tables) {
  std::array<TableRows, RECORD_KINDS.size()> rows;
  std::array<const TableRows*, RECORD_KINDS.size()> views{};
  for (Kind k : RECORD_KINDS) {
    const auto i = static_cast<std::size_t>(k);
    for (const auto& r : tables[i]) rows[i].push_back(TableRow::of(k, r));
    views[i] = &rows[i];
  }
  return buildSnapshot(views);
}

const std::vector<RecordPtr>& Snapshot::attachmentsOf(std::string_view noteId) const {
  static const std::vector<RecordPtr> none;
  auto it = attachmentsByNote.find(noteId);
  return it == attachmentsByNote.end() ? none : it->second;
}

StackGrouping groupByStack(const std::vector<RecordPtr>& notebooks) {
  StackGrouping out;
  std::unordered_map<std::string_view, std::size_t> byName;
  for (const auto& nb : notebooks) {
    auto stack = nb->optStr(field::stack);
    if (!stack || stack->empty()) {
      out.loose.push_back(nb);
      continue;
    }
    auto [it, inserted] = byName.emplace(*stack, out.stacks.size());
    if (inserted) out.stacks.push_back(StackGroup{std::string(*stack), {}});
    out.stacks[it->second].notebooks.push_back(nb);
  }
  std::stable_sort(
      out.stacks.begin(), out.stacks.end(),
      [](const StackGroup& a, const StackGroup& b) { return compareNames(a.name, b.name) < 0; });
  return out;
}

}  // namespace qm
