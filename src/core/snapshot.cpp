/*
 * Builds the immutable Snapshot from a Repository's table rows. Live notebooks, tags, notes,
 * templates, attachments and saved searches are gathered into lists and indexed in IdMaps that
 * store addresses of the list entries. buildFacts then fills the flat per-note columns and the
 * sidebar counts. Given a previous snapshot, notes are paired with matchNotes, the facts of notes
 * whose record pointer is unchanged are taken over with their notebook and tag positions remapped,
 * and the counts are corrected note by note when few changed. compareWith runs last: it needs the
 * changed positions and kept flags that buildFacts produces, and it assigns serials and versions
 * from one process-wide counter.
 */
#include "core/snapshot.h"

#include <algorithm>
#include <atomic>

#include "core/collation.h"
#include "core/names.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

void IdMap::reserve(std::size_t n) {
  // Capacity is the smallest power of two, at least 16, that is at least twice n. For n = 100 it
  // is 256. The power of two lets probes wrap with a mask, and the load of at most one half keeps
  // probe chains short.
  std::size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  // This empties the map: every slot is cleared and size_ restarts at zero.
  slots_.assign(cap, Slot{});
  size_ = 0;
}

void IdMap::insert(std::size_t hash, const RecordPtr* record) {
  // Growing before the add keeps the table at most half full, so the probe loop below always
  // reaches an empty slot. With 16 slots and 8 entries, the ninth insert gives 18 > 16, so the
  // table is rebuilt at 32 slots and the old entries are inserted again.
  if ((size_ + 1) * 2 > slots_.size()) {
    std::vector<Slot> old = std::move(slots_);
    reserve(std::max<std::size_t>(size_ + 1, old.size()));
    for (const Slot& s : old)
      if (s.record) insert(s.hash, s.record);
  }
  const std::size_t mask = slots_.size() - 1;
  // Linear probing with no id comparison, so inserting an id that is already present adds a second
  // slot for it.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    if (!slots_[i].record) {
      slots_[i] = Slot{hash, record};
      ++size_;
      return;
    }
  }
}

const RecordPtr* IdMap::find(std::string_view id) const {
  // A map that was never reserved or inserted into has no slots, and masking with size minus one
  // would wrap.
  if (slots_.empty()) return nullptr;
  const std::size_t hash = hashId(id);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    // An empty slot ends the probe chain. There is no removal, so chains are never broken.
    if (!s.record) return nullptr;
    // The stored hash is compared first, so ids are compared only on a full-hash match.
    if (s.hash == hash && (*s.record)->id() == id) return s.record;
  }
}

TaskTally noteTasks(const Record& note) {
  const std::uint32_t packed = note.derived([](const Record& n) -> std::uint32_t {
    const std::string_view content = n.str(field::content);
    // Content with no task markup returns 0 without parsing its items.
    if (content.find("taskItem") == std::string_view::npos) return 0;
    // Saturated below the record's "not derived yet" value.
    std::uint32_t open = 0, done = 0;
    for (const TaskItem& item : listTaskItems(n.id(), content)) {
      // Items whose text is blank count as neither open nor done.
      if (trimWhitespace(item.text).empty()) continue;
      std::uint32_t& count = item.checked ? done : open;
      if (count < 0xFFFE) ++count;
    }
    // Open items go in the low 16 bits and done items in the high 16. For example, 3 open and 2
    // done give 0x00020003.
    return open | (done << 16);
  });
  return TaskTally{static_cast<std::uint16_t>(packed & 0xFFFF),
                   static_cast<std::uint16_t>(packed >> 16)};
}

TableRow TableRow::of(Kind kind, RecordPtr record) {
  TableRow row;
  // The id hash is computed once per row, so a rebuild inserts into noteById without hashing ids
  // again.
  row.hash = hashId(record->id());
  if (!record->deleted()) row.flags.row |= kLive;
  if (kind == Kind::Notes) {
    const Record& n = *record;
    // isTemplate excludes trashed templates, so a trashed template is classified as an ordinary
    // note.
    if (isTemplate(n)) row.flags.row |= kTemplate;
    std::uint8_t f = 0;
    if (inTrash(n)) f |= note_flag::trashed;
    if (n.flag(field::is_shortcut)) f |= note_flag::shortcut;
    if (!n.isNull(field::reminder_at)) f |= note_flag::reminder;
    if (!n.isNull(field::reminder_done_at)) f |= note_flag::reminderDone;
    row.flags.note = f;
  }
  row.record = std::move(record);
  return row;
}

namespace {

void collectLive(const TableRows& rows, std::vector<RecordPtr>& out) {
  for (const auto& row : rows)
    if (row.flags.row & TableRow::kLive) out.push_back(row.record);
}

void index(const std::vector<RecordPtr>& records, IdMap& map) {
  // The map keeps the address of each vector element, so `records` must not grow or be reordered
  // after indexing.
  for (const auto& r : records) map.insert(hashId(r->id()), &r);
}

// The notebook, tags and task tally of note i, read from its record.
void readNote(Snapshot& s, std::size_t i, std::vector<std::uint32_t>& tagList) {
  const Record& n = *s.notes[i];
  NoteColumns& f = s.facts;
  // Clearing the bit first means looseRefs reflects only what this read finds.
  f.flags[i] &= static_cast<std::uint8_t>(~note_flag::looseRefs);
  bool loose = false;
  f.notebook[i] = s.notebookIndex(n.str(field::notebook_id));
  // A missing or unknown notebook_id gives kNoIndex, and the note is marked loose.
  loose |= f.notebook[i] == kNoIndex;
  // Tags are appended after those of earlier notes, so the duplicate check below searches only
  // from this note's start.
  const std::size_t begin = tagList.size();
  if (const Value* ids = n.find(field::tag_ids); ids && ids->isList()) {
    for (const Value& v : ids->asList()) {
      // Entries that are not strings are skipped without marking the note loose.
      if (!v.isString()) continue;
      const std::uint32_t t = s.tagIndex(v.asString());
      if (t == kNoIndex) {
        loose = true;
        continue;
      }
      // A tag named twice in tag_ids is one membership.
      if (std::find(tagList.begin() + static_cast<std::ptrdiff_t>(begin), tagList.end(), t) ==
          tagList.end())
        tagList.push_back(t);
    }
  }
  if (loose) f.flags[i] |= note_flag::looseRefs;
  f.tasks[i] = noteTasks(n);
}

// Adds (sign +1) or removes (-1) what one note contributes to the counts. `notebook` and
// `tags` are positions in the counts' own lists (kNoIndex entries count nowhere).
void contribute(NoteCounts& c, std::uint8_t flags, std::uint32_t notebook,
                std::span<const std::uint32_t> tags, TaskTally tasks,
                const std::vector<std::uint32_t>* remapTags, int sign) {
  // The counts are unsigned. Removing (sign -1) assumes the same note was added to them earlier.
  auto add = [sign](std::size_t& n) { n = sign > 0 ? n + 1 : n - 1; };
  // A trashed note counts only in `trash`, not in any notebook, tag or other total.
  if (flags & note_flag::trashed) {
    add(c.trash);
    return;
  }
  add(c.all);
  if ((flags & note_flag::reminder) && !(flags & note_flag::reminderDone)) add(c.reminders);
  if (flags & note_flag::shortcut) add(c.shortcuts);
  // Only open tasks are summed; done tasks never reach the counts.
  c.tasks = sign > 0 ? c.tasks + tasks.open : c.tasks - tasks.open;
  if (notebook != kNoIndex) add(c.notebooks[notebook]);
  for (std::uint32_t t : tags) {
    // Tag positions from the previous snapshot are translated to the new list, and tags that are
    // gone become kNoIndex.
    if (remapTags) t = (*remapTags)[t];
    if (t != kNoIndex) add(c.tags[t]);
  }
}

// Positions of the previous snapshot's notebooks (or tags) in the new one, or kNoIndex.
std::vector<std::uint32_t> remapList(const std::vector<RecordPtr>& before,
                                     const std::vector<RecordPtr>& now, const Snapshot& s,
                                     bool notebooks, bool& same) {
  std::vector<std::uint32_t> out(before.size());
  // `same` stays true only if both lists have the same length and every earlier entry keeps its
  // position. Because ids are unique, that means an identical list.
  same = before.size() == now.size();
  for (std::size_t k = 0; k < before.size(); ++k) {
    const std::string_view id = before[k]->id();
    out[k] = notebooks ? s.notebookIndex(id) : s.tagIndex(id);
    same = same && out[k] == k;
  }
  return out;
}

void stackCounts(NoteCounts& c, const std::vector<RecordPtr>& notebooks) {
  c.stacks.clear();
  for (std::size_t k = 0; k < notebooks.size(); ++k)
    if (auto stack = notebooks[k]->optStr(field::stack))
      c.stacks[std::string(*stack)] += c.notebooks[k];
}

// Fills the facts and counts; `changedNotes` gets the positions of the notes read afresh and
// `kept` says which of the previous snapshot's notes are still listed.
void buildFacts(Snapshot& s, const Snapshot* previous, std::vector<std::uint32_t>& changedNotes,
                std::vector<bool>& kept) {
  const std::size_t n = s.notes.size();
  NoteColumns& f = s.facts;
  f.notebook.assign(n, kNoIndex);
  f.tasks.assign(n, TaskTally{});
  f.tagStart.assign(n + 1, 0);
  // The reserve is a size estimate only: the previous tag total plus some slack, or two tags per
  // note.
  f.tagList.reserve(previous ? previous->facts.tagList.size() + 16 : n * 2);

  std::vector<std::uint32_t> before;
  std::vector<std::uint32_t> nbMap, tagMap;
  bool sameNotebooks = false, sameTags = false;
  if (previous) {
    before = matchNotes(*previous, s);
    nbMap = remapList(previous->notebooks, s.notebooks, s, true, sameNotebooks);
    tagMap = remapList(previous->tags, s.tags, s, false, sameTags);
  }
  const bool setsSame = sameNotebooks && sameTags;

  // Notes read afresh, with where they were before (kNoIndex: new to the list).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> changed;
  kept.assign(previous ? previous->notes.size() : 0, false);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t k = previous ? before[i] : kNoIndex;
    if (k != kNoIndex) kept[k] = true;
    // The record pointer must match. A note that had loose references is also read again when
    // notebooks or tags changed, because a newly added notebook or tag may now resolve. A note
    // without loose references can be remapped safely.
    const bool unchanged = k != kNoIndex && previous->notes[k] == s.notes[i] &&
                           (setsSame || !previous->facts.has(k, note_flag::looseRefs));
    if (!unchanged) {
      readNote(s, i, f.tagList);
      changed.emplace_back(k, static_cast<std::uint32_t>(i));
    } else {
      const NoteColumns& p = previous->facts;
      // The old notebook position is translated through nbMap. A notebook that is gone yields
      // kNoIndex.
      f.notebook[i] = p.notebook[k] == kNoIndex ? kNoIndex : nbMap[p.notebook[k]];
      // Unchanged and loose only when nothing was added (see above): still loose.
      bool loose = f.notebook[i] == kNoIndex || p.has(k, note_flag::looseRefs);
      for (std::uint32_t t : p.tagsOf(k)) {
        const std::uint32_t now = tagMap[t];
        if (now == kNoIndex)
          loose = true;  // its tag went: the note keeps the id but no longer counts there
        else
          f.tagList.push_back(now);
      }
      if (loose) f.flags[i] |= note_flag::looseRefs;
      f.tasks[i] = p.tasks[k];
      // Counts notes whose facts were taken over without reading the record.
      ++s.factsReused;
    }
    // tagStart[i + 1] closes note i's range, which works only because notes append to tagList in
    // order.
    f.tagStart[i + 1] = static_cast<std::uint32_t>(f.tagList.size());
  }

  // Shortcuts are notes that are starred and not trashed, kept in `notes` order.
  for (std::size_t i = 0; i < n; ++i)
    if ((f.flags[i] & (note_flag::shortcut | note_flag::trashed)) == note_flag::shortcut)
      s.shortcuts.push_back(static_cast<std::uint32_t>(i));

  // Few changes: the previous counts, moved to the new lists and corrected note by note.
  if (previous && changed.size() * 8 < n + 64) {
    NoteCounts& c = s.counts;
    const NoteCounts& pc = previous->counts;
    c.all = pc.all;
    c.trash = pc.trash;
    c.reminders = pc.reminders;
    c.tasks = pc.tasks;
    c.shortcuts = pc.shortcuts;
    // Notebook and tag counts move to their new positions. Entries for notebooks or tags that are
    // gone are dropped.
    c.notebooks.assign(s.notebooks.size(), 0);
    c.tags.assign(s.tags.size(), 0);
    for (std::size_t k = 0; k < nbMap.size(); ++k)
      if (nbMap[k] != kNoIndex) c.notebooks[nbMap[k]] += pc.notebooks[k];
    for (std::size_t k = 0; k < tagMap.size(); ++k)
      if (tagMap[k] != kNoIndex) c.tags[tagMap[k]] += pc.tags[k];
    const NoteColumns& p = previous->facts;
    auto removeOld = [&](std::uint32_t k) {
      // A note's old contribution is removed at the new positions, because the counts were already
      // moved there.
      const std::uint32_t nb = p.notebook[k] == kNoIndex ? kNoIndex : nbMap[p.notebook[k]];
      contribute(c, p.flags[k], nb, p.tagsOf(k), p.tasks[k], &tagMap, -1);
    };
    for (const auto& [k, i] : changed) {
      if (k != kNoIndex) removeOld(k);
      contribute(c, f.flags[i], f.notebook[i], f.tagsOf(i), f.tasks[i], nullptr, +1);
    }
    // Notes missing from the new list only lose their old contribution.
    for (std::size_t k = 0; k < kept.size(); ++k)
      if (!kept[k]) removeOld(static_cast<std::uint32_t>(k));
    // Template and stack counts are always recomputed in full, not corrected.
    c.templates = s.templates.size();
    stackCounts(c, s.notebooks);
  } else {
    // With many changes, or no previous snapshot, the counts are read again from every note's
    // facts.
    s.counts = countFacts(s);
  }
  changedNotes.reserve(changed.size());
  for (const auto& [k, i] : changed) changedNotes.push_back(i);
}

std::uint64_t nextVersion() {
  static std::atomic<std::uint64_t> counter{0};
  // The first value handed out is 1, so 0 never names a state, and baseSerial 0 can mean no
  // previous snapshot.
  return ++counter;
}

bool sameRecords(const std::vector<RecordPtr>& a, const std::vector<RecordPtr>& b) {
  // This compares record pointers, not contents, so equal copies of a record count as different.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The starred notes as the sidebar lists them: the same notes with the same titles.
bool sameShortcuts(const Snapshot& a, const Snapshot& b) {
  if (a.shortcuts.size() != b.shortcuts.size()) return false;
  for (std::size_t k = 0; k < a.shortcuts.size(); ++k) {
    const Record& x = *a.notes[a.shortcuts[k]];
    const Record& y = *b.notes[b.shortcuts[k]];
    // The same record pointer is accepted without reading its fields. Otherwise the id and title
    // must both match.
    if (&x != &y && (x.id() != y.id() || x.str(field::title) != y.str(field::title))) return false;
  }
  return true;
}

// Adds the ids of the records that differ between two lists of one table to `out`. False when
// the lists cannot be paired position by position (one has more or fewer records).
bool differingIds(const std::vector<RecordPtr>& before, const std::vector<RecordPtr>& now,
                  Name idField, std::vector<std::string>& out) {
  if (before.size() != now.size()) return false;
  for (std::size_t k = 0; k < now.size(); ++k) {
    if (before[k] == now[k]) continue;
    out.emplace_back(before[k]->str(idField));
    // When the id at a position changed, both ids are added: the one that left and the one that
    // arrived.
    if (now[k]->str(idField) != before[k]->str(idField)) out.emplace_back(now[k]->str(idField));
  }
  return true;
}

// Versions and changed notes against the previous snapshot (see Snapshot).
void compareWith(Snapshot& s, const Snapshot* previous,
                 const std::vector<std::uint32_t>& changedNotes, const std::vector<bool>& kept) {
  s.serial = nextVersion();
  if (!previous) {
    // The first snapshot gives its sidebar and list versions one shared fresh value.
    s.sidebarVersion = s.listVersion = nextVersion();
    return;
  }
  s.baseSerial = previous->serial;
  const bool sameNotebooks = sameRecords(previous->notebooks, s.notebooks);
  const bool sameTags = sameRecords(previous->tags, s.tags);
  const bool sameTemplates = sameRecords(previous->templates, s.templates);
  const bool sameAttachments = sameRecords(previous->attachments, s.attachments);
  const bool someGone = std::find(kept.begin(), kept.end(), false) != kept.end();
  // No note was read afresh and none disappeared.
  const bool sameNotes = changedNotes.empty() && !someGone;

  const bool sidebarSame = sameNotebooks && sameTags &&
                           sameRecords(previous->savedSearches, s.savedSearches) &&
                           s.counts == previous->counts && sameShortcuts(*previous, s);
  s.sidebarVersion = sidebarSame ? previous->sidebarVersion : nextVersion();
  const bool listSame = sameNotes && sameNotebooks && sameTags && sameTemplates && sameAttachments;
  s.listVersion = listSame ? previous->listVersion : nextVersion();

  // When notebooks or tags changed, notesChanged stays empty and notesChangedKnown stays false.
  if (!sameNotebooks || !sameTags) return;
  std::vector<std::string>& ids = s.notesChanged;
  for (std::uint32_t i : changedNotes) ids.emplace_back(s.notes[i]->id());
  for (std::size_t k = 0; k < kept.size(); ++k)
    if (!kept[k]) ids.emplace_back(previous->notes[k]->id());
  // When a list's length changed, this returns with notesChangedKnown still false.
  if (!differingIds(previous->templates, s.templates, field::id, ids)) return;
  // An attachment belongs to the note its note_id names.
  if (!differingIds(previous->attachments, s.attachments, field::note_id, ids)) return;
  // More than kNotesChangedKept ids leaves the list empty and not known.
  if (ids.size() > Snapshot::kNotesChangedKept) {
    ids.clear();
    return;
  }
  // A note can be named both for its own change and for an attachment, so duplicates are removed.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  s.notesChangedKnown = true;
}

}  // namespace

SnapshotPtr buildSnapshot(const std::array<const TableRows*, RECORD_KINDS.size()>& tables,
                          const Snapshot* previous) {
  auto s = std::make_shared<Snapshot>();
  auto rows = [&](Kind k) -> const TableRows& { return *tables[static_cast<std::size_t>(k)]; };

  // Each list is sorted before it is indexed, because the map stores addresses of list entries.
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
  std::vector<std::uint8_t>& flags = s->facts.flags;
  // flags is kept parallel to notes, one entry pushed for each note.
  flags.reserve(notes.size());
  for (const auto& row : notes) {
    if (!(row.flags.row & TableRow::kLive)) continue;
    ++live;
    if (row.flags.row & TableRow::kTemplate) {
      s->templates.push_back(row.record);
    } else {
      s->notes.push_back(row.record);
      flags.push_back(row.flags.note);
    }
  }
  // The templates list is sorted by title with sortByLatvian.
  sortByLatvian(s->templates, field::title);
  // The reservation covers every live row, so both notes and templates fit in the map.
  s->noteById.reserve(live);
  std::size_t n = 0;
  // A second pass walks the same rows in the same order. n follows the pushes above, pairing each
  // row's precomputed hash with its entry in notes.
  for (const auto& row : notes)
    if ((row.flags.row & TableRow::kLive) && !(row.flags.row & TableRow::kTemplate))
      s->noteById.insert(row.hash, &s->notes[n++]);
  // Templates are hashed again here because sorting lost their pairing with the rows.
  index(s->templates, s->noteById);  // few, and already re-ordered by title

  collectLive(rows(Kind::Attachments), s->attachments);
  // Attachments are grouped by their note_id in table order, whether or not that note exists.
  for (const auto& a : s->attachments) s->attachmentsByNote[a->str(field::note_id)].push_back(a);

  collectLive(rows(Kind::SavedSearches), s->savedSearches);
  sortByName(s->savedSearches);

  std::vector<std::uint32_t> changedNotes;
  std::vector<bool> kept;
  // buildFacts needs the id maps built above to turn ids into positions.
  buildFacts(*s, previous, changedNotes, kept);
  compareWith(*s, previous, changedNotes, kept);
  return s;
}

SnapshotPtr buildSnapshot(const std::array<std::vector<RecordPtr>, RECORD_KINDS.size()>& tables,
                          const Snapshot* previous) {
  std::array<TableRows, RECORD_KINDS.size()> rows;
  std::array<const TableRows*, RECORD_KINDS.size()> views{};
  for (Kind k : RECORD_KINDS) {
    const auto i = static_cast<std::size_t>(k);
    // Each record is classified through TableRow::of. The local rows live only for this call,
    // while the snapshot shares the records.
    for (const auto& r : tables[i]) rows[i].push_back(TableRow::of(k, r));
    views[i] = &rows[i];
  }
  return buildSnapshot(views, previous);
}

NoteCounts countFacts(const Snapshot& s) {
  NoteCounts c;
  c.notebooks.assign(s.notebooks.size(), 0);
  c.tags.assign(s.tags.size(), 0);
  const NoteColumns& f = s.facts;
  for (std::size_t i = 0; i < s.notes.size(); ++i)
    contribute(c, f.flags[i], f.notebook[i], f.tagsOf(i), f.tasks[i], nullptr, +1);
  c.templates = s.templates.size();
  stackCounts(c, s.notebooks);
  return c;
}

std::vector<std::uint32_t> matchNotes(const Snapshot& before, const Snapshot& now) {
  std::vector<std::uint32_t> out(now.notes.size(), kNoIndex);
  const std::size_t m = before.notes.size();
  std::size_t j = 0;
  for (std::size_t i = 0; i < now.notes.size(); ++i) {
    const Record* r = now.notes[i].get();
    // Fast path: the next unconsumed previous note is the same record pointer.
    if (j < m && before.notes[j].get() == r) {
      out[i] = static_cast<std::uint32_t>(j++);
      continue;
    }
    // Otherwise the note is looked up by id, and stepping resumes after the match. With before
    // [A,B,C] and now [A,C], A takes 0, then C is looked up at 2 and j becomes 3, giving [0,2]. A
    // changed record with the same id is found by lookup, and a template gives kNoIndex.
    const std::uint32_t k = before.noteIndex(r->id());
    out[i] = k;
    if (k != kNoIndex) j = k + 1;
  }
  return out;
}

const std::vector<RecordPtr>& Snapshot::attachmentsOf(std::string_view noteId) const {
  // Notes without attachments get a shared empty list, so the returned reference always stays
  // valid.
  static const std::vector<RecordPtr> none;
  auto it = attachmentsByNote.find(noteId);
  return it == attachmentsByNote.end() ? none : it->second;
}

StackGrouping groupByStack(const std::vector<RecordPtr>& notebooks) {
  StackGrouping out;
  std::unordered_map<std::string_view, std::size_t> byName;
  for (const auto& nb : notebooks) {
    auto stack = nb->optStr(field::stack);
    // A missing or empty stack puts the notebook among the loose ones.
    if (!stack || stack->empty()) {
      out.loose.push_back(nb);
      continue;
    }
    // Stacks are created in first-seen order. Later notebooks with exactly the same name join that
    // group.
    auto [it, inserted] = byName.emplace(*stack, out.stacks.size());
    if (inserted) out.stacks.push_back(StackGroup{std::string(*stack), {}});
    out.stacks[it->second].notebooks.push_back(nb);
  }
  // The stable sort keeps first-seen order between names that compareNames ranks as equal.
  std::stable_sort(
      out.stacks.begin(), out.stacks.end(),
      [](const StackGroup& a, const StackGroup& b) { return compareNames(a.name, b.name) < 0; });
  return out;
}

}  // namespace qm
