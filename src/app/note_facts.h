#pragma once
// What the note list and the sidebar read of every note, kept in one compact array beside the
// snapshot's note list. Records are immutable and shared between snapshots, so after an edit
// only the entries whose record changed are refreshed; the rest of a pass over 100,000 notes
// reads this array front to back instead of visiting every record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/snapshot.h"

namespace qm {

struct NoteFacts {
  RecordPtr record;  // held, so an address can never be reused by another record meanwhile
  std::array<char, 24> modified{}, created{}, trashed{}, reminderAt{};
  std::string_view notebookId;      // a view into the held record
  std::uint32_t notebook = 0;       // interned notebook id
  std::vector<std::uint32_t> tags;  // interned tag ids
  bool inTrash = false;
  bool shortcut = false;
  bool hasReminder = false;
  bool reminderDone = false;
  int openTasks = -1;    // unchecked checklist items with text; -1 until first asked
  std::string titleKey;  // Latvian collation key of the folded title; empty for no title
  bool titleKeyMade = false;

  static std::string_view text(const std::array<char, 24>& a) { return {a.data(), a.size()}; }
};

class NoteFactsIndex {
 public:
  // Brings the entries in line with the snapshot's notes (same positions).
  void update(const Snapshot& snapshot);
  std::vector<NoteFacts>& facts() { return facts_; }
  // A small number per id text, the same for the index's whole life: counting and filtering by
  // notebook or tag then compares numbers.
  std::uint32_t intern(std::string_view id);
  std::optional<std::uint32_t> find(std::string_view id) const;
  std::size_t internedCount() const { return ids_.size(); }
  // The number of entries the last update had to rebuild.
  std::size_t rebuilt() const { return rebuilt_; }

  static int openTaskCount(NoteFacts& f);
  static const std::string& titleKey(NoteFacts& f);

 private:
  NoteFacts factsOf(const RecordPtr& note);

  std::vector<NoteFacts> facts_;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::size_t rebuilt_ = 0;
};

}  // namespace qm
