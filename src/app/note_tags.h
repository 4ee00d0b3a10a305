#pragma once
// The editor's tag bar: which tags it suggests for the text typed, and how a typed name, a
// picked suggestion or a removal changes the note's tag_ids.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/repository.h"
#include "core/snapshot.h"

namespace qm {

inline constexpr std::size_t MAX_TAG_SUGGESTIONS = 8;

// Up to 8 live tags not on the note whose folded name contains the folded, trimmed input (all
// of them for an empty input), in the snapshot's tag order.
std::vector<RecordPtr> tagSuggestions(const Snapshot& snapshot, const Record& note,
                                      std::string_view input);

// The outcome of a commit: whether the input is used up (the view then clears it), and the note.
struct TagCommit {
  bool committed = false;
  RecordPtr note;
};

// A typed name: trimmed, one trailing comma removed; blank does nothing; otherwise the tag of
// that name ignoring case (created when there is none) is added unless already there.
TagCommit commitTagName(Repository& repo, std::string_view noteId, std::string_view name);

// ↩ in the tag input: the suggestion whose folded name equals the folded, trimmed input, else
// the typed text when not blank, else the highlighted suggestion.
TagCommit commitTagInput(Repository& repo, std::string_view noteId, std::string_view input,
                         std::optional<std::string> highlightedId);

// Adds an existing live tag (a picked suggestion) unless the note has it.
TagCommit addTagToNote(Repository& repo, std::string_view noteId, std::string_view tagId);

// Writes tag_ids without the tag.
RecordPtr removeTagFromNote(Repository& repo, std::string_view noteId, std::string_view tagId);

}  // namespace qm
