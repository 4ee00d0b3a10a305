/*
 * Checks list building on the library fixture: which notes each view shows, the sidebar's counts
 * and model, the stored sidebar preferences, the tasks view and where a new note is placed. It
 * also covers NoteListModel's windows, cards, selection and marks. A plain reading of the view
 * rules is compared with viewNotes and with the model's sorted order before and after edits. A
 * large hand-built snapshot checks that windows at any offset slice one consistent order.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/new_note.h"
#include "app/note_list.h"
#include "app/preferences.h"
#include "app/sidebar.h"
#include "app/tasks_view.h"
#include "app/view_notes.h"
#include "app_fixture.h"
#include "core/ids.h"
#include "core/text_utils.h"
#include "search/query_match.h"
#include "sync/sync_engine.h"

namespace qm {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

// Runs on the library fixture, whose named notes, notebooks and tags are used below.
class ViewListsTest : public testing::LibraryTest {};

// Results compare as title lists. The live list leaves out the template and the trashed note, and
// the search for milk finds the Tasks note through its task text, not its title.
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

// Of the 7 live notes the loose notebook holds 5, while zebra and abols hold 1 each; the stack's 2
// is the sum of those two.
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

  // Task counts follow an edit (a new record).
  repo->updateNote(tasks, {{field::content,
                            "<ul data-type=\"taskList\"><li data-type=\"taskItem\" "
                            "data-checked=\"true\"><p>x</p></li></ul>"}});
  // The new content has one checked item only, so the count reads the edited record and finds no
  // open task.
  EXPECT_EQ(sidebarCounts(*repo->getSnapshot()).tasks, 0u);

  // A tag named twice on one note counts that note once.
  make("Twice", loose, {jazz, jazz});
  // Counting each listing would give 3; the note naming jazz twice adds 1, giving 2.
  EXPECT_EQ(sidebarCounts(*repo->getSnapshot()).tags[jazz], 2u);
}

// The sidebar lists the first starred notes only, says how many there are, and offers the rest.
TEST_F(ViewListsTest, SidebarListsAFewShortcutsAndOffersTheRest) {
  MemoryStorage storage;
  Preferences prefs(storage);
  std::vector<std::string> ids;
  // 55 starred notes are added. With one trashed and the fixture's own starred note added, 55 are
  // still counted.
  for (int k = 0; k < 55; ++k) {
    ids.push_back(make("Zvaigzne " + std::to_string(k), loose, {}));
    repo->updateNote(ids.back(), {{field::is_shortcut, true}});
  }
  repo->trashNote(ids[3]);  // not counted, not listed
  const SnapshotPtr snap = repo->getSnapshot();
  const json capped = sidebarModel(*snap, prefs, std::nullopt, AccountInfo{});
  const json& s = capped["shortcuts"];
  ASSERT_EQ(s["notes"].size(), SIDEBAR_SHORTCUTS);
  EXPECT_EQ(s["total"], 55);  // the fixture's own starred note and 54 of these
  EXPECT_EQ(s["showAll"], "Rādīt visas");
  EXPECT_EQ(s["notes"][0]["title"], "Starred");  // in the notes' own order
  // Index 4 holds Zvaigzne 4, not 3, because Starred takes index 0 and Zvaigzne 3 is trashed.
  EXPECT_EQ(s["notes"][4]["title"], "Zvaigzne 4");

  // Passing SIZE_MAX as the limit lists every starred note and drops the show-all link.
  const json all = sidebarModel(*snap, prefs, std::nullopt, AccountInfo{}, SIZE_MAX);
  EXPECT_EQ(all["shortcuts"]["notes"].size(), 55u);
  EXPECT_TRUE(all["shortcuts"]["showAll"].is_null());
  EXPECT_EQ(all["shortcuts"]["notes"][54]["title"], "Zvaigzne 54");
}

// Each engine status is set on a signed-in account, then the sidebar's status line and first menu
// entry are read back. The sync command is enabled for every status except offline-only.
TEST_F(ViewListsTest, SidebarStatusLineFollowsTheSyncEngine) {
  using sync::SyncStatus;
  MemoryStorage storage;
  Preferences prefs(storage);
  const TimeZone riga = TimeZone::named("Europe/Riga");
  const TimePoint now = scheduler.now();
  // Five minutes before the clock's now, so the idle case's expected text reuses relativeTime for
  // its suffix.
  const std::string fiveMinutesAgo = formatIso(now - Millis{5 * 60 * 1000});
  struct Case {
    SyncStatus status;
    json line;  // state, text, tooltip, spinning
    bool command;
  };
  const std::vector<Case> cases = {
      {SyncStatus::syncing(), {"syncing", "Sinhronizē…", nullptr, true}, true},
      {SyncStatus::idle(fiveMinutesAgo),
       {"idle", "Sinhronizēts " + relativeTime(fiveMinutesAgo, now, riga), nullptr, false},
       true},
      {SyncStatus::idle(std::nullopt), {"idle", "Sinhronizēts", nullptr, false}, true},
      {SyncStatus::offline(fiveMinutesAgo),
       {"offline", "Bezsaistē — izmaiņas saglabātas ierīcē", nullptr, false},
       true},
      {SyncStatus::error("JWT expired"),
       {"error", "Sinhronizācijas kļūda", "JWT expired", false},
       true},
      {SyncStatus::offlineOnly(), {"offline-only", "Tikai šajā ierīcē", nullptr, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.dump());
    AccountInfo account;
    account.email = "anna@example.com";
    setSyncStatus(account, c.status, now, riga);
    const json m = sidebarModel(*repo->getSnapshot(), prefs, std::nullopt, account);
    const json& line = m["account"]["status"];
    // The four fields are packed into an array so one comparison covers the whole line.
    EXPECT_EQ(json::array({line["state"], line["text"], line["tooltip"], line["spinning"]}),
              c.line);
    EXPECT_EQ(m["account"]["menu"][0]["id"], "sync");
    EXPECT_EQ(m["account"]["menu"][0]["enabled"], c.command);
  }
}

TEST_F(ViewListsTest, SidebarModelGroupsStacksAndMarksTheActiveEntry) {
  MemoryStorage storage;
  Preferences prefs(storage);
  const SnapshotPtr snap = repo->getSnapshot();
  const Route route{View{ViewKind::Notebook, abols}, std::nullopt};
  // With no email the account shows local mode, and the notebook named by the route is marked
  // active.
  const json m = sidebarModel(*snap, prefs, route, AccountInfo{});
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
  EXPECT_EQ(m["shortcuts"]["total"], 1);
  EXPECT_TRUE(m["shortcuts"]["showAll"].is_null());
  EXPECT_TRUE(m["searches"].is_null());
  EXPECT_EQ(m["trash"]["show"], true);
  // The tasks count matches the sidebar count of open items with text.
  EXPECT_EQ(m["tasks"]["count"], 2);
  EXPECT_EQ(m["tags"]["items"][0]["name"], "jazz");
}

// Defaults when nothing is stored: notebooks and shortcuts open, tags and searches closed, and any
// stack open.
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
  // Only the keys that were toggled are written, each with its new state.
  EXPECT_EQ(json::parse(*storage.get("sidebar-open")),
            (json{{"stack:Darbs", false}, {"tags", true}}));

  // Unreadable: defaults again. So is a value nested too deeply to be read safely.
  storage.set("sidebar-open", "[oops");
  EXPECT_TRUE(prefs.isOpen("notebooks"));
  storage.set("sidebar-open",
              "{\"tags\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}");
  // Tags is closed and notebooks open, exactly the defaults, so nothing inside the deep value was
  // used.
  EXPECT_FALSE(prefs.isOpen("tags"));
  EXPECT_TRUE(prefs.isOpen("notebooks"));
  // An unknown sort name falls back to modified time, newest first.
  storage.set("note-sort", "sideways");
  EXPECT_EQ(prefs.noteSort(), SortKey::ModifiedDesc);
}

// Items are grouped by note, and an item's index is its position in the note's full list. Items
// left out by the filter therefore leave gaps, such as 1 and 2 here.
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
  // Ābols sorts before Zebra, so the stack's first notebook by name is abols.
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
    // Each kind is given the parameter "q" to show it is dropped when the note goes to all notes.
    // The route also opens the new note.
    r = newNote(*repo, View{k, "q"});
    EXPECT_EQ(r.route.view.kind, ViewKind::All);
    EXPECT_EQ(r.route.noteId, std::string(r.note->id()));
  }

  // A template in a notebook view still goes to the default notebook.
  r = newTemplate(*repo);
  EXPECT_TRUE(isTemplate(*r.note));
  EXPECT_EQ(r.note->str(field::notebook_id), repo->defaultNotebook()->id());
  // Making a template switches the route to the templates view, whatever view it was made from.
  EXPECT_EQ(r.route.view.kind, ViewKind::Templates);
}

// Files are added as pdf, png, then jpg. The thumbnail points to the first image, skipping the
// earlier pdf, and a note with only a text file gets none.
TEST_F(ViewListsTest, CardThumbnailIsTheNotesFirstPicture) {
  auto attach = [&](const std::string& note, const std::string& name, const std::string& mime) {
    auto r = testing::runTask(io, repo->addAttachment(note, {name, mime, 1, "x"}, std::nullopt));
    EXPECT_TRUE(r);
    return std::string((*r)->id());
  };
  attach(a, "plāns.pdf", "application/pdf");
  const std::string first = attach(a, "pirmā.png", "image/png");
  attach(a, "otrā.jpg", "image/jpeg");
  attach(b, "teksts.txt", "text/plain");
  NoteListModel model(scheduler.clock(), TimeZone::named("Europe/Riga"));
  NoteListRequest req;
  req.route = Route{View{ViewKind::All, {}}, std::nullopt};
  std::map<std::string, json> thumbs;
  const json list = model.build(repo->getSnapshot(), req);
  for (const json& card : list["items"]) {
    // A card without a thumbnail key is stored as null, so missing and absent read alike below.
    thumbs[card["id"].get<std::string>()] = card.value("thumbnail", json());
  }
  EXPECT_EQ(thumbs[a], "/attachments/" + first + "/thumbnail");
  EXPECT_TRUE(thumbs[b].is_null());  // files, but no picture
  EXPECT_TRUE(thumbs[c].is_null());
}

// Search words are marked by their places in UTF-16 code units, the way the views cut strings:
// a character beyond the basic plane counts two, a Latvian letter one.
TEST_F(ViewListsTest, SearchCardsMarkTheWordsInUtf16Units) {
  const std::string id = make("😀 Ābols un ābols", loose, {});
  repo->updateNote(id, {{field::content, "<p>Zaļš ābols 𝄞 ābols</p>"}});
  NoteListModel model(scheduler.clock(), TimeZone::named("Europe/Riga"));
  NoteListRequest req;
  req.route = Route{View{ViewKind::Search, "ābols"}, std::nullopt};
  const json list = model.build(repo->getSnapshot(), req);
  ASSERT_EQ(list["items"].size(), 1u);
  const json& card = list["items"][0];
  EXPECT_EQ(card["title"], "😀 Ābols un ābols");
  // Marks are start and end pairs in UTF-16 units, end exclusive, matched regardless of case. The
  // emoji takes 0 and 1 and the space 2, so Ābols spans 3 to 8, and the second ābols spans 12 to
  // 17.
  EXPECT_EQ(card["titleMarks"], (json{3, 8, 12, 17}));
  EXPECT_EQ(card["snippet"], "Zaļš ābols 𝄞 ābols");
  // In the snippet, the clef counts two units, moving the second ābols from 13 to 14.
  EXPECT_EQ(card["snippetMarks"], (json{5, 10, 14, 19}));
}

// With 14 extra notes the All view holds 21. Each request returns limit cards starting at offset
// in the sorted list.
TEST_F(ViewListsTest, NoteListWindowsCardsAndSelection) {
  NoteListModel model(scheduler.clock(), TimeZone::named("Europe/Riga"));
  for (int i = 0; i < 14; ++i) make("Extra " + std::to_string(i), loose, {});
  const SnapshotPtr snap = repo->getSnapshot();

  NoteListRequest req;
  req.route = Route{View{ViewKind::All, {}}, std::nullopt};
  req.limit = 5;
  json first = model.build(snap, req);
  EXPECT_EQ(first["total"], 21);
  // A count ending in 1 takes the singular form, as the trash's 1 does; 0 takes the plural.
  EXPECT_EQ(first["countText"], "21 piezīme");
  ASSERT_EQ(first["items"].size(), 5u);
  EXPECT_EQ(first["items"][0]["title"], "Extra 13");  // newest first
  // With no open note, the first card of the list is offered for auto selection, and selectedIndex
  // stays -1.
  EXPECT_EQ(first["autoSelect"], first["items"][0]["id"]);
  EXPECT_EQ(first["selectedIndex"], -1);
  EXPECT_EQ(first["items"][0]["snippet"], "");  // no text: the view says so itself
  // A card names its notebook by index into the window's notebooks array.
  EXPECT_EQ(first["notebooks"][first["items"][0]["notebook"].get<std::size_t>()], "Vaļīga");
  // Each notebook name comes once per window, and marks that are off are left out.
  EXPECT_EQ(first["notebooks"].size(), 1u);
  for (const json& card : first["items"]) {
    EXPECT_EQ(card["notebook"], 0) << card.dump();
    for (const char* off :
         {"starred", "bell", "attachments", "thumbnail", "reminder", "titleMarks", "snippetMarks"})
      EXPECT_FALSE(card.contains(off)) << off << " in " << card.dump();
  }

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
  // The trash list offers no sort or density choices, but does offer emptying the trash.
  EXPECT_TRUE(trash["toolbar"]["sort"].is_null());
  EXPECT_TRUE(trash["toolbar"]["density"].is_null());
  EXPECT_EQ(trash["toolbar"]["emptyTrash"]["enabled"], true);
  EXPECT_EQ(trash["countText"], "1 piezīme");

  // Reminders: the check button, the reminder time, no bell; done after open.
  req.route = Route{View{ViewKind::Reminders, {}}, std::nullopt};
  json rem = model.build(snap, req);
  ASSERT_EQ(rem["items"].size(), 2u);
  // The open reminder comes before the done one.
  EXPECT_EQ(rem["items"][0]["id"], reminded);
  EXPECT_EQ(rem["items"][0]["reminder"]["done"], false);
  EXPECT_EQ(rem["items"][1]["reminder"]["done"], true);
  EXPECT_EQ(rem["items"][0]["time"], "5. marts 2024, 10:00");
  EXPECT_FALSE(rem["items"][0].contains("bell"));
  EXPECT_TRUE(rem["toolbar"]["sort"].is_null());
  // Reminders keep the density choice but not the sort choice.
  EXPECT_FALSE(rem["toolbar"]["density"].is_null());

  // Elsewhere an open reminder rings the bell; attachments are counted on the card.
  auto added = testing::runTask(
      io, repo->addAttachment(c, FileData{"a.png", "image/png", 3, "abc"}, std::nullopt));
  ASSERT_TRUE(added) << added.message();
  // Runs the scheduler's pending work so the snapshot read next includes the attachment.
  scheduler.runReady();
  req.route = Route{View{ViewKind::Notebook, loose}, std::nullopt};
  req.limit = 50;
  json nb = model.build(repo->getSnapshot(), req);
  bool bell = false;
  int clips = -1;
  for (const json& card : nb["items"]) {
    if (card["id"] == reminded) bell = card.value("bell", false);
    if (card["id"] == c) clips = card.value("attachments", 0);
    EXPECT_FALSE(card.contains("notebook"));  // notebook view, snippet density
  }
  EXPECT_TRUE(bell);
  EXPECT_EQ(clips, 1);
  // Compact density puts the notebook index back on cards even in a notebook view, and drops the
  // snippet.
  req.density = Density::Compact;
  const json compact = model.build(repo->getSnapshot(), req);
  EXPECT_EQ(compact["notebooks"][compact["items"][0]["notebook"].get<std::size_t>()], "Vaļīga");
  EXPECT_FALSE(compact["items"][0].contains("snippet"));  // a compact card draws none
  req.density = Density::Snippet;
  // A tag id that no longer exists still yields a list: a generic header with no menu, an empty
  // state offering a new note, and a count of zero.
  req.route = Route{View{ViewKind::Tag, "gone"}, std::nullopt};
  json gone = model.build(snap, req);
  EXPECT_EQ(gone["header"]["title"], "Birka");
  EXPECT_TRUE(gone["header"]["menu"].is_null());
  EXPECT_EQ(gone["empty"]["text"], "Šeit vēl nav piezīmju");
  EXPECT_EQ(gone["empty"]["button"]["action"], "newNote");
  EXPECT_EQ(gone["countText"], "0 piezīmes");
}

// The key is taken per request and each build reads the snapshot it is given. Retitling a note to
// "0 first" moves it to the front under TitleAsc.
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
  // The sort menu marks the key in use; under TitleAsc that is option 4.
  EXPECT_EQ(after["toolbar"]["sort"]["options"][4]["checked"], true);
}

// The notes of a view as the rules say, read from the records alone.
std::vector<RecordPtr> plainView(const View& view, const Snapshot& snap) {
  std::vector<RecordPtr> out;
  // Templates are taken as the snapshot lists them, without the per-note filter below.
  if (view.kind == ViewKind::Templates) return snap.templates;
  for (const RecordPtr& n : snap.notes) {
    const bool trashed = inTrash(*n);
    const std::string_view nb = n->str(field::notebook_id);
    const auto tags = n->stringList(field::tag_ids);
    // Each other kind starts from the live notes. Trash flips this, and kinds not named in the
    // switch keep every live note.
    bool keep = !trashed;
    switch (view.kind) {
      case ViewKind::Trash:
        keep = trashed;
        break;
      case ViewKind::Notebook:
        keep = keep && nb == view.param;
        break;
      case ViewKind::Stack: {
        const Record* notebook = snap.notebook(nb);
        // A note whose notebook is missing or has no stack is never in a stack view.
        keep = keep && notebook && notebook->optStr(field::stack) == view.param;
        break;
      }
      case ViewKind::Tag:
        keep = keep && std::find(tags.begin(), tags.end(), view.param) != tags.end();
        break;
      case ViewKind::Shortcuts:
        keep = keep && n->flag(field::is_shortcut);
        break;
      case ViewKind::Reminders:
        keep = keep && !n->isNull(field::reminder_at);
        break;
      case ViewKind::Search:
        keep = keep && matchQuery(n, parseQuery(view.param), makeSearchContext(snap));
        break;
      default:
        break;
    }
    if (keep) out.push_back(n);
  }
  return out;
}

// The list model reads the snapshot's facts and its own copy of the sort keys, refreshed per
// edit; it must agree with the records for every view and key, also after edits move notes
// around.
TEST_F(ViewListsTest, ListModelAgreesWithTheRecords) {
  NoteListModel model(scheduler.clock());
  // For each view, viewNotes must equal the plain rule. For each key, the model's order must equal
  // orderPositions run over the plain list with the view's list order.
  auto check = [&](const char* when) {
    const SnapshotPtr snap = repo->getSnapshot();
    for (View view :
         {View{ViewKind::All, {}}, View{ViewKind::Notebook, loose}, View{ViewKind::Stack, "Darbs"},
          View{ViewKind::Tag, rock}, View{ViewKind::Shortcuts, {}}, View{ViewKind::Reminders, {}},
          View{ViewKind::Trash, {}}, View{ViewKind::Templates, {}}, View{ViewKind::Search, "a"},
          View{ViewKind::Tag, "no-such-tag"}}) {
      const std::vector<RecordPtr> plain = plainView(view, *snap);
      EXPECT_EQ(viewNotes(view, snap), plain) << when << ": " << viewKindName(view.kind);
      for (SortKey key : ALL_SORT_KEYS) {
        std::vector<RecordPtr> expected;
        for (std::size_t p : orderPositions(plain, listOrderFor(view), key, plain.size())) {
          expected.push_back(plain[p]);
        }
        EXPECT_EQ(model.ordered(snap, view, key), expected)
            << when << ": " << viewKindName(view.kind) << " " << sortKeyName(key);
      }
    }
  };
  check("start");
  // Moving the clock a minute gives the edits below later modified times, so the time orders
  // change as well.
  advance(Millis{60'000});
  // These edits move a note between notebooks and tags, blank a title, and add a shortcut and a
  // reminder. Together with the trash, restore and new note below, they touch most of the views
  // being checked.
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

// Windows past the first slice one order of the whole list; the open note is found anywhere.
TEST(NoteListWindows, LaterWindowsSliceTheWholeOrder) {
  // A snapshot built by hand from per-kind tables: one notebook in the first table and 1500 notes
  // in the third.
  std::array<std::vector<RecordPtr>, RECORD_KINDS.size()> tables;
  tables[0].push_back(RecordBuilder()
                          .set(field::id, "nb")
                          .set(field::name, "G")
                          .set(field::deleted, false)
                          .build());
  std::vector<std::string> byModified;  // the expected order: newest first
  for (int k = 0; k < 1500; ++k) {
    // 7919 shares no factor with 1500, so k times 7919 modulo 1500 hits each minute from 0 to 1499
    // exactly once. For example, k = 1 gives minute 419.
    const int minute = (k * 7919) % 1500;  // every minute once, in a scrambled order
    char stamp[32];
    // Minutes from 1440 onward fall on the next day, so all 1500 stamps are distinct and the order
    // has no ties.
    std::snprintf(stamp, sizeof stamp, "2024-01-%02dT%02d:%02d:00.000Z", 1 + minute / 1440,
                  (minute % 1440) / 60, minute % 60);
    tables[2].push_back(RecordBuilder()
                            .set(field::id, "n" + std::to_string(k))
                            .set(field::notebook_id, "nb")
                            .set(field::title, "T")
                            .set(field::modified_at, stamp)
                            .set(field::created_at, stamp)
                            .set(field::deleted, false)
                            .build());
  }
  const SnapshotPtr snap = buildSnapshot(tables);
  std::vector<std::string> expected;
  // The expected order comes from sortNotes on the same snapshot.
  for (const RecordPtr& n : sortNotes(snap->notes, SortKey::ModifiedDesc))
    expected.emplace_back(n->id());

  ManualClock clock;
  for (const bool withOpenNote : {false, true}) {
    NoteListModel model(clock);
    NoteListRequest req;
    req.route = Route{View{ViewKind::All, {}}, std::nullopt};
    // Opens the note at position 1234, far past the first windows requested.
    if (withOpenNote) req.route.noteId = expected[1234];
    // Offsets move back and forth and past the end. 300 after 700 must still match the full order,
    // 1450 and 1490 give windows of 50 and 10 cards, and 1600 gives none.
    for (std::size_t offset : {0, 40, 700, 300, 1450, 1490, 1600}) {
      req.offset = offset;
      req.limit = 60;
      const json list = model.build(snap, req);
      EXPECT_EQ(list["total"], 1500);
      // The open note's index is reported in every window, even those nowhere near it.
      EXPECT_EQ(list["selectedIndex"], withOpenNote ? 1234 : -1) << offset;
      const std::size_t end = std::min<std::size_t>(1500, offset + 60);
      // A window past the end holds no cards rather than failing.
      ASSERT_EQ(list["items"].size(), end > offset ? end - offset : 0) << offset;
      for (std::size_t i = offset; i < end; ++i)
        EXPECT_EQ(list["items"][i - offset]["id"], expected[i]) << offset << " " << i;
    }
  }
}

}  // namespace
}  // namespace qm
