/*
 * Keeps one NoteFacts entry for each note of the current snapshot, at the same position. The first
 * update builds every entry. Later updates reuse each entry whose record pointer is unchanged,
 * either in place or carried to the note's new position, and make only the rest again. titleKey
 * fills an entry's title key the first time it is asked for.
 */
#include "app/note_facts.h"

#include <algorithm>

#include "app/sort_notes.h"

namespace qm {

namespace {

// Copies at most 24 bytes of the stamp and zero-fills the rest. A missing stamp is all zeros, and
// a longer stamp is cut to 24 bytes.
void copyStamp(std::array<char, 24>& into, std::optional<std::string_view> value) {
  into.fill('\0');
  if (!value) return;
  std::copy_n(value->data(), std::min(value->size(), into.size()), into.begin());
}

NoteFacts factsOf(const RecordPtr& p) {
  const Record& n = *p;
  NoteFacts f;
  f.record = p;
  copyStamp(f.modified, n.optStr(field::modified_at));
  copyStamp(f.created, n.optStr(field::created_at));
  copyStamp(f.trashed, n.optStr(field::trashed_at));
  copyStamp(f.reminderAt, n.optStr(field::reminder_at));
  f.reminderDone = !n.isNull(field::reminder_done_at);
  return f;
}

}  // namespace

void NoteFactsIndex::update(const SnapshotPtr& snapshot) {
  // Called again with the same snapshot, it does nothing, and rebuilt() still reports the previous
  // update.
  if (of_ == snapshot) return;
  rebuilt_ = 0;
  const auto& notes = snapshot->notes;
  if (!of_) {
    facts_.clear();
    facts_.reserve(notes.size());
    for (const RecordPtr& n : notes) facts_.push_back(factsOf(n));
    rebuilt_ = notes.size();
    of_ = snapshot;
    return;
  }
  // Where each note was: notes after a deleted one moved up, and keep their entries.
  const std::vector<std::uint32_t> before = matchNotes(*of_, *snapshot);
  // Example: after an edit of B, old [A,B,C] becomes new [A,B2,C]. Sizes and positions hold, so
  // only entry 1 is made again. Deleting B instead gives [A,C], whose size differs, so the second
  // path carries C's entry from position 2 to position 1.
  bool inPlace = facts_.size() == notes.size();
  for (std::size_t i = 0; inPlace && i < before.size(); ++i)
    inPlace = before[i] == i || before[i] == kNoIndex;
  if (inPlace) {
    for (std::size_t i = 0; i < notes.size(); ++i) {
      if (facts_[i].record == notes[i]) continue;
      facts_[i] = factsOf(notes[i]);
      ++rebuilt_;
    }
  } else {
    std::vector<NoteFacts> next;
    next.reserve(notes.size());
    for (std::size_t i = 0; i < notes.size(); ++i) {
      const std::uint32_t k = before[i];
      // The pointer check lets an entry follow only the very record it was made from; a note whose
      // record changed gets a fresh entry.
      if (k != kNoIndex && facts_[k].record == notes[i]) {
        next.push_back(std::move(facts_[k]));
      } else {
        next.push_back(factsOf(notes[i]));
        ++rebuilt_;
      }
    }
    facts_ = std::move(next);
  }
  of_ = snapshot;
}

// The key is made on first request and kept in the entry. An entry remade by factsOf starts unmade
// again.
const std::string& NoteFactsIndex::titleKey(NoteFacts& f) {
  if (!f.titleKeyMade) {
    f.titleKey = noteTitleKey(*f.record);
    f.titleKeyMade = true;
  }
  return f.titleKey;
}

}  // namespace qm
