#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/new_note.h"
#include "app/note_list.h"
#include "app/preferences.h"
#include "app/sidebar.h"
#include "app/tasks_view.h"
#include "app/view_notes.h"
#include "app_fixture.h"
#include "core/text_utils.h"

namespace qm {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

class ViewListsTest : public testing::LibraryTest {};

TEST_F(ViewListsTest, EachViewListsItsNotes) {
  const SnapshotPtr snap = repo->getSnapshot();
  const Strings live = {"A", "B", "C", "Done reminder", "Reminded", "Starred", "Tasks"};
  const struct {
    View view;
    Strings expected;
  } cases[] = {
      {View{ViewKind::All, {}}, live},
      {View{ViewKind::Notebooks, {}}, live},  // management kinds fall back to all notes
      {View{ViewKind::Notebook, zebra}, {"A"}},
      {View{ViewKind::Stack, "Darbs"}, {"A", "B"}},
      {View{ViewKind::Stack, "darbs"}, {}},  // stack names compare exactly
      {View{ViewKind::Tag, rock}, {"A", "B"}},
      {View{ViewKind::Shortcuts, {}}, {"Starred"}},
      {View{ViewKind::Reminders, {}}, {"Done reminder", "Reminded"}},
      {View{ViewKind::Trash, {}}, {"Trashed"}},
      {View{ViewKind::Templates, {}}, {"Template"}},
      {View{ViewKind::Search, "tasks"}, {"Tasks"}},
      {View{ViewKind::Search, "milk"}, {"Tasks"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles(viewNotes(c.view, snap)), c.expected)
        << viewKindName(c.view.kind) << " " << c.view.param;
  }
  // A trashed template is listed in the trash, not among templates.
  repo->trashNote(templ);
  EXPECT_EQ(titles(viewNotes(View{ViewKind::Trash, {}}, repo->getSnapshot())),
            (Strings{"Template", "Trashed"}));
  EXPECT_TRUE(viewNotes(View{ViewKind::Templates, {}}, repo->getSnapshot()).empty());
}

TEST_F(ViewListsTest, SidebarCountsFollowTheRules) {
  SidebarCounts c = sidebarCounts(*repo->getSnapshot());
  EXPECT_EQ(c.all, 7u);
  EXPECT_EQ(c.trash, 1u);
  EXPECT_EQ(c.templates, 1u);
  EXPECT_EQ(c.reminders, 1u);  // the done one does not count
  EXPECT_EQ(c.tasks, 2u);      // unchecked with text; the trashed note's item does not count
  EXPECT_EQ(c.notebooks[zebra], 1u);
  EXPECT_EQ(c.notebooks[abols], 1u);
  EXPECT_EQ(c.notebooks[loose], 5u);
  EXPECT_EQ(c.stacks["Darbs"], 2u);
  EXPECT_EQ(c.tags[rock], 2u);
  EXPECT_EQ(c.tags[jazz], 1u);

  // Cached task counts follow an edit (a new record).
  OpenTaskCache cache;
  EXPECT_EQ(sidebarCounts(*repo->getSnapshot(), &cache).tasks, 2u);
  repo->updateNote(tasks, {{field::content,
                            "<ul data-type=\"taskList\"><li data-type=\"taskItem\" "
                            "data-checked=\"true\"><p>x</p></li></ul>"}});
  EXPECT_EQ(sidebarCounts(*repo->getSnapshot(), &cache).tasks, 0u);

  // A tag named twice on one note counts that note once, in both ways of counting.
  make("Twice", loose, {jazz, jazz});
  NoteListModel model(scheduler.clock());
  const SnapshotPtr snap = repo->getSnapshot();
  EXPECT_EQ(sidebarCounts(*snap).tags[jazz], 2u);
  EXPECT_EQ(sidebarCounts(*snap, model.facts(snap)).tags[jazz], 2u);
}

TEST_F(ViewListsTest, SidebarModelGroupsStacksAndMarksTheActiveEntry) {
  MemoryStorage storage;
  Preferences prefs(storage);
  const SnapshotPtr snap = repo->getSnapshot();
  const Route route{View{ViewKind::Notebook, abols}, std::nullopt};
  const json m = sidebarModel(*snap, sidebarCounts(*snap), prefs, route, AccountInfo{});
  EXPECT_EQ(m["account"]["name"], "Lokālais režīms");
  EXPECT_EQ(m["account"]["initial"], "L");
  EXPECT_EQ(m["account"]["status"]["text"], "Tikai šajā ierīcē");
  ASSERT_EQ(m["notebooks"]["stacks"].size(), 1u);
  const json& stack = m["notebooks"]["stacks"][0];
  EXPECT_EQ(stack["name"], "Darbs");
  EXPECT_EQ(stack["count"], 2);
  EXPECT_EQ(stack["notebooks"][0]["name"], "Ābols");  // Latvian order: Ā before Z
  EXPECT_EQ(stack["notebooks"][0]["active"], true);
  EXPECT_EQ(stack["notebooks"][1]["active"], false);
  EXPECT_EQ(m["notebooks"]["loose"][0]["name"], "Vaļīga");
  EXPECT_EQ(m["shortcuts"]["notes"].size(), 1u);
  EXPECT_TRUE(m["searches"].is_null());
  EXPECT_EQ(m["trash"]["show"], true);
  EXPECT_EQ(m["tasks"]["count"], 2);
  EXPECT_EQ(m["tags"]["items"][0]["name"], "jazz");
}

TEST(PreferencesSections, DefaultsStoredStateAndToggling) {
  MemoryStorage storage;
  Preferences prefs(storage);
  EXPECT_TRUE(prefs.isOpen("notebooks"));
  EXPECT_FALSE(prefs.isOpen("tags"));
  EXPECT_TRUE(prefs.isOpen("shortcuts"));
  EXPECT_FALSE(prefs.isOpen("searches"));
  EXPECT_TRUE(prefs.isOpen("stack:Darbs"));

  // Stored as an empty object: every section closed, every stack open.
  storage.set("sidebar-open", "{}");
  for (const char* s : {"notebooks", "tags", "shortcuts", "searches"})
    EXPECT_FALSE(prefs.isOpen(s));
  EXPECT_TRUE(prefs.isOpen("stack:Darbs"));
  // The first toggle of a stack without a stored state closes it.
  prefs.toggle("stack:Darbs");
  EXPECT_FALSE(prefs.isOpen("stack:Darbs"));
  prefs.toggle("tags");
  EXPECT_TRUE(prefs.isOpen("tags"));
  EXPECT_EQ(json::parse(*storage.get("sidebar-open")),
            (json{{"stack:Darbs", false}, {"tags", true}}));

  // Unreadable: defaults again. So is a value nested too deeply to be read safely.
  storage.set("sidebar-open", "[oops");
  EXPECT_TRUE(prefs.isOpen("notebooks"));
  storage.set("sidebar-open",
              "{\"tags\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
  EXPECT_FALSE(prefs.isOpen("tags"));
  EXPECT_TRUE(prefs.isOpen("notebooks"));
  storage.set("note-sort", "sideways");
  EXPECT_EQ(prefs.noteSort(), SortKey::ModifiedDesc);
}

TEST_F(ViewListsTest, TasksViewGroupsFiltersAndCounts) {
  const TimeZone riga = TimeZone::named("Europe/Riga");
  const json open = tasksModel(*repo->getSnapshot(), TaskFilter::Open, scheduler.now(), riga);
  EXPECT_EQ(open["counts"], (json{{"open", 2}, {"done", 1}}));
  ASSERT_EQ(open["groups"].size(), 1u);
  EXPECT_EQ(open["groups"][0]["noteId"], tasks);
  EXPECT_EQ(open["groups"][0]["items"],
            (json{{{"index", 0}, {"text", "buy milk"}, {"checked", false}},
                  {{"index", 3}, {"text", "fix bike"}, {"checked", false}}}));
  const json done = tasksModel(*repo->getSnapshot(), TaskFilter::Done, scheduler.now(), riga);
  EXPECT_EQ(done["groups"][0]["items"].size(), 1u);

  // Ticking the last open items empties the open list.
  for (int index : {0, 3}) {
    const std::string content(repo->get(Kind::Notes, tasks)->str(field::content));
    repo->updateNote(tasks, {{field::content, setTaskChecked(content, index, true)}});
  }
  const json none = tasksModel(*repo->getSnapshot(), TaskFilter::Open, scheduler.now(), riga);
  EXPECT_TRUE(none["groups"].empty());
  EXPECT_EQ(none["empty"]["text"], "Visi uzdevumi izpildīti 🎉");
  EXPECT_EQ(none["counts"]["done"], 3);
}

TEST_F(ViewListsTest, NewNoteIsPlacedByTheCurrentView) {
  // Tag view: carries the tag, default notebook, stays in the view.
  NewNoteResult r = newNote(*repo, View{ViewKind::Tag, jazz});
  EXPECT_EQ(r.note->stringList(field::tag_ids), (std::vector<std::string_view>{jazz}));
  EXPECT_EQ(r.note->str(field::notebook_id), repo->defaultNotebook()->id());
  EXPECT_EQ(r.route, (Route{View{ViewKind::Tag, jazz}, std::string(r.note->id())}));

  // Stack view: the stack's first notebook by name.
  r = newNote(*repo, View{ViewKind::Stack, "Darbs"});
  EXPECT_EQ(r.note->str(field::notebook_id), abols);
  EXPECT_EQ(r.route.view, (View{ViewKind::Stack, "Darbs"}));

  // Notebook view, and an explicit notebook option that wins over it.
  r = newNote(*repo, View{ViewKind::Notebook, zebra});
  EXPECT_EQ(r.note->str(field::notebook_id), zebra);
  NewNoteOptions opt;
  opt.notebookId = loose;
  opt.tagIds = std::vector<std::string>{rock};
  r = newNote(*repo, View{ViewKind::Notebook, zebra}, opt);
  EXPECT_EQ(r.note->str(field::notebook_id), loose);
  EXPECT_EQ(r.note->stringList(field::tag_ids), (std::vector<std::string_view>{rock}));

  // Trash and the other views go to all notes.
  for (ViewKind k : {ViewKind::Trash, ViewKind::Search, ViewKind::Shortcuts, ViewKind::Tasks}) {
    r = newNote(*repo, View{k, "q"});
    EXPECT_EQ(r.route.view.kind, ViewKind::All);
    EXPECT_EQ(r.route.noteId, std::string(r.note->id()));
  }

  // A template in a notebook view still goes to the default notebook.
  r = newTemplate(*repo);
  EXPECT_TRUE(isTemplate(*r.note));
  EXPECT_EQ(r.note->str(field::notebook_id), repo->defaultNotebook()->id());
  EXPECT_EQ(r.route.view.kind, ViewKind::Templates);
}

TEST_F(ViewListsTest, NoteListWindowsCardsAndSelection) {
  NoteListModel model(scheduler.clock(), TimeZone::named("Europe/Riga"));
  for (int i = 0; i < 14; ++i) make("Extra " + std::to_string(i), loose, {});
  const SnapshotPtr snap = repo->getSnapshot();

  NoteListRequest req;
  req.route = Route{View{ViewKind::All, {}}, std::nullopt};
  req.limit = 5;
  json first = model.build(snap, req);
  EXPECT_EQ(first["total"], 21);
  EXPECT_EQ(first["countText"], "21 piezīme");
  ASSERT_EQ(first["items"].size(), 5u);
  EXPECT_EQ(first["items"][0]["title"], "Extra 13");  // newest first
  EXPECT_EQ(first["autoSelect"], first["items"][0]["id"]);
  EXPECT_EQ(first["selectedIndex"], -1);
  EXPECT_EQ(first["items"][0]["snippet"], "Nav papildu teksta");
  EXPECT_EQ(first["items"][0]["notebook"], "Vaļīga");

  // The open note's index is found even beyond the part sorted so far.
  req.route.noteId = a;
  req.offset = 20;
  json last = model.build(snap, req);
  ASSERT_EQ(last["items"].size(), 1u);
  EXPECT_EQ(last["items"][0]["id"], a);
  EXPECT_EQ(last["selectedIndex"], 20);
  EXPECT_EQ(last["autoSelect"], a);

  // A trashed note stays open only in the trash; elsewhere the first card is chosen.
  req.route.noteId = trashed;
  req.offset = 0;
  EXPECT_EQ(model.build(snap, req)["autoSelect"], first["items"][0]["id"]);
  req.route.view = View{ViewKind::Trash, {}};
  json trash = model.build(snap, req);
  EXPECT_EQ(trash["autoSelect"], trashed);
  EXPECT_TRUE(trash["toolbar"]["sort"].is_null());
  EXPECT_TRUE(trash["toolbar"]["density"].is_null());
  EXPECT_EQ(trash["toolbar"]["emptyTrash"]["enabled"], true);
  EXPECT_EQ(trash["countText"], "1 piezīme");

  // Reminders: the check button, the reminder time, no bell; done after open.
  req.route = Route{View{ViewKind::Reminders, {}}, std::nullopt};
  json rem = model.build(snap, req);
  ASSERT_EQ(rem["items"].size(), 2u);
  EXPECT_EQ(rem["items"][0]["id"], reminded);
  EXPECT_EQ(rem["items"][0]["reminder"]["done"], false);
  EXPECT_EQ(rem["items"][1]["reminder"]["done"], true);
  EXPECT_EQ(rem["items"][0]["time"], "5. marts 2024, 10:00");
  EXPECT_EQ(rem["items"][0]["bell"], false);
  EXPECT_TRUE(rem["toolbar"]["sort"].is_null());
  EXPECT_FALSE(rem["toolbar"]["density"].is_null());

  // Elsewhere an open reminder rings the bell; attachments are counted on the card.
  auto added = testing::runTask(
      io, repo->addAttachment(c, FileData{"a.png", "image/png", 3, "abc"}, std::nullopt));
  ASSERT_TRUE(added) << added.message();
  scheduler.runReady();
  req.route = Route{View{ViewKind::Notebook, loose}, std::nullopt};
  req.limit = 50;
  json nb = model.build(repo->getSnapshot(), req);
  bool bell = false;
  int clips = -1;
  for (const json& card : nb["items"]) {
    if (card["id"] == reminded) bell = card["bell"];
    if (card["id"] == c) clips = card["attachments"];
    EXPECT_TRUE(card["notebook"].is_null());  // notebook view, snippet density
  }
  EXPECT_TRUE(bell);
  EXPECT_EQ(clips, 1);
  req.density = Density::Compact;
  EXPECT_EQ(model.build(repo->getSnapshot(), req)["items"][0]["notebook"], "Vaļīga");
  req.density = Density::Snippet;
  req.route = Route{View{ViewKind::Tag, "gone"}, std::nullopt};
  json gone = model.build(snap, req);
  EXPECT_EQ(gone["header"]["title"], "Birka");
  EXPECT_TRUE(gone["header"]["menu"].is_null());
  EXPECT_EQ(gone["empty"]["text"], "Šeit vēl nav piezīmju");
  EXPECT_EQ(gone["empty"]["button"]["action"], "newNote");
  EXPECT_EQ(gone["countText"], "0 piezīmes");
}

TEST_F(ViewListsTest, NoteListFollowsTheSortKeyAndNewSnapshots) {
  NoteListModel model(scheduler.clock());
  NoteListRequest req;
  req.route = Route{View{ViewKind::Stack, "Darbs"}, std::nullopt};
  req.sort = SortKey::TitleDesc;
  EXPECT_EQ(model.build(repo->getSnapshot(), req)["items"][0]["title"], "B");
  req.sort = SortKey::TitleAsc;
  EXPECT_EQ(model.build(repo->getSnapshot(), req)["items"][0]["title"], "A");
  repo->updateNote(b, {{field::title, "0 first"}});
  const json after = model.build(repo->getSnapshot(), req);
  EXPECT_EQ(after["items"][0]["title"], "0 first");
  EXPECT_EQ(after["toolbar"]["sort"]["options"][4]["checked"], true);
}

// The list model reads a compact copy of the notes that it refreshes per edit; it must agree
// with viewNotes and the orders for every view and key, also after edits move notes around.
TEST_F(ViewListsTest, ListModelAndCountsAgreeWithThePlainFunctions) {
  NoteListModel model(scheduler.clock());
  auto check = [&](const char* when) {
    const SnapshotPtr snap = repo->getSnapshot();
    for (View view :
         {View{ViewKind::All, {}}, View{ViewKind::Notebook, loose}, View{ViewKind::Stack, "Darbs"},
          View{ViewKind::Tag, rock}, View{ViewKind::Shortcuts, {}}, View{ViewKind::Reminders, {}},
          View{ViewKind::Trash, {}}, View{ViewKind::Templates, {}}, View{ViewKind::Search, "a"}}) {
      for (SortKey key : ALL_SORT_KEYS) {
        const std::vector<RecordPtr> plain = viewNotes(view, snap);
        std::vector<RecordPtr> expected;
        for (std::size_t p : orderPositions(plain, listOrderFor(view), key, plain.size())) {
          expected.push_back(plain[p]);
        }
        EXPECT_EQ(model.ordered(snap, view, key), expected)
            << when << ": " << viewKindName(view.kind) << " " << sortKeyName(key);
      }
    }
    const SidebarCounts slow = sidebarCounts(*snap);
    const SidebarCounts fast = sidebarCounts(*snap, model.facts(snap));
    EXPECT_EQ(fast.all, slow.all) << when;
    EXPECT_EQ(fast.tasks, slow.tasks) << when;
    EXPECT_EQ(fast.reminders, slow.reminders) << when;
    EXPECT_EQ(fast.trash, slow.trash) << when;
    EXPECT_EQ(fast.notebooks, slow.notebooks) << when;
    EXPECT_EQ(fast.tags, slow.tags) << when;
    EXPECT_EQ(fast.stacks, slow.stacks) << when;
  };
  check("start");
  advance(Millis{60'000});
  repo->updateNote(
      a,
      {{field::notebook_id, loose}, {field::tag_ids, Value::strings({jazz})}, {field::title, ""}});
  repo->updateNote(c,
                   {{field::is_shortcut, true}, {field::reminder_at, "2024-01-01T00:00:00.000Z"}});
  repo->trashNote(b);
  repo->restoreNote(trashed);
  make("Late", abols, {rock});
  check("after edits");
  repo->deleteNotePermanently(starred);  // shifts the positions of the notes after it
  check("after a deletion");
}

}  // namespace
}  // namespace qm
