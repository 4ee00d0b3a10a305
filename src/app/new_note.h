#pragma once
// Making a new note from the interface: placed by the view the user is in, then opened.
#include <optional>
#include <string>
#include <vector>

#include "app/route.h"
#include "core/repository.h"

namespace qm {

struct NewNoteOptions {
  std::optional<std::string> title;
  std::optional<std::string> content;
  std::optional<std::vector<std::string>> tagIds;
  std::optional<std::string> notebookId;
  std::optional<std::string> sourceUrl;
  std::optional<bool> isTemplate;
};

struct NewNoteResult {
  RecordPtr note;
  Route route;  // where the window goes: a new history entry
};

// Notebook: the option, else the notebook view's notebook, else the first notebook of the stack
// view's stack (snapshot order), else the Repository's default. Tags: the option, else the tag
// view's tag. The note opens in the same view for all, notebook, tag and stack views, and in
// all notes otherwise.
NewNoteResult newNote(Repository& repo, const View& current, const NewNoteOptions& options = {});

// An empty template in the default notebook, selected in the templates view.
NewNoteResult newTemplate(Repository& repo);

}  // namespace qm
