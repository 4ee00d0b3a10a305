/*
 * Tests NoteActions in two steps: plan() decides whether an action can be skipped and which
 * dialog, if any, to show, and run() carries out the action with the user's answer. run() returns
 * an outcome that may hold a toast, a navigation, a created record, clipboard text or a pane.
 * Tests read repo->revCounter() before and after a run to show that a refused or unanswered action
 * wrote nothing. Routes matter because an action closes the open note or leaves a view only when
 * the route shows the affected record.
 */
#include "app/note_actions.h"

#include <gtest/gtest.h>

#include "app_fixture.h"
#include "core/snapshot.h"

namespace qm {
namespace {

class NoteActionsTest : public testing::LibraryTest {
 protected:
  // Fills only the id, leaving every other argument at its default.
  ActionArgs byId(std::string id) {
    ActionArgs a;
    a.id = std::move(id);
    return a;
  }
  // text() is a typed answer that is not a confirmation; yes() is a bare confirmation with no
  // text.
  static ActionAnswer text(std::string t) { return ActionAnswer{std::move(t), false}; }
  static ActionAnswer yes() { return ActionAnswer{std::nullopt, true}; }

  // The all-notes view, with an open note if one is given.
  static Route all(std::optional<std::string> note = std::nullopt) {
    return Route{View{ViewKind::All, {}}, std::move(note)};
  }

  RecordPtr note(const std::string& id) { return repo->get(Kind::Notes, id); }
  bool isTrashed(const std::string& id) { return inTrash(*note(id)); }

  void SetUp() override {
    LibraryTest::SetUp();
    // NoteActions is built on repo, which exists only after the base SetUp, so the optional delays
    // its construction until here.
    actions.emplace(*repo);
  }
  std::optional<NoteActions> actions;
};

TEST_F(NoteActionsTest, DeleteNotebookCountsItsNotesAndLeavesItsView) {
  const std::string three = id(repo->createNotebook("Trīs"));
  for (const char* t : {"x", "y", "z"}) make(t, three, {});
  const std::string gone = make("already trashed", three, {});
  repo->trashNote(gone);
  const std::string onlyTrash = id(repo->createNotebook("Tikai atkritnē"));
  repo->trashNote(make("w", onlyTrash, {}));
  const std::string empty = id(repo->createNotebook("Tukša"));

  const struct {
    std::string notebook;
    std::string title;
    std::string message;
  } cases[] = {
      {three, "Dzēst „Trīs”?", "3 piezīmes tiks pārvietotas uz atkritni."},
      {onlyTrash, "Dzēst „Tikai atkritnē”?", "Piezīmju grāmata ir tukša."},
      {empty, "Dzēst „Tukša”?", "Piezīmju grāmata ir tukša."},
  };
  for (const auto& c : cases) {
    const ActionPlan p = actions->plan(NoteAction::DeleteNotebook, byId(c.notebook), all());
    ASSERT_FALSE(p.skip) << c.title;
    const auto* ask = std::get_if<ConfirmAsk>(&p.ask);
    ASSERT_NE(ask, nullptr) << c.title;
    EXPECT_EQ(ask->title, c.title);
    EXPECT_EQ(ask->message, c.message);
    EXPECT_EQ(ask->confirm, "Dzēst");
    EXPECT_TRUE(ask->danger);
  }

  // Not confirmed: nothing happens.
  const auto rev = repo->revCounter();
  const Route inNotebook{View{ViewKind::Notebook, three}, std::nullopt};
  // With no answer the action does nothing, and revCounter shows that nothing was written.
  EXPECT_FALSE(actions->run(NoteAction::DeleteNotebook, byId(three), inNotebook, {}).navigate);
  EXPECT_EQ(repo->revCounter(), rev);

  // Confirmed while the notebook is shown: its notes go to the trash, the window to all notes.
  ActionOutcome out = actions->run(NoteAction::DeleteNotebook, byId(three), inNotebook, yes());
  ASSERT_TRUE(out.navigate);
  EXPECT_EQ(out.navigate->route, all());
  EXPECT_FALSE(out.navigate->replace);
  EXPECT_EQ(repo->getSnapshot()->notebook(three), nullptr);
  std::size_t inTrashFromThree = 0;
  for (const RecordPtr& n : repo->getSnapshot()->notes) {
    // Picks out x, y and z by their single-letter titles.
    if (n->str(field::title).size() == 1 &&
        std::string("xyz").find(n->str(field::title)) != std::string::npos) {
      EXPECT_TRUE(inTrash(*n)) << n->str(field::title);
      ++inTrashFromThree;
    }
  }
  EXPECT_EQ(inTrashFromThree, 3u);

  // Elsewhere the view stays.
  EXPECT_FALSE(actions->run(NoteAction::DeleteNotebook, byId(empty), all(), yes()).navigate);
  EXPECT_EQ(repo->getSnapshot()->notebook(empty), nullptr);
}

TEST_F(NoteActionsTest, CreateTagRefusesANameThatExistsInAnotherCase) {
  const struct {
    std::string typed;
    std::string toast;  // empty: created
  } cases[] = {
      {"ROCK", "Birka „ROCK” jau eksistē"},
      {"  Jazz ", "Birka „Jazz” jau eksistē"},
      {"rock", "Birka „rock” jau eksistē"},
      {"Blues", ""},
  };
  for (const auto& c : cases) {
    const auto tags = repo->getSnapshot()->tags.size();
    // The prompt is planned the same way whatever will be typed.
    ActionPlan p = actions->plan(NoteAction::CreateTag, {}, all());
    const auto* ask = std::get_if<PromptAsk>(&p.ask);
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->title, "Jauna birka");
    EXPECT_EQ(ask->placeholder, "Birkas nosaukums");
    EXPECT_EQ(ask->confirm, "Izveidot");

    ActionOutcome out = actions->run(NoteAction::CreateTag, {}, all(), text(c.typed));
    EXPECT_FALSE(out.navigate) << c.typed;  // the view does not change
    if (c.toast.empty()) {
      EXPECT_FALSE(out.toast) << c.typed;
      ASSERT_TRUE(out.record);
      EXPECT_EQ(out.record->str(field::name), "Blues");
      EXPECT_EQ(repo->getSnapshot()->tags.size(), tags + 1);
    } else {
      ASSERT_TRUE(out.toast) << c.typed;
      EXPECT_EQ(out.toast->message, c.toast);
      EXPECT_FALSE(out.record);
      EXPECT_EQ(repo->getSnapshot()->tags.size(), tags) << c.typed;
    }
  }
  // Renaming to an existing name is allowed.
  actions->run(NoteAction::RenameTag, byId(jazz), all(), text("rock"));
  EXPECT_EQ(repo->getSnapshot()->tag(jazz)->str(field::name), "rock");
}

TEST_F(NoteActionsTest, TrashNoteClosesTheOpenNoteAndOffersTheUndo) {
  // A title of only spaces is shown as "Bez nosaukuma" in the toast.
  const std::string untitled = make("   ", loose, {});
  const struct {
    std::string id;
    Route route;
    std::string toast;
    bool closes;
  } cases[] = {
      {a, Route{View{ViewKind::Notebook, zebra}, a}, "„A” pārvietota uz atkritni", true},
      {b, all(a), "„B” pārvietota uz atkritni", false},
      {untitled, all(untitled), "„Bez nosaukuma” pārvietota uz atkritni", true},
  };
  for (const auto& c : cases) {
    const std::string notebook(note(c.id)->str(field::notebook_id));
    ASSERT_FALSE(actions->plan(NoteAction::TrashNote, byId(c.id), c.route).skip);
    ActionOutcome out = actions->run(NoteAction::TrashNote, byId(c.id), c.route, {});
    EXPECT_TRUE(isTrashed(c.id));
    ASSERT_TRUE(out.toast);
    EXPECT_EQ(out.toast->message, c.toast);
    ASSERT_TRUE(out.toast->action);
    EXPECT_EQ(out.toast->action->label, "Atsaukt");
    EXPECT_EQ(out.navigate.has_value(), c.closes) << c.toast;
    if (c.closes) {
      // Closing keeps the view, clears the note and replaces the history entry.
      EXPECT_EQ(out.navigate->route, (Route{c.route.view, std::nullopt}));
      EXPECT_TRUE(out.navigate->replace);
    }
    // Trashing it again is nothing to do.
    EXPECT_TRUE(actions->plan(NoteAction::TrashNote, byId(c.id), c.route).skip);

    // "Atsaukt" brings it back into its notebook, without a message of its own.
    const Toast::Undo undo = *out.toast->action;
    ActionOutcome back = actions->run(undo.action, undo.args, all(), {});
    EXPECT_FALSE(isTrashed(c.id));
    EXPECT_EQ(note(c.id)->str(field::notebook_id), notebook);
    EXPECT_FALSE(back.toast);
  }
}

TEST_F(NoteActionsTest, EmptyTrashCountsAndDoesNothingWhenEmpty) {
  // Together with the fixture's trashed note, the trash now holds 2 notes.
  repo->trashNote(a);
  ActionPlan p = actions->plan(NoteAction::EmptyTrash, {}, all());
  const auto* ask = std::get_if<ConfirmAsk>(&p.ask);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->title, "Iztukšot atkritni?");
  EXPECT_EQ(ask->message, "2 piezīmes tiks dzēstas neatgriezeniski.");
  EXPECT_EQ(ask->confirm, "Iztukšot");
  EXPECT_TRUE(ask->danger);

  const Route inTrashView{View{ViewKind::Trash, {}}, a};
  ActionOutcome out = actions->run(NoteAction::EmptyTrash, {}, inTrashView, yes());
  // Emptying marks both notes deleted; they can still be read from the repository.
  EXPECT_EQ(repo->get(Kind::Notes, a)->deleted(), true);
  EXPECT_EQ(repo->get(Kind::Notes, trashed)->deleted(), true);
  ASSERT_TRUE(out.navigate);
  // The open trashed note is closed, replacing the history entry.
  EXPECT_EQ(out.navigate->route, (Route{View{ViewKind::Trash, {}}, std::nullopt}));
  EXPECT_TRUE(out.navigate->replace);

  // An empty trash: no dialog, and running it anyway changes nothing.
  EXPECT_TRUE(actions->plan(NoteAction::EmptyTrash, {}, all()).skip);
  const auto rev = repo->revCounter();
  out = actions->run(NoteAction::EmptyTrash, {}, inTrashView, yes());
  EXPECT_FALSE(out.navigate);
  EXPECT_EQ(repo->revCounter(), rev);
}

// Counts ending in 1 (but not 11) take the singular, noun and verb alike.
TEST_F(NoteActionsTest, ConfirmationsAgreeWithTheirCount) {
  const struct {
    int notes;
    std::string deleteNotebook;
    std::string emptyTrash;
  } cases[] = {
      {1, "1 piezīme tiks pārvietota uz atkritni.", "1 piezīme tiks dzēsta neatgriezeniski."},
      {2, "2 piezīmes tiks pārvietotas uz atkritni.", "2 piezīmes tiks dzēstas neatgriezeniski."},
      {11, "11 piezīmes tiks pārvietotas uz atkritni.",
       "11 piezīmes tiks dzēstas neatgriezeniski."},
      {21, "21 piezīme tiks pārvietota uz atkritni.", "21 piezīme tiks dzēsta neatgriezeniski."},
  };
  auto message = [](const ActionPlan& p) {
    const auto* ask = std::get_if<ConfirmAsk>(&p.ask);
    return ask ? ask->message : std::string("(no confirmation)");
  };
  for (const auto& c : cases) {
    // Each case starts from an empty trash, so the trash count is this notebook's notes alone: 1
    // and 21 take the singular, while 2 and 11 take the plural.
    repo->emptyTrash();
    const std::string nb = id(repo->createNotebook("N" + std::to_string(c.notes)));
    for (int i = 0; i < c.notes; ++i) make("n", nb, {});
    EXPECT_EQ(message(actions->plan(NoteAction::DeleteNotebook, byId(nb), all())),
              c.deleteNotebook);
    repo->deleteNotebook(nb);  // its notes go to the trash, which held none
    EXPECT_EQ(message(actions->plan(NoteAction::EmptyTrash, {}, all())), c.emptyTrash);
  }
}

TEST_F(NoteActionsTest, DeleteForeverAsksAndClosesOnlyTheOpenNote) {
  ActionPlan p = actions->plan(NoteAction::DeleteForever, byId(trashed), all());
  const auto* ask = std::get_if<ConfirmAsk>(&p.ask);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->title, "Dzēst neatgriezeniski?");
  EXPECT_EQ(ask->message, "Šo darbību nevar atsaukt.");
  EXPECT_EQ(ask->confirm, "Dzēst");
  const Route open{View{ViewKind::Trash, {}}, trashed};
  // Without confirmation the note is neither deleted nor closed.
  EXPECT_FALSE(actions->run(NoteAction::DeleteForever, byId(trashed), open, {}).navigate);
  EXPECT_FALSE(note(trashed)->deleted());
  ActionOutcome out = actions->run(NoteAction::DeleteForever, byId(trashed), open, yes());
  EXPECT_TRUE(note(trashed)->deleted());
  EXPECT_TRUE(out.navigate && out.navigate->replace && !out.navigate->route.noteId);
  // c is not the open note a, so deleting it forever leaves the route as it is.
  EXPECT_FALSE(actions->run(NoteAction::DeleteForever, byId(c), all(a), yes()).navigate);
}

TEST_F(NoteActionsTest, MoveNoteTellsWhereTheNoteWent) {
  ActionPlan p = actions->plan(NoteAction::MoveNote, byId(a), all());
  const auto* ask = std::get_if<ChooserAsk>(&p.ask);
  ASSERT_NE(ask, nullptr);
  EXPECT_EQ(ask->title, "Pārvietot piezīmi");
  // The chooser starts at the note's current notebook.
  EXPECT_EQ(ask->currentId, zebra);

  const auto rev = repo->revCounter();
  // Choosing the current notebook or an unknown one gives no toast and writes nothing.
  for (const std::string& answer : {zebra, std::string("no-such-notebook")}) {
    ActionOutcome out = actions->run(NoteAction::MoveNote, byId(a), all(), text(answer));
    EXPECT_FALSE(out.toast) << answer;
  }
  EXPECT_EQ(repo->revCounter(), rev);

  ActionOutcome out = actions->run(NoteAction::MoveNote, byId(a), all(), text(loose));
  ASSERT_TRUE(out.toast);
  EXPECT_EQ(out.toast->message, "Pārvietota uz „Vaļīga”");
  EXPECT_EQ(note(a)->str(field::notebook_id), loose);
}

TEST_F(NoteActionsTest, SmallActionsTheirMessagesAndPlaces) {
  ActionArgs link = byId(a);
  link.origin = "http://127.0.0.1:8080";
  ActionOutcome out = actions->run(NoteAction::CopyNoteLink, link, all(), {});
  // The link is the origin from the arguments followed by the all-notes route of the note.
  EXPECT_EQ(out.clipboard, "http://127.0.0.1:8080/#/all?note=" + a);
  ASSERT_TRUE(out.toast);
  EXPECT_EQ(out.toast->message, "Saite nokopēta");

  ActionArgs search;
  search.query = "tag:rock";
  const ActionPlan saving = actions->plan(NoteAction::SaveSearch, search, all());
  const auto* prompt = std::get_if<PromptAsk>(&saving.ask);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->title, "Saglabāt meklējumu");
  EXPECT_EQ(prompt->initial, "tag:rock");
  EXPECT_EQ(prompt->confirm, "Saglabāt");
  // A blank name saves nothing.
  EXPECT_FALSE(actions->run(NoteAction::SaveSearch, search, all(), text("   ")).record);
  // The name is trimmed, and the query comes from the arguments, not from the typed answer.
  out = actions->run(NoteAction::SaveSearch, search, all(), text("  Roks  "));
  ASSERT_TRUE(out.record);
  EXPECT_EQ(out.record->str(field::name), "Roks");
  EXPECT_EQ(out.record->str(field::query), "tag:rock");
  EXPECT_EQ(out.toast->message, "Meklējums saglabāts");

  const Route inTag{View{ViewKind::Tag, rock}, a};
  // The copy opens in the same tag view, and the editor pane is shown.
  out = actions->run(NoteAction::DuplicateNote, byId(a), inTag, {});
  ASSERT_TRUE(out.record);
  EXPECT_EQ(out.record->str(field::title), "A (kopija)");
  ASSERT_TRUE(out.navigate);
  EXPECT_EQ(out.navigate->route, (Route{inTag.view, std::string(out.record->id())}));
  EXPECT_EQ(out.pane, "editor");

  // starred was a shortcut, so toggling clears the flag.
  out = actions->run(NoteAction::ToggleShortcut, byId(starred), all(), {});
  EXPECT_FALSE(note(starred)->flag(field::is_shortcut));

  out = actions->run(NoteAction::RestoreNote, byId(trashed), all(), {});
  EXPECT_FALSE(trashed.empty() || inTrash(*note(trashed)));
  EXPECT_EQ(out.toast->message, "Piezīme atjaunota");

  ActionArgs inStack;
  inStack.stack = "Darbs";
  // The new notebook goes into the stack named in the arguments, with the typed name trimmed, and
  // its view is opened.
  out = actions->run(NoteAction::CreateNotebook, inStack, all(), text(" Jauns "));
  ASSERT_TRUE(out.record);
  EXPECT_EQ(out.record->str(field::name), "Jauns");
  EXPECT_EQ(out.record->optStr(field::stack), "Darbs");
  ASSERT_TRUE(out.navigate);
  EXPECT_EQ(out.navigate->route,
            (Route{View{ViewKind::Notebook, std::string(out.record->id())}, std::nullopt}));
}

TEST_F(NoteActionsTest, StackPromptsAndEffects) {
  // Suggestions list the existing stacks; the initial text is the notebook's current stack, empty
  // for loose.
  const ActionPlan first = actions->plan(NoteAction::MoveNotebookToStack, byId(loose), all());
  const auto* prompt = std::get_if<PromptAsk>(&first.ask);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->title, "Pievienot kaudzei");
  EXPECT_EQ(prompt->label, "Kaudzes nosaukums (esoša vai jauna)");
  EXPECT_EQ(prompt->initial, "");
  EXPECT_EQ(prompt->confirm, "Pievienot");
  EXPECT_EQ(prompt->suggestions, std::vector<std::string>{"Darbs"});
  const ActionPlan second = actions->plan(NoteAction::MoveNotebookToStack, byId(zebra), all());
  prompt = std::get_if<PromptAsk>(&second.ask);
  ASSERT_NE(prompt, nullptr);
  EXPECT_EQ(prompt->initial, "Darbs");

  actions->run(NoteAction::MoveNotebookToStack, byId(loose), all(), text("Darbs"));
  EXPECT_EQ(repo->getSnapshot()->notebook(loose)->optStr(field::stack), "Darbs");
  ActionArgs stack;
  stack.name = "Darbs";
  // Renaming a stack moves all three notebooks, including loose, which was just added to it.
  actions->run(NoteAction::RenameStack, stack, all(), text("Mājas"));
  for (const std::string& nb : {zebra, abols, loose}) {
    EXPECT_EQ(repo->getSnapshot()->notebook(nb)->optStr(field::stack), "Mājas");
  }
  stack.name = "Mājas";
  actions->run(NoteAction::DissolveStack, stack, all(), {});
  for (const std::string& nb : {zebra, abols, loose}) {
    EXPECT_TRUE(repo->getSnapshot()->notebook(nb)->isNull(field::stack));
  }
  // A dissolved stack no longer exists, and loose now has no stack, so both plans are skipped.
  EXPECT_TRUE(actions->plan(NoteAction::DissolveStack, stack, all()).skip);
  EXPECT_TRUE(actions->plan(NoteAction::RemoveFromStack, byId(loose), all()).skip);
}

// Every action that starts from a record does nothing when the record is unknown, whatever the
// answer.
TEST_F(NoteActionsTest, UnknownIdsDoNothing) {
  // Every action that reads an id or a stack name from its arguments; actions that start from
  // nothing, such as EmptyTrash and CreateTag, are left out.
  const NoteAction byIds[] = {
      NoteAction::MoveNote,        NoteAction::TrashNote,
      NoteAction::UndoTrash,       NoteAction::RestoreNote,
      NoteAction::DeleteForever,   NoteAction::DuplicateNote,
      NoteAction::ToggleShortcut,  NoteAction::CopyNoteLink,
      NoteAction::RenameNotebook,  NoteAction::MoveNotebookToStack,
      NoteAction::RemoveFromStack, NoteAction::SetDefaultNotebook,
      NoteAction::DeleteNotebook,  NoteAction::RenameTag,
      NoteAction::DeleteTag,       NoteAction::DeleteSavedSearch,
      NoteAction::RenameStack,     NoteAction::DissolveStack,
  };
  const auto rev = repo->revCounter();
  for (NoteAction action : byIds) {
    ActionArgs args = byId("00000000-0000-4000-8000-000000000000");
    // The name is set as well, so the stack actions that read it, not the id, are tested too.
    args.name = "No such stack";
    EXPECT_TRUE(actions->plan(action, args, all()).skip) << noteActionName(action);
    // No answer, a confirmation, and a text naming a real notebook, which MoveNote could otherwise
    // have used as its target.
    for (const ActionAnswer& answer : {ActionAnswer{}, yes(), text(loose)}) {
      // The route opens the same id, so a run that wrongly closed the note would show a navigate.
      ActionOutcome out = actions->run(action, args, all(args.id), answer);
      EXPECT_FALSE(out.toast || out.navigate || out.record || out.clipboard)
          << noteActionName(action);
    }
  }
  EXPECT_EQ(repo->revCounter(), rev);
}

TEST_F(NoteActionsTest, ActionNamesRoundTrip) {
  // Names are camelCase and convert both ways.
  for (std::string_view n : {"moveNote", "trashNote", "undoTrash", "emptyTrash", "createTag",
                             "deleteSavedSearch", "dissolveStack", "setDefaultNotebook"}) {
    auto a = noteActionFromName(n);
    ASSERT_TRUE(a) << n;
    EXPECT_EQ(noteActionName(*a), n);
  }
  // A name that is not an action gives an empty optional.
  EXPECT_FALSE(noteActionFromName("dropDatabase"));
}

}  // namespace
}  // namespace qm
