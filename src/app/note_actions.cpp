// The note action set: dialogs, Repository calls, navigation and messages of each action.
#include "app/note_actions.h"

#include <array>
#include <utility>

#include "content/messages.h"
#include "core/snapshot.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

namespace {

// Maps each action to the name the menus and views use for it. Both lookups below scan it from the
// start, and the declared size of 22 matches the entry count.
constexpr std::array<std::pair<NoteAction, std::string_view>, 22> kNames = {{
    {NoteAction::MoveNote, "moveNote"},
    {NoteAction::TrashNote, "trashNote"},
    {NoteAction::UndoTrash, "undoTrash"},
    {NoteAction::RestoreNote, "restoreNote"},
    {NoteAction::DeleteForever, "deleteForever"},
    {NoteAction::EmptyTrash, "emptyTrash"},
    {NoteAction::DuplicateNote, "duplicateNote"},
    {NoteAction::ToggleShortcut, "toggleShortcut"},
    {NoteAction::SaveSearch, "saveSearch"},
    {NoteAction::CopyNoteLink, "copyNoteLink"},
    {NoteAction::CreateNotebook, "createNotebook"},
    {NoteAction::RenameNotebook, "renameNotebook"},
    {NoteAction::MoveNotebookToStack, "moveNotebookToStack"},
    {NoteAction::RemoveFromStack, "removeFromStack"},
    {NoteAction::SetDefaultNotebook, "setDefaultNotebook"},
    {NoteAction::DeleteNotebook, "deleteNotebook"},
    {NoteAction::RenameStack, "renameStack"},
    {NoteAction::DissolveStack, "dissolveStack"},
    {NoteAction::CreateTag, "createTag"},
    {NoteAction::RenameTag, "renameTag"},
    {NoteAction::DeleteTag, "deleteTag"},
    {NoteAction::DeleteSavedSearch, "deleteSavedSearch"},
}};

// The prompt's answer as the actions use it: trimmed, nothing when blank or absent.
std::optional<std::string> answerText(const ActionAnswer& answer) {
  // The answer is trimmed, so "  x " becomes "x". Text that is all blank counts as no answer,
  // which run treats like a cancelled prompt or chooser.
  if (!answer.text) return std::nullopt;
  std::string_view t = trimWhitespace(*answer.text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// skip means nothing to do. direct means run at once with no dialog. asking means show the given
// dialog first, then run with its answer.
ActionPlan skip() {
  return ActionPlan{true, std::monostate{}};
}
ActionPlan direct() {
  return ActionPlan{false, std::monostate{}};
}
ActionPlan asking(Ask ask) {
  return ActionPlan{false, std::move(ask)};
}

// Closing the open note: the same view with no note, in place of the current history entry.
Navigation closeNote(const Route& current) {
  // replace is true, so the note-less route takes the current history entry's place instead of
  // adding a new one.
  return Navigation{Route{current.view, std::nullopt}, true};
}

}  // namespace

// Linear scan of kNames; an unknown name gives nullopt. Likewise noteActionName gives an empty
// view for an action that is not in the table.
std::optional<NoteAction> noteActionFromName(std::string_view name) {
  for (const auto& [action, n] : kNames) {
    if (n == name) return action;
  }
  return std::nullopt;
}

std::string_view noteActionName(NoteAction action) {
  for (const auto& [a, n] : kNames) {
    if (a == action) return n;
  }
  return {};
}

RecordPtr NoteActions::live(Kind kind, std::string_view id) const {
  return repo_.getLive(kind, id);
}

bool NoteActions::stackExists(std::string_view name) const {
  // A stack exists only as the stack field of its notebooks, so a name that no notebook carries is
  // not a stack.
  for (const RecordPtr& nb : repo_.getSnapshot()->notebooks) {
    if (auto s = nb->optStr(field::stack); s && *s == name) return true;
  }
  return false;
}

std::vector<std::string> NoteActions::stackNames() const {
  std::vector<std::string> out;
  // The distinct stack names, in groupByStack's order. They are offered as suggestions when a
  // notebook is moved into a stack.
  for (const StackGroup& g : groupByStack(repo_.getSnapshot()->notebooks).stacks) {
    out.push_back(g.name);
  }
  return out;
}

std::size_t NoteActions::notesInNotebook(std::string_view id) const {
  std::size_t n = 0;
  for (const RecordPtr& note : repo_.getSnapshot()->notes) {
    // Trashed notes are not counted, so the delete dialog reports only the notes that would go to
    // the trash.
    if (!inTrash(*note) && note->str(field::notebook_id) == id) ++n;
  }
  return n;
}

std::size_t NoteActions::trashCount() const {
  std::size_t n = 0;
  for (const RecordPtr& note : repo_.getSnapshot()->notes) {
    if (inTrash(*note)) ++n;
  }
  return n;
}

ActionPlan NoteActions::plan(NoteAction action, const ActionArgs& args, const Route&) const {
  switch (action) {
    // The chooser opens on the note's current notebook. The chosen notebook id comes back as the
    // answer's text.
    case NoteAction::MoveNote: {
      RecordPtr note = liveNote(args.id);
      if (!note) return skip();
      return asking(
          ChooserAsk{std::string(msg::moveNote), std::string(note->str(field::notebook_id))});
    }
    case NoteAction::TrashNote: {
      RecordPtr note = liveNote(args.id);
      return note && !inTrash(*note) ? direct() : skip();
    }
    case NoteAction::UndoTrash:
    case NoteAction::RestoreNote: {
      RecordPtr note = liveNote(args.id);
      return note && inTrash(*note) ? direct() : skip();
    }
    // These need only a live note and run with no dialog.
    case NoteAction::DuplicateNote:
    case NoteAction::ToggleShortcut:
    case NoteAction::CopyNoteLink:
      return liveNote(args.id) ? direct() : skip();
    case NoteAction::DeleteForever:
      if (!liveNote(args.id)) return skip();
      return asking(ConfirmAsk{std::string(msg::deleteForeverTitle), std::string(msg::cannotUndo),
                               std::string(msg::deleteText), true});
    case NoteAction::EmptyTrash: {
      // An empty trash skips, so no dialog ever asks to delete nothing. Otherwise the message
      // states the count in its plural form.
      const std::size_t n = trashCount();
      if (n == 0) return skip();
      return asking(
          ConfirmAsk{std::string(msg::emptyTrashTitle),
                     msg::count(msg::notesDeletedForeverForms, static_cast<std::int64_t>(n)),
                     std::string(msg::emptyTrashConfirm), true});
    }
    case NoteAction::SaveSearch:
      // The prompt starts from the query being saved, and its answer becomes the saved search's
      // name.
      return asking(
          PromptAsk{std::string(msg::saveSearch), "", args.query, "", std::string(msg::save), {}});
    case NoteAction::CreateNotebook:
      return asking(PromptAsk{std::string(msg::newNotebook),
                              "",
                              "",
                              std::string(msg::name),
                              std::string(msg::create),
                              {}});
    case NoteAction::RenameNotebook: {
      RecordPtr nb = liveNotebook(args.id);
      if (!nb) return skip();
      return asking(PromptAsk{
          std::string(msg::renameNotebook), "", std::string(nb->str(field::name)), "", "", {}});
    }
    case NoteAction::MoveNotebookToStack: {
      RecordPtr nb = liveNotebook(args.id);
      if (!nb) return skip();
      // The prompt starts from the notebook's current stack, or empty when it has none, and
      // suggests every existing stack name.
      return asking(PromptAsk{std::string(msg::addToStack), std::string(msg::stackName),
                              std::string(nb->optStr(field::stack).value_or("")), "",
                              std::string(msg::add), stackNames()});
    }
    case NoteAction::RemoveFromStack: {
      RecordPtr nb = liveNotebook(args.id);
      // Removal needs a notebook that is in a stack; a notebook outside any stack skips.
      return nb && !nb->isNull(field::stack) ? direct() : skip();
    }
    case NoteAction::SetDefaultNotebook:
      return liveNotebook(args.id) ? direct() : skip();
    case NoteAction::DeleteNotebook: {
      RecordPtr nb = liveNotebook(args.id);
      if (!nb) return skip();
      // With notes, the message gives how many go to the trash; an empty notebook gets its own
      // message.
      const std::size_t n = notesInNotebook(args.id);
      return asking(
          ConfirmAsk{msg::fill(msg::deleteNamedTitle, {{"name", nb->str(field::name)}}),
                     n > 0 ? msg::count(msg::notesMovedToTrashForms, static_cast<std::int64_t>(n))
                           : std::string(msg::notebookEmpty),
                     std::string(msg::deleteText), true});
    }
    case NoteAction::RenameStack:
      // Stacks are addressed by their name in args.name, not by an id.
      if (!stackExists(args.name)) return skip();
      return asking(PromptAsk{std::string(msg::renameStack), "", args.name, "", "", {}});
    case NoteAction::DissolveStack:
      return stackExists(args.name) ? direct() : skip();
    case NoteAction::CreateTag:
      return asking(PromptAsk{std::string(msg::newTag),
                              "",
                              "",
                              std::string(msg::tagName),
                              std::string(msg::create),
                              {}});
    case NoteAction::RenameTag: {
      RecordPtr tag = liveTag(args.id);
      if (!tag) return skip();
      return asking(PromptAsk{
          std::string(msg::renameTag), "", std::string(tag->str(field::name)), "", "", {}});
    }
    case NoteAction::DeleteTag: {
      RecordPtr tag = liveTag(args.id);
      if (!tag) return skip();
      return asking(ConfirmAsk{msg::fill(msg::deleteTagTitle, {{"name", tag->str(field::name)}}),
                               std::string(msg::deleteTagMessage), std::string(msg::deleteText),
                               true});
    }
    case NoteAction::DeleteSavedSearch: {
      // Saved searches have no helper of their own, so live is called with their kind directly.
      return live(Kind::SavedSearches, args.id) ? direct() : skip();
    }
  }
  // Reached only for a value outside the enum's listed actions.
  return skip();
}

ActionOutcome NoteActions::run(NoteAction action, const ActionArgs& args, const Route& current,
                               const ActionAnswer& answer) {
  // The record may have gone, or the answer may be one the plan would not give: nothing then.
  const ActionPlan p = plan(action, args, current);
  ActionOutcome out;
  if (p.skip) return out;
  // A confirm dialog needs confirmed set, and a prompt or chooser needs non-blank text. Direct
  // actions ignore the answer.
  if (std::holds_alternative<ConfirmAsk>(p.ask) && !answer.confirmed) return out;
  const std::optional<std::string> text = answerText(answer);
  if ((std::holds_alternative<PromptAsk>(p.ask) || std::holds_alternative<ChooserAsk>(p.ask)) &&
      !text) {
    return out;
  }
  // Whether the acted-on note is the one open in the window; this decides whether trashing or
  // deleting closes it.
  const bool isOpen = current.noteId && *current.noteId == args.id;

  switch (action) {
    case NoteAction::MoveNote: {
      RecordPtr note = liveNote(args.id);
      RecordPtr nb = liveNotebook(*text);
      // An unknown notebook id, or the notebook the note is already in, ends with no update and no
      // toast.
      if (!nb || note->str(field::notebook_id) == *text) return out;
      out.record = repo_.updateNote(args.id, {{field::notebook_id, *text}});
      out.toast = Toast{msg::fill(msg::movedTo, {{"name", nb->str(field::name)}}), std::nullopt};
      return out;
    }
    case NoteAction::TrashNote: {
      RecordPtr note = liveNote(args.id);
      // The title is read before trashing so that the toast can name the note.
      const std::string title = displayTitle(note->str(field::title));
      out.record = repo_.trashNote(args.id);
      if (isOpen) out.navigate = closeNote(current);
      // The undo button carries only the id and runs UndoTrash, which restores the note without a
      // second toast.
      ActionArgs undo;
      undo.id = args.id;
      out.toast = Toast{msg::fill(msg::movedToTrash, {{"title", title}}),
                        Toast::Undo{std::string(msg::undo), NoteAction::UndoTrash, undo}};
      return out;
    }
    case NoteAction::UndoTrash:
      out.record = repo_.restoreNote(args.id);
      return out;
    case NoteAction::RestoreNote:
      out.record = repo_.restoreNote(args.id);
      out.toast = Toast{std::string(msg::noteRestored), std::nullopt};
      return out;
    case NoteAction::DeleteForever:
      repo_.deleteNotePermanently(args.id);
      if (isOpen) out.navigate = closeNote(current);
      return out;
    case NoteAction::EmptyTrash:
      repo_.emptyTrash();
      // Any open note is closed, whether or not it was in the trash.
      if (current.noteId) out.navigate = closeNote(current);
      return out;
    case NoteAction::DuplicateNote: {
      out.record = repo_.duplicateNote(args.id);
      if (out.record) {
        // The copy opens in the same view as a new history entry, with the editor pane shown in
        // the narrow layout.
        out.navigate = Navigation{Route{current.view, std::string(out.record->id())}, false};
        out.pane = "editor";
      }
      return out;
    }
    case NoteAction::ToggleShortcut: {
      RecordPtr note = liveNote(args.id);
      out.record =
          repo_.updateNote(args.id, {{field::is_shortcut, !note->flag(field::is_shortcut)}});
      return out;
    }
    case NoteAction::SaveSearch:
      out.record = repo_.createSavedSearch(*text, args.query);
      out.toast = Toast{std::string(msg::searchSaved), std::nullopt};
      return out;
    case NoteAction::CopyNoteLink:
      // For id n1 the text is the origin followed by /#/all?note=n1, which opens the note in the
      // all-notes view.
      out.clipboard = args.origin + "/#/all?note=" + args.id;
      out.toast = Toast{std::string(msg::linkCopied), std::nullopt};
      return out;
    case NoteAction::CreateNotebook: {
      // args.stack, when set, puts the new notebook straight into that stack. The window then
      // shows the new notebook's list pane.
      out.record = repo_.createNotebook(*text, args.stack);
      out.navigate = Navigation{
          Route{View{ViewKind::Notebook, std::string(out.record->id())}, std::nullopt}, false};
      out.pane = "list";
      return out;
    }
    case NoteAction::RenameNotebook:
      out.record = repo_.updateNotebook(args.id, {{field::name, *text}});
      return out;
    case NoteAction::MoveNotebookToStack:
      out.record = repo_.updateNotebook(args.id, {{field::stack, *text}});
      return out;
    case NoteAction::RemoveFromStack:
      // An empty Value stores null in stack, which takes the notebook out of its stack.
      out.record = repo_.updateNotebook(args.id, {{field::stack, Value()}});
      return out;
    case NoteAction::SetDefaultNotebook:
      repo_.setDefaultNotebook(args.id);
      // The notebook is read again so the caller gets the record after the change.
      out.record = liveNotebook(args.id);
      return out;
    case NoteAction::DeleteNotebook:
      repo_.deleteNotebook(args.id);
      // The window moves to all notes only when it is showing the notebook that was deleted.
      if (current.view.kind == ViewKind::Notebook && current.view.param == args.id) {
        out.navigate = Navigation{Route{View{ViewKind::All, {}}, std::nullopt}, false};
      }
      return out;
    case NoteAction::RenameStack:
      repo_.renameStack(args.name, *text);
      return out;
    case NoteAction::DissolveStack:
      // Dissolving is renameStack with no new name.
      repo_.renameStack(args.name, std::nullopt);
      return out;
    case NoteAction::CreateTag:
      // The typed name, as the user wrote it, names the existing tag in the message.
      if (repo_.findTagByName(*text)) {
        out.toast = Toast{msg::fill(msg::tagExists, {{"name", *text}}), std::nullopt};
        return out;
      }
      // Otherwise a new tag is made with the trimmed name.
      out.record = repo_.createTag(*text);
      return out;
    case NoteAction::RenameTag:
      out.record = repo_.updateTag(args.id, {{field::name, *text}});
      return out;
    case NoteAction::DeleteTag:
      repo_.deleteTag(args.id);
      return out;
    case NoteAction::DeleteSavedSearch:
      repo_.deleteSavedSearch(args.id);
      return out;
  }
  return out;
}

}  // namespace qm
