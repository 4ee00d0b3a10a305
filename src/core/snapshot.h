#pragma once
// The immutable view of one Repository that every reader uses. Built by one pass over the
// tables; records are the tables' own shared values.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/record.h"

namespace qm {

// Id lookup over the records a snapshot holds: open addressing over precomputed hashes, so a
// rebuild at 100,000 notes allocates one array instead of a node per record.
class IdMap {
 public:
  const RecordPtr* find(std::string_view id) const;
  bool contains(std::string_view id) const { return find(id) != nullptr; }
  std::size_t size() const { return size_; }

  void reserve(std::size_t n);
  void insert(std::size_t hash, const RecordPtr* record);  // ids must be unique

 private:
  struct Slot {
    std::size_t hash = 0;
    const RecordPtr* record = nullptr;
  };

 public:
  // Iteration in no particular order, as (id, record) pairs.
  class iterator {
   public:
    using value_type = std::pair<std::string_view, const RecordPtr&>;
    iterator(const Slot* p, const Slot* end) : p_(p), end_(end) { skip(); }
    value_type operator*() const { return {(*p_->record)->id(), *p_->record}; }
    iterator& operator++() {
      ++p_;
      skip();
      return *this;
    }
    bool operator==(const iterator& o) const { return p_ == o.p_; }

   private:
    void skip() {
      while (p_ != end_ && !p_->record) ++p_;
    }
    const Slot* p_;
    const Slot* end_;
  };
  iterator begin() const { return {slots_.data(), slots_.data() + slots_.size()}; }
  iterator end() const { return {slots_.data() + slots_.size(), slots_.data() + slots_.size()}; }

 private:
  std::vector<Slot> slots_;
  std::size_t size_ = 0;
};

inline std::size_t hashId(std::string_view id) {
  return std::hash<std::string_view>{}(id);
}

inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

// Checklist items of a note that have text: unchecked and checked. Derived once per record
// value and kept with it.
struct TaskTally {
  std::uint16_t open = 0;
  std::uint16_t done = 0;
  bool operator==(const TaskTally&) const = default;
};
TaskTally noteTasks(const Record& note);

// What a note is, read once per record value when it enters a table.
namespace note_flag {
inline constexpr std::uint8_t trashed = 1;
inline constexpr std::uint8_t shortcut = 2;
inline constexpr std::uint8_t reminder = 4;      // reminder_at set
inline constexpr std::uint8_t reminderDone = 8;  // reminder_done_at set
inline constexpr std::uint8_t looseRefs = 16;    // names a notebook or tag the snapshot lacks
}  // namespace note_flag

// The facts every view needs of the snapshot's notes, one entry per entry of Snapshot::notes,
// so that filtering and counting read flat arrays instead of the records' field lists.
struct NoteColumns {
  std::vector<std::uint8_t> flags;      // note_flag bits
  std::vector<std::uint32_t> notebook;  // position in Snapshot::notebooks, or kNoIndex
  std::vector<std::uint32_t> tagStart;  // the note's tags are tagList[tagStart[i], tagStart[i+1])
  std::vector<std::uint32_t> tagList;   // positions in Snapshot::tags, each once per note
  std::vector<TaskTally> tasks;

  std::span<const std::uint32_t> tagsOf(std::size_t i) const {
    return {tagList.data() + tagStart[i], tagList.data() + tagStart[i + 1]};
  }
  bool has(std::size_t i, std::uint8_t flag) const { return (flags[i] & flag) != 0; }
  bool operator==(const NoteColumns&) const = default;
};

// The sidebar's numbers.
struct NoteCounts {
  std::size_t all = 0;  // notes not in the trash
  std::size_t trash = 0;
  std::size_t templates = 0;           // live templates not in the trash
  std::size_t reminders = 0;           // not in the trash, reminder set and not done
  std::size_t tasks = 0;               // open checklist items with text of notes not in the trash
  std::size_t shortcuts = 0;           // starred notes not in the trash
  std::vector<std::size_t> notebooks;  // by position in Snapshot::notebooks
  std::vector<std::size_t> tags;       // by position in Snapshot::tags
  std::map<std::string, std::size_t> stacks;  // by stack name
  bool operator==(const NoteCounts&) const = default;
};

// Snapshots are built by buildSnapshot (below); the id maps point into the snapshot's own lists.
struct Snapshot {
  std::vector<RecordPtr> notebooks;      // live, by name (Latvian collation)
  std::vector<RecordPtr> tags;           // live, by name
  std::vector<RecordPtr> notes;          // live non-templates plus trashed templates, table order
  std::vector<RecordPtr> templates;      // live untrashed templates, by title
  std::vector<RecordPtr> attachments;    // live, table order
  std::vector<RecordPtr> savedSearches;  // live, by name
  IdMap notebookById;
  IdMap tagById;
  IdMap noteById;  // every live note: templates and trashed notes included
  std::unordered_map<std::string_view, std::vector<RecordPtr>> attachmentsByNote;  // table order

  NoteColumns facts;
  NoteCounts counts;
  std::vector<std::uint32_t> shortcuts;  // positions in `notes` of starred notes not in the trash
  // How many entries of `facts` were taken over from the previous snapshot unread.
  std::size_t factsReused = 0;

  // What changed against the snapshot this one was built from, so that a view holding answers
  // from that one re-asks only for the parts that differ. Serials and versions come from one
  // counter of the process: a value never names two different states.
  std::uint64_t serial = 0;
  std::uint64_t baseSerial = 0;      // the previous snapshot's serial, 0 without one
  std::uint64_t sidebarVersion = 0;  // counts, notebooks, tags, saved searches, starred notes
  std::uint64_t listVersion = 0;     // anything a note card or a list's membership or order reads
  // Ids of the notes (templates included) whose record differs from the previous snapshot's:
  // changed, added or gone. Not kept (notesChangedKnown false) without a previous snapshot,
  // when notebooks or tags changed (a note shows their names) or when many notes changed.
  std::vector<std::string> notesChanged;
  bool notesChangedKnown = false;
  static constexpr std::size_t kNotesChangedKept = 256;

  const Record* notebook(std::string_view id) const { return get(notebookById, id); }
  const Record* tag(std::string_view id) const { return get(tagById, id); }
  const Record* note(std::string_view id) const { return get(noteById, id); }
  const std::vector<RecordPtr>& attachmentsOf(std::string_view noteId) const;
  // Positions in `notebooks`, `tags` and `notes`, or kNoIndex (a template is not in `notes`).
  std::uint32_t notebookIndex(std::string_view id) const {
    return indexIn(notebookById, notebooks, id);
  }
  std::uint32_t tagIndex(std::string_view id) const { return indexIn(tagById, tags, id); }
  std::uint32_t noteIndex(std::string_view id) const { return indexIn(noteById, notes, id); }

 private:
  static const Record* get(const IdMap& map, std::string_view id) {
    const RecordPtr* r = map.find(id);
    return r ? r->get() : nullptr;
  }
  static std::uint32_t indexIn(const IdMap& map, const std::vector<RecordPtr>& list,
                               std::string_view id) {
    const RecordPtr* r = map.find(id);
    if (!r || r < list.data() || r >= list.data() + list.size()) return kNoIndex;
    return static_cast<std::uint32_t>(r - list.data());
  }
};
using SnapshotPtr = std::shared_ptr<const Snapshot>;

// For each entry of now.notes, the position in before.notes of the note with the same id, or
// kNoIndex. Both lists keep table order, so this mostly steps through them side by side and
// looks an id up only where they differ.
std::vector<std::uint32_t> matchNotes(const Snapshot& before, const Snapshot& now);

// One row of a Repository table: the record with what a snapshot rebuild needs to know about it,
// kept beside the pointer so a rebuild never has to visit the record itself.
struct TableRow {
  enum : std::uint8_t { kLive = 1, kTemplate = 2 };
  struct Flags {
    std::uint8_t row = 0;   // kLive, kTemplate
    std::uint8_t note = 0;  // note_flag bits of a note
  };
  RecordPtr record;
  std::size_t hash = 0;
  Flags flags;

  static TableRow of(Kind kind, RecordPtr record);
};
using TableRows = std::vector<TableRow>;

// Builds a snapshot from the five tables, indexed by Kind, in table order. With the previous
// snapshot of the same tables, the facts of notes whose record value is unchanged are taken
// over from it and the counts adjusted by the notes that changed, instead of read again.
SnapshotPtr buildSnapshot(const std::array<const TableRows*, RECORD_KINDS.size()>& tables,
                          const Snapshot* previous = nullptr);
// The same from plain record lists (tools and tests).
SnapshotPtr buildSnapshot(const std::array<std::vector<RecordPtr>, RECORD_KINDS.size()>& tables,
                          const Snapshot* previous = nullptr);

// The counts of a snapshot read from its facts alone, ignoring what `counts` holds.
NoteCounts countFacts(const Snapshot& snapshot);

struct StackGroup {
  std::string name;
  std::vector<RecordPtr> notebooks;  // in the order given
};
struct StackGrouping {
  std::vector<StackGroup> stacks;  // by stack name, Latvian collation
  std::vector<RecordPtr> loose;    // notebooks without a stack, in the order given
};

// How views show stacks: stack names compared exactly.
StackGrouping groupByStack(const std::vector<RecordPtr>& notebooks);

// In the trash = trashed_at set; a template = is_template and not in the trash.
inline bool inTrash(const Record& note) {
  return !note.isNull(field::trashed_at);
}
inline bool isTemplate(const Record& note) {
  return note.flag(field::is_template) && !inTrash(note);
}

}  // namespace qm
