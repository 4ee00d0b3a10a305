#pragma once
// The immutable view of one Repository that every reader uses. Built by one pass over the
// tables; records are the tables' own shared values.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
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

  const Record* notebook(std::string_view id) const { return get(notebookById, id); }
  const Record* tag(std::string_view id) const { return get(tagById, id); }
  const Record* note(std::string_view id) const { return get(noteById, id); }
  const std::vector<RecordPtr>& attachmentsOf(std::string_view noteId) const;

 private:
  static const Record* get(const IdMap& map, std::string_view id) {
    const RecordPtr* r = map.find(id);
    return r ? r->get() : nullptr;
  }
};
using SnapshotPtr = std::shared_ptr<const Snapshot>;

// One row of a Repository table: the record with what a snapshot rebuild needs to know about it,
// kept beside the pointer so a rebuild never has to visit the record itself.
struct TableRow {
  enum : std::uint8_t { kLive = 1, kTemplate = 2 };
  RecordPtr record;
  std::size_t hash = 0;
  std::uint8_t flags = 0;

  static TableRow of(Kind kind, RecordPtr record);
};
using TableRows = std::vector<TableRow>;

// Builds a snapshot from the five tables, indexed by Kind, in table order.
SnapshotPtr buildSnapshot(const std::array<const TableRows*, RECORD_KINDS.size()>& tables);
// The same from plain record lists (tools and tests).
SnapshotPtr buildSnapshot(const std::array<std::vector<RecordPtr>, RECORD_KINDS.size()>& tables);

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
