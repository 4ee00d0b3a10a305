#include "app/note_facts.h"

#include <algorithm>

#include "app/sidebar.h"
#include "app/sort_notes.h"

namespace qm {

namespace {

void copyStamp(std::array<char, 24>& into, std::optional<std::string_view> value) {
  into.fill('\0');
  if (!value) return;
  std::copy_n(value->data(), std::min(value->size(), into.size()), into.begin());
}

}  // namespace

std::uint32_t NoteFactsIndex::intern(std::string_view id) {
  auto [it, added] = ids_.try_emplace(std::string(id), static_cast<std::uint32_t>(ids_.size()));
  return it->second;
}

std::optional<std::uint32_t> NoteFactsIndex::find(std::string_view id) const {
  auto it = ids_.find(std::string(id));
  if (it == ids_.end()) return std::nullopt;
  return it->second;
}

NoteFacts NoteFactsIndex::factsOf(const RecordPtr& p) {
  const Record& n = *p;
  NoteFacts f;
  f.record = p;
  copyStamp(f.modified, n.optStr(field::modified_at));
  copyStamp(f.created, n.optStr(field::created_at));
  copyStamp(f.trashed, n.optStr(field::trashed_at));
  copyStamp(f.reminderAt, n.optStr(field::reminder_at));
  f.notebookId = n.str(field::notebook_id);
  f.notebook = intern(f.notebookId);
  // A tag named twice in tag_ids is one membership.
  for (std::string_view tag : n.stringList(field::tag_ids)) {
    const std::uint32_t t = intern(tag);
    if (std::find(f.tags.begin(), f.tags.end(), t) == f.tags.end()) f.tags.push_back(t);
  }
  f.inTrash = inTrash(n);
  f.shortcut = n.flag(field::is_shortcut);
  f.hasReminder = !n.isNull(field::reminder_at);
  f.reminderDone = !n.isNull(field::reminder_done_at);
  return f;
}

void NoteFactsIndex::update(const Snapshot& snapshot) {
  rebuilt_ = 0;
  const auto& notes = snapshot.notes;
  if (facts_.size() > notes.size()) facts_.resize(notes.size());
  for (std::size_t i = 0; i < notes.size(); ++i) {
    if (i < facts_.size()) {
      if (facts_[i].record.get() == notes[i].get()) continue;
      facts_[i] = factsOf(notes[i]);
    } else {
      facts_.push_back(factsOf(notes[i]));
    }
    ++rebuilt_;
  }
}

int NoteFactsIndex::openTaskCount(NoteFacts& f) {
  if (f.openTasks < 0) {
    const bool hasItems = f.record->str(field::content).find("taskItem") != std::string_view::npos;
    f.openTasks = hasItems ? qm::openTaskCount(*f.record) : 0;
  }
  return f.openTasks;
}

const std::string& NoteFactsIndex::titleKey(NoteFacts& f) {
  if (!f.titleKeyMade) {
    f.titleKey = noteTitleKey(*f.record);
    f.titleKeyMade = true;
  }
  return f.titleKey;
}

}  // namespace qm
