#pragma once
// Saving what the note editor holds: one operation that compares the editor's last known stored
// version with the note as it is now, keeps a version that changed underneath the editor as a
// conflicting copy, and writes the editor's title and body.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "core/repository.h"

namespace qm {

struct NoteSaveRequest {
  std::string id;
  // The title and content the editor last loaded, saved or applied.
  std::string baseTitle;
  std::string baseContent;
  // The title field's text; nullopt leaves the title alone.
  std::optional<std::string> title;
  // The body in stored form ("" for an empty document); nullopt when the body was not edited.
  std::optional<std::string> content;
  // Bodies this editor sent whose answer never came (the connection broke): any of them may be
  // stored, and finding one is finding the editor's own save, not a change made underneath.
  std::vector<std::string> unconfirmedContents;
};

struct NoteSaveResult {
  RecordPtr note;          // the note after the save; null when it is gone
  RecordPtr conflictCopy;  // the other version kept as a new note, or null
  bool deleted = false;    // the note no longer exists: nothing was written
  // What the editor now knows to be stored.
  std::string storedTitle;
  std::string storedContent;
};

// "<title> (pretrunīga kopija)", with "Bez nosaukuma" for an empty title.
std::string conflictCopyTitle(std::string_view title);

NoteSaveResult saveNoteFromEditor(Repository& repo, const NoteSaveRequest& request);

}  // namespace qm
