#include "search/search_cache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#ifdef __linux__
#include <sys/mman.h>
#endif

#include "core/snapshot.h"
#include "core/text_utils.h"

namespace qm {
namespace {

constexpr std::size_t kBlockBytes = std::size_t{4} << 20;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Text blocks are large and read front to back: on huge pages a cold fill takes a fraction of
// the page faults and a search a fraction of the TLB misses.
char* allocateBlock(std::size_t bytes) {
  const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
  void* p = std::aligned_alloc(kHugePage, rounded);
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  ::madvise(p, rounded, MADV_HUGEPAGE);  // only advice: failure leaves ordinary pages
#endif
  return static_cast<char*>(p);
}

// The three parts of a haystack, folded one by one. A line break is never changed by folding
// and separates what comes before it from what follows, so this equals folding the joined text.
struct FoldedParts {
  std::string title, text, recognised;
  std::string recognisedRaw;  // the joined ocr_text, unfolded
  std::size_t size() const { return title.size() + text.size() + recognised.size() + 2; }
  void writeTo(char* out) const {
    std::memcpy(out, title.data(), title.size());
    out += title.size();
    *out++ = '\n';
    std::memcpy(out, text.data(), text.size());
    out += text.size();
    *out++ = '\n';
    std::memcpy(out, recognised.data(), recognised.size());
  }
};

std::string joinRecognised(const std::vector<RecordPtr>& attachments) {
  std::string joined;
  for (std::size_t k = 0; k < attachments.size(); ++k) {
    if (k > 0) joined += '\n';
    joined += attachments[k]->str(field::ocr_text);
  }
  return joined;
}

FoldedParts foldParts(const Record& note, std::string recognisedRaw) {
  FoldedParts p;
  p.recognisedRaw = std::move(recognisedRaw);
  p.title = foldText(note.str(field::title));
  p.text = foldText(note.str(field::content_text));
  if (!p.recognisedRaw.empty()) p.recognised = foldText(p.recognisedRaw);
  return p;
}

// Where the parts of a haystack end.
struct Layout {
  std::size_t size = 0, titleEnd = 0, textEnd = 0;
};

// Room that folding the parts straight into place needs: a fold is most often no longer than
// its text, and foldTextInto writes a little past its end.
std::size_t roomToFold(std::string_view title, std::string_view text, std::string_view recognised) {
  return title.size() + text.size() + recognised.size() + 2 + kFoldTextSlack;
}

// Folds the parts straight into out, which has roomToFold() bytes, with no string in between.
// Nothing when a part takes the slower way or grows past the room; fold them apart then.
std::optional<Layout> foldInPlace(std::string_view title, std::string_view text,
                                  std::string_view recognised, char* out, std::size_t room) {
  Layout l;
  std::size_t w = 0;
  // A fold that succeeds leaves kFoldTextSlack bytes of room after it, so the line breaks fit.
  auto fold = [&](std::string_view part) {
    const std::optional<std::size_t> n = foldTextInto(part, out + w, room - w);
    if (n) w += *n;
    return n.has_value();
  };
  if (!fold(title)) return std::nullopt;
  l.titleEnd = w;
  out[w++] = '\n';
  if (!fold(text)) return std::nullopt;
  l.textEnd = w;
  out[w++] = '\n';
  if (!recognised.empty() && !fold(recognised)) return std::nullopt;
  l.size = w;
  return l;
}

// Whether joining the attachments' recognised texts by line breaks gives exactly `joined`,
// checked without building the joined text.
bool sameRecognised(std::string_view joined, const std::vector<RecordPtr>& attachments) {
  std::size_t pos = 0;
  for (std::size_t k = 0; k < attachments.size(); ++k) {
    if (k > 0) {
      if (pos >= joined.size() || joined[pos] != '\n') return false;
      ++pos;
    }
    const std::string_view ocr = attachments[k]->str(field::ocr_text);
    if (joined.size() - pos < ocr.size() || joined.compare(pos, ocr.size(), ocr) != 0) return false;
    pos += ocr.size();
  }
  return pos == joined.size();
}

// Both point at the same record value: the same control block. Compares the pointers only,
// and a control block cannot be reused while a weak reference keeps it.
bool sameOwner(const std::weak_ptr<const Record>& a, const RecordPtr& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

const std::vector<RecordPtr>& noAttachments() {
  static const std::vector<RecordPtr> none;
  return none;
}

const std::vector<RecordPtr>& attachmentsIn(const AttachmentsByNote* map, std::string_view noteId) {
  if (!map || map->empty()) return noAttachments();
  auto it = map->find(noteId);
  return it == map->end() ? noAttachments() : it->second;
}

void insertHash(std::vector<std::size_t>& set, std::size_t h) {
  h = std::max<std::size_t>(h, 1);
  const std::size_t mask = set.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    if (set[i] == 0 || set[i] == h) {
      set[i] = h;
      return;
    }
  }
}

// Open-addressed set of hashes; 0 marks a free place, so a hash of 0 is stored as 1. A clash
// between two ids only sends a note down the slower, exact path.
bool containsHash(const std::vector<std::size_t>& set, std::size_t h) {
  if (set.empty()) return false;
  h = std::max<std::size_t>(h, 1);
  const std::size_t mask = set.size() - 1;
  for (std::size_t i = h & mask;; i = (i + 1) & mask) {
    if (set[i] == h) return true;
    if (set[i] == 0) return false;
  }
}

std::vector<std::size_t> emptyHashSet(std::size_t expected) {
  std::size_t cap = 16;
  while (cap < expected * 2) cap <<= 1;
  return std::vector<std::size_t>(cap, 0);
}

bool sameRecords(const std::vector<RecordPtr>& a, const std::vector<RecordPtr>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

OwnedSearchText::OwnedSearchText(const Record& note, const std::vector<RecordPtr>& attachments)
    : recognised_(joinRecognised(attachments)) {
  const std::string_view title = note.str(field::title), text = note.str(field::content_text);
  haystack_.resize(roomToFold(title, text, recognised_));
  if (auto l = foldInPlace(title, text, recognised_, haystack_.data(), haystack_.size())) {
    haystack_.resize(l->size);
    titleEnd_ = static_cast<std::uint32_t>(l->titleEnd);
    textEnd_ = static_cast<std::uint32_t>(l->textEnd);
    return;
  }
  FoldedParts p = foldParts(note, std::move(recognised_));
  haystack_.resize(p.size());
  p.writeTo(haystack_.data());
  titleEnd_ = static_cast<std::uint32_t>(p.title.size());
  textEnd_ = static_cast<std::uint32_t>(p.title.size() + 1 + p.text.size());
  recognised_ = std::move(p.recognisedRaw);
}

NoteSearchText OwnedSearchText::view() const {
  const std::string_view all = haystack_;
  return {all, all.substr(0, textEnd_), all.substr(0, titleEnd_)};
}

NoteSearchText SearchTextCache::Entry::view() const {
  const std::string_view all(data, size);
  return {all, all.substr(0, textEnd), all.substr(0, titleEnd)};
}

void SearchTextCache::FreeBytes::operator()(char* p) const {
  std::free(p);
}

SearchTextCache::SearchTextCache() = default;
SearchTextCache::~SearchTextCache() = default;

char* SearchTextCache::reserve(std::size_t n) {
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < n) {
    Block block;
    block.capacity = std::max(kBlockBytes, n);
    block.bytes.reset(allocateBlock(block.capacity));
    blocks_.push_back(std::move(block));
  }
  Block& b = blocks_.back();
  return b.bytes.get() + b.used;
}

void SearchTextCache::commit(std::size_t n) {
  blocks_.back().used += n;
  heldBytes_ += n;
}

char* SearchTextCache::allocate(std::size_t n) {
  char* p = reserve(n);
  commit(n);
  return p;
}

void SearchTextCache::build(Entry& entry, const Record& note,
                            const std::vector<RecordPtr>& attachments) {
  ++builds_;
  ++entry.version;
  if (entry.data) garbageBytes_ += entry.size;
  entry.recognised = joinRecognised(attachments);
  // Folded straight into the end of the last block, and kept there once the size is known.
  const std::string_view title = note.str(field::title), text = note.str(field::content_text);
  const std::size_t room = roomToFold(title, text, entry.recognised);
  char* out = reserve(room);
  Layout l;
  if (auto inPlace = foldInPlace(title, text, entry.recognised, out, room)) {
    l = *inPlace;
  } else {
    FoldedParts p = foldParts(note, std::move(entry.recognised));
    out = reserve(p.size());
    p.writeTo(out);
    l = {p.size(), p.title.size(), p.title.size() + 1 + p.text.size()};
    entry.recognised = std::move(p.recognisedRaw);
  }
  commit(l.size);
  entry.data = out;
  entry.size = static_cast<std::uint32_t>(l.size);
  entry.titleEnd = static_cast<std::uint32_t>(l.titleEnd);
  entry.textEnd = static_cast<std::uint32_t>(l.textEnd);
}

SearchTextCache::Entry& SearchTextCache::entryFor(const RecordPtr& note,
                                                  const std::vector<RecordPtr>& attachments) {
  auto [it, inserted] = entries_.try_emplace(note.get());
  Entry& e = it->second;
  if (!inserted) {
    if (sameOwner(e.record, note)) {
      if (sameRecognised(e.recognised, attachments)) return e;
    } else {
      ++mayBeExpired_;  // a released record's address, taken by a new one
    }
  }
  e.record = note;
  build(e, *note, attachments);
  return e;
}

NoteSearchText SearchTextCache::texts(const RecordPtr& note,
                                      const std::vector<RecordPtr>& attachments) {
  // Called one note at a time, any new entry may be an edited note whose old value is gone.
  if (!passOpen_ && sweepDue()) maintain();
  const std::size_t before = entries_.size();
  Entry& e = entryFor(note, attachments);
  if (entries_.size() > before) ++mayBeExpired_;
  return e.view();
}

SearchTextCache::Prebuilt::Prebuilt() = default;
SearchTextCache::Prebuilt::~Prebuilt() = default;
SearchTextCache::Prebuilt::Prebuilt(Prebuilt&&) noexcept = default;
SearchTextCache::Prebuilt& SearchTextCache::Prebuilt::operator=(Prebuilt&&) noexcept = default;

SearchTextCache::Prebuilt SearchTextCache::prebuild(const Snapshot& snapshot, std::size_t begin,
                                                    std::size_t end) {
  // Folded the way a search folds them, into blocks of a cache of its own that are then
  // handed over whole. Trashed notes are never searched.
  SearchTextCache folder;
  Prebuilt out;
  end = std::min(end, snapshot.notes.size());
  out.items_.reserve(end > begin ? end - begin : 0);
  for (std::size_t i = begin; i < end; ++i) {
    if (snapshot.facts.has(i, note_flag::trashed)) continue;
    const RecordPtr& note = snapshot.notes[i];
    Entry e;
    folder.build(e, *note, snapshot.attachmentsOf(note->id()));
    out.items_.push_back(
        Prebuilt::Item{note, e.data, e.size, e.titleEnd, e.textEnd, std::move(e.recognised)});
  }
  out.blocks_ = std::move(folder.blocks_);
  out.bytes_ = folder.heldBytes_;
  return out;
}

std::size_t SearchTextCache::adopt(Prebuilt prebuilt) {
  if (passOpen_) return 0;
  std::size_t added = 0;
  std::size_t unused = 0;
  entries_.reserve(entries_.size() + prebuilt.items_.size());
  for (Prebuilt::Item& item : prebuilt.items_) {
    const RecordPtr record = item.record.lock();
    if (!record) {
      unused += item.size;
      continue;
    }
    auto [it, inserted] = entries_.try_emplace(record.get());
    Entry& e = it->second;
    if (!inserted) {
      if (sameOwner(e.record, record)) {
        unused += item.size;  // folded by a search in the meantime
        continue;
      }
      if (e.data) garbageBytes_ += e.size;  // a released record's address, taken by this one
      ++e.version;
    }
    e.record = record;
    e.data = item.data;
    e.size = item.size;
    e.titleEnd = item.titleEnd;
    e.textEnd = item.textEnd;
    e.recognised = std::move(item.recognised);
    ++added;
  }
  // The handed-over blocks go before the one being filled, so that it stays the last.
  std::optional<Block> filling;
  if (!blocks_.empty()) {
    filling = std::move(blocks_.back());
    blocks_.pop_back();
  }
  for (Block& b : prebuilt.blocks_) blocks_.push_back(std::move(b));
  if (filling) blocks_.push_back(std::move(*filling));
  heldBytes_ += prebuilt.bytes_;
  garbageBytes_ += unused;
  maintain();
  return added;
}

SearchTextCache::Pass SearchTextCache::beginPass(std::size_t count,
                                                 const AttachmentsByNote* attachments,
                                                 std::shared_ptr<const void> source) {
  const bool sameSource =
      source && !lastSource_.owner_before(source) && !source.owner_before(lastSource_);
  if (!sameSource) {
    ++sourceGen_;
    diffAttachments(source ? attachments : nullptr);
    lastSource_ = source;
  }
  if (count > entries_.size()) entries_.reserve(count);
  slots_.resize(count);
  passOpen_ = true;
  return Pass(*this, attachments);
}

void SearchTextCache::diffAttachments(const AttachmentsByNote* now) {
  // The lists of the last map are held in lastAttachments_, so a record pointer found in both
  // maps is one immutable record: same note, same recognised text. Lists are matched by their
  // first record, which needs no id text; ids are read only for lists that changed. Unchanged
  // lists stay as they are, so the common case allocates nothing and counts no references.
  diffKnown_ = lastAttachmentsKnown_ && now;
  std::vector<std::size_t> changed;
  for (auto& [first, old] : lastAttachments_) old.seen = false;
  if (now) {
    for (const auto& [id, list] : *now) {
      if (list.empty()) continue;
      auto [it, added] = lastAttachments_.try_emplace(list.front().get());
      AttachedList& held = it->second;
      if (!added && !held.seen && sameRecords(held.records, list)) {
        held.seen = true;
        continue;
      }
      const std::size_t h = hashId(id);
      changed.push_back(h);
      if (!added) changed.push_back(held.idHash);  // whoever held that first record before
      held = AttachedList{list, h, true};
    }
  }
  std::erase_if(lastAttachments_, [&](const auto& kv) {
    if (kv.second.seen) return false;
    changed.push_back(kv.second.idHash);  // the note lost its attachments
    return true;
  });
  if (diffKnown_) {
    changedIds_ = emptyHashSet(changed.size());
    for (std::size_t h : changed) insertHash(changedIds_, h);
  }
  if (!now) lastAttachments_.clear();
  lastAttachmentsKnown_ = now != nullptr;
}

bool SearchTextCache::mayHaveAttachments(std::size_t idHash, const AttachmentsByNote* map) {
  if (!map || map->empty()) return false;
  if (attachedIdsGen_ != sourceGen_) {
    // Once per source: the ids of notes that have attachments.
    attachedIds_ = emptyHashSet(map->size());
    for (const auto& [id, list] : *map)
      if (!list.empty()) insertHash(attachedIds_, hashId(id));
    attachedIdsGen_ = sourceGen_;
  }
  return containsHash(attachedIds_, idHash);
}

SearchTextCache::Pass::Pass(Pass&& other) noexcept
    : cache_(other.cache_), attachments_(other.attachments_), toBuild_(other.toBuild_) {
  other.cache_ = nullptr;
}

SearchTextCache::Pass::~Pass() {
  if (cache_) cache_->finishPass();
}

NoteSearchText SearchTextCache::Pass::texts(std::size_t index, const RecordPtr& note) {
  SearchTextCache& c = *cache_;
  if (index >= c.slots_.size()) c.slots_.resize(index + 1);
  Slot& s = c.slots_[index];
  const bool sameNote = sameOwner(s.note, note);
  if (sameNote && s.trusted) {
    if (s.sourceGen == c.sourceGen_) return s.text;
    // The record is unchanged but the attachments may not be. Checked against the previous
    // source, only notes whose attachment records changed need a closer look; otherwise a note
    // without attachments has empty recognised text.
    if ((c.diffKnown_ && s.sourceGen + 1 == c.sourceGen_ &&
         !containsHash(c.changedIds_, s.idHash)) ||
        (s.noRecognised && !c.mayHaveAttachments(s.idHash, attachments_))) {
      s.sourceGen = c.sourceGen_;
      return s.text;
    }
  }
  // Another record at this position: most often an edited note whose old value is now gone.
  if (!sameNote && s.entry) ++c.mayBeExpired_;
  const std::string_view id = note->id();
  const std::size_t idHash = hashId(id);
  // Most notes have no attachments: the small set of ids that do answers without the map.
  Entry& e =
      c.entryFor(note, c.mayHaveAttachments(idHash, attachments_) ? attachmentsIn(attachments_, id)
                                                                  : noAttachments());
  s = Slot{note, &e, e.view(), idHash, c.sourceGen_, e.version, true, e.recognised.empty()};
  return s.text;
}

void SearchTextCache::Pass::prefetch(const std::vector<RecordPtr>& notes, std::size_t index) {
  // Each stage reads only what the stage before loaded, a few notes earlier: the record, then
  // its fields, then the texts they point at. Whether a note is to be built is looked up once,
  // at the first stage, and carried along in `toBuild_` (bit k: the note k places back).
  constexpr std::size_t kRecordAhead = 8, kFieldsAhead = 4, kTextAhead = 2;
  constexpr std::size_t kLine = 64;
  const SearchTextCache& c = *cache_;
  toBuild_ <<= 1;
  if (const std::size_t k = index + kRecordAhead; k < notes.size()) {
    const bool cached =
        k < c.slots_.size() && c.slots_[k].trusted && sameOwner(c.slots_[k].note, notes[k]);
    if (!cached) {
      toBuild_ |= 1;
      const Record* r = notes[k].get();
      __builtin_prefetch(reinterpret_cast<const char*>(r) - 16);  // the reference counts
      __builtin_prefetch(r);
    }
  }
  // The bounds are checked again in case the calls skipped an index.
  if ((toBuild_ & (1u << (kRecordAhead - kFieldsAhead))) && index + kFieldsAhead < notes.size()) {
    const Fields& fields = notes[index + kFieldsAhead]->fields();
    const char* begin = reinterpret_cast<const char*>(fields.data());
    const char* end = begin + std::min<std::size_t>(fields.size() * sizeof(Field), 16 * kLine);
    for (const char* p = begin; p < end; p += kLine) __builtin_prefetch(p);
  }
  if ((toBuild_ & (1u << (kRecordAhead - kTextAhead))) && index + kTextAhead < notes.size()) {
    const Record& r = *notes[index + kTextAhead];
    __builtin_prefetch(r.id().data());
    __builtin_prefetch(r.str(field::title).data());
    const std::string_view text = r.str(field::content_text);
    for (std::size_t k = 0; k < std::min<std::size_t>(text.size(), 4 * kLine); k += kLine)
      __builtin_prefetch(text.data() + k);
  }
}

void SearchTextCache::finishPass() {
  passOpen_ = false;
  maintain();
}

bool SearchTextCache::sweepDue() const {
  return mayBeExpired_ > std::max<std::size_t>(256, entries_.size() / 8);
}

void SearchTextCache::maintain(bool sweepNow) {
  if (sweepNow || sweepDue()) sweep();
  // Copying costs no more than the garbage it frees, and the dead text goes in one step.
  if (garbageBytes_ >= std::max(heldBytes_ - garbageBytes_, std::size_t{1} << 20)) compact();
}

std::size_t SearchTextCache::sweep() {
  mayBeExpired_ = 0;
  return std::erase_if(entries_, [&](const auto& kv) {
    if (!kv.second.record.expired()) return false;
    garbageBytes_ += kv.second.size;
    return true;
  });
}

void SearchTextCache::compact() {
  // A slot can follow its entry only while both still mean the same text; the entry of a
  // released record is gone, and a rebuilt one holds text for other attachments.
  for (Slot& s : slots_)
    if (s.trusted && (s.note.expired() || s.entryVersion != s.entry->version)) s.trusted = false;
  // Copy every live haystack into fresh blocks, those of the last searched list first and in
  // its order, so that the next search reads them front to back.
  std::vector<Block> old = std::move(blocks_);
  blocks_.clear();
  heldBytes_ = 0;
  garbageBytes_ = 0;
  const std::uint64_t stamp = ++moveStamp_;
  auto move = [&](Entry& e) {
    if (e.moveStamp == stamp) return;
    e.moveStamp = stamp;
    char* p = allocate(e.size);
    std::memcpy(p, e.data, e.size);
    e.data = p;
  };
  for (const Slot& s : slots_)
    if (s.trusted) move(*s.entry);
  for (auto& [record, e] : entries_) move(e);
  for (Slot& s : slots_)
    if (s.trusted) s.text = s.entry->view();
}

std::size_t SearchTextCache::releaseExpired() {
  if (passOpen_) return 0;  // the pass's views must stay where they are
  const std::size_t before = entries_.size();
  maintain(true);
  return before - entries_.size();
}

}  // namespace qm
