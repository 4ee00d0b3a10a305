#pragma once
// The note action set: the user-level operations on notes, notebooks, stacks, tags and saved
// searches. Each action is planned first (what the user must be asked, or that there is nothing
// to do) and then run with the user's answer (the Repository calls, and what the window shows
// next: a toast, a navigation, a text for the clipboard). The views only draw the dialogs.
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/route.h"
#include "core/record.h"
#include "core/repository.h"

namespace qm {

enum class NoteAction {
  MoveNote,
  TrashNote,
  UndoTrash,  // the trash toast's "Atsaukt": the Repository's restoreNote, without a message
  RestoreNote,
  DeleteForever,
  EmptyTrash,
  DuplicateNote,
  ToggleShortcut,
  SaveSearch,
  CopyNoteLink,
  CreateNotebook,
  RenameNotebook,
  MoveNotebookToStack,
  RemoveFromStack,
  SetDefaultNotebook,
  DeleteNotebook,
  RenameStack,
  DissolveStack,
  CreateTag,
  RenameTag,
  DeleteTag,
  DeleteSavedSearch,
};

std::optional<NoteAction> noteActionFromName(std::string_view name);
std::string_view noteActionName(NoteAction action);

// What an action is about: a record id, a stack name, a search query; `origin` is the web app
// origin a copied note link starts with.
struct ActionArgs {
  std::string id;
  std::optional<std::string> stack;  // createNotebook: the stack the new notebook goes into
  std::string name;                  // renameStack, dissolveStack: the stack
  std::string query;                 // saveSearch
  std::string origin;                // copyNoteLink
};

struct PromptAsk {
  std::string title;
  std::string label;
  std::string initial;
  std::string placeholder;
  std::string confirm;  // empty: the dialog's own "Saglabāt"
  std::vector<std::string> suggestions;
};
struct ConfirmAsk {
  std::string title;
  std::string message;
  std::string confirm;
  bool danger = false;
};
struct ChooserAsk {
  std::string title;
  std::optional<std::string> currentId;
};
using Ask = std::variant<std::monostate, PromptAsk, ConfirmAsk, ChooserAsk>;

struct ActionPlan {
  bool skip = false;  // nothing to do (unknown record, empty trash): no dialog, no run
  Ask ask;
};

// The user's answer: the prompt's text, the chosen notebook id, or a confirmation.
struct ActionAnswer {
  std::optional<std::string> text;
  bool confirmed = false;
};

struct Toast {
  std::string message;
  // An action button: its label and the action it runs (with no dialog).
  struct Undo {
    std::string label;
    NoteAction action;
    ActionArgs args;
  };
  std::optional<Undo> action;
};

struct Navigation {
  Route route;
  bool replace = false;
};

struct ActionOutcome {
  std::optional<Toast> toast;
  std::optional<Navigation> navigate;
  std::optional<std::string> pane;       // "list" or "editor": the narrow layout's pane
  std::optional<std::string> clipboard;  // text to put on the clipboard
  RecordPtr record;                      // the record made or changed, when the caller wants it
};

class NoteActions {
 public:
  explicit NoteActions(Repository& repo) : repo_(repo) {}

  // What to ask before running `action` while the window shows `current`.
  ActionPlan plan(NoteAction action, const ActionArgs& args, const Route& current) const;
  // Runs it with the answer; an answer that the plan would not accept (cancelled, blank, an
  // unknown notebook) and an unknown record change nothing.
  ActionOutcome run(NoteAction action, const ActionArgs& args, const Route& current,
                    const ActionAnswer& answer);

 private:
  // The record the Repository holds under id, or null when it has none or it is deleted.
  RecordPtr live(Kind kind, std::string_view id) const;
  RecordPtr liveNote(std::string_view id) const { return live(Kind::Notes, id); }
  RecordPtr liveNotebook(std::string_view id) const { return live(Kind::Notebooks, id); }
  RecordPtr liveTag(std::string_view id) const { return live(Kind::Tags, id); }
  bool stackExists(std::string_view name) const;
  std::vector<std::string> stackNames() const;
  std::size_t notesInNotebook(std::string_view id) const;
  std::size_t trashCount() const;

  Repository& repo_;
};

}  // namespace qm
