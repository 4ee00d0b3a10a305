#pragma once
// The sort keys of every note, kept in one compact array beside the snapshot's note list so
// that ordering 100,000 notes reads this array instead of visiting every record. Records are
// immutable and shared between snapshots, so after an edit only the entries whose record
// changed are made again; the rest move with their notes.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/snapshot.h"

namespace qm {

struct NoteFacts {
  RecordPtr record;  // held, so an address can never be reused by another record meanwhile
  std::array<char, 24> modified{}, created{}, trashed{}, reminderAt{};
  bool reminderDone = false;
  std::string titleKey;  // Latvian collation key of the folded title; empty for no title
  bool titleKeyMade = false;

  static std::string_view text(const std::array<char, 24>& a) { return {a.data(), a.size()}; }
};

class NoteFactsIndex {
 public:
  // Brings the entries in line with the snapshot's notes (same positions).
  void update(const SnapshotPtr& snapshot);
  std::vector<NoteFacts>& facts() { return facts_; }
  // The number of entries the last update had to make again.
  std::size_t rebuilt() const { return rebuilt_; }

  static const std::string& titleKey(NoteFacts& f);

 private:
  std::vector<NoteFacts> facts_;
  SnapshotPtr of_;  // the snapshot the entries are in line with
  std::size_t rebuilt_ = 0;
};

}  // namespace qm
