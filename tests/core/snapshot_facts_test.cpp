/*
 * Checks the counts and facts a Snapshot derives from its records, which the repository builds
 * incrementally, against independent recounts. recount fills an Oracle from the records alone.
 * SnapshotFactsTest applies seeded random changes through the repository's own operations. The
 * tests compare each new snapshot with one built fresh by buildSnapshot over all tables, with
 * countFacts, and with the oracle. They then check that sidebarVersion, listVersion and
 * notesChanged report what actually changed. Smaller tests pin down how many facts are reused, the
 * positions of shortcuts, which parts one change touches, and noteTasks tallies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "core/repository.h"
#include "core/repository_sync.h"
#include "core/strings.h"
#include "core/text_utils.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::RepositoryTest;

// One unchecked item with text, which counts as one open task.
const std::string checklistWithOneOpenItem =
    "<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"false\">"
    "<p>darbs</p></li></ul>";

// Builds a paragraph followed by a task list of 0 to 3 items (rng() % 4). Each item is checked or
// not, and about one in five has no text. The same seed gives the same HTML.
std::string checklist(std::mt19937& rng) {
  std::string html = "<p>x</p><ul data-type=\"taskList\">";
  const int items = static_cast<int>(rng() % 4);
  for (int i = 0; i < items; ++i) {
    const bool checked = rng() % 2;
    const bool empty = rng() % 5 == 0;  // an item without text counts nowhere
    html += std::string("<li data-type=\"taskItem\" data-checked=\"") +
            (checked ? "true" : "false") + "\"><p>" + (empty ? "" : "darbs") + "</p></li>";
  }
  return html + "</ul>";
}

// The counts as the rules say, read from the records alone.
struct Oracle {
  // all counts notes outside the trash. The maps are keyed by notebook id, tag id and stack name.
  std::size_t all = 0, trash = 0, reminders = 0, tasks = 0, shortcuts = 0;
  std::map<std::string, std::size_t> notebooks, tags, stacks;
};

// A trashed note counts toward trash and nothing else. Any other note counts toward all, toward
// reminders when reminder_at is set and reminder_done_at is not, toward shortcuts, and toward
// tasks for each unchecked item with non-blank text. It also counts toward its notebook if that
// notebook is live, and toward each live tag once. The set means a tag listed twice on one note
// counts once.
Oracle recount(const Snapshot& s) {
  Oracle o;
  std::set<std::string_view> liveNotebooks, liveTags;
  for (const auto& nb : s.notebooks) liveNotebooks.insert(nb->id());
  for (const auto& t : s.tags) liveTags.insert(t->id());
  for (const auto& p : s.notes) {
    const Record& n = *p;
    if (!n.isNull(field::trashed_at)) {
      ++o.trash;
      continue;
    }
    ++o.all;
    if (!n.isNull(field::reminder_at) && n.isNull(field::reminder_done_at)) ++o.reminders;
    if (n.flag(field::is_shortcut)) ++o.shortcuts;
    for (const TaskItem& item : listTaskItems(n.id(), n.str(field::content)))
      if (!item.checked && !trimWhitespace(item.text).empty()) ++o.tasks;
    if (liveNotebooks.count(n.str(field::notebook_id)))
      ++o.notebooks[std::string(n.str(field::notebook_id))];
    std::set<std::string_view> tags;
    for (std::string_view t : n.stringList(field::tag_ids))
      if (liveTags.count(t)) tags.insert(t);
    for (std::string_view t : tags) ++o.tags[std::string(t)];
  }
  // A stack's count is the sum of its notebooks' counts. operator[] adds a zero entry for a
  // notebook with no notes.
  for (const auto& nb : s.notebooks)
    if (auto stack = nb->optStr(field::stack))
      o.stacks[std::string(*stack)] += o.notebooks[std::string(nb->id())];
  return o;
}

// counts.notebooks and counts.tags are parallel arrays indexed in the snapshot's notebook and tag
// order. An id missing from the oracle must therefore be 0 at its index. The templates count must
// equal the length of the templates list.
void expectCountsFollowTheRules(const Snapshot& s, const std::string& when) {
  const Oracle o = recount(s);
  const NoteCounts& c = s.counts;
  EXPECT_EQ(c.all, o.all) << when;
  EXPECT_EQ(c.trash, o.trash) << when;
  EXPECT_EQ(c.reminders, o.reminders) << when;
  EXPECT_EQ(c.tasks, o.tasks) << when;
  EXPECT_EQ(c.shortcuts, o.shortcuts) << when;
  EXPECT_EQ(c.templates, s.templates.size()) << when;
  ASSERT_EQ(c.notebooks.size(), s.notebooks.size()) << when;
  for (std::size_t k = 0; k < s.notebooks.size(); ++k) {
    auto it = o.notebooks.find(std::string(s.notebooks[k]->id()));
    EXPECT_EQ(c.notebooks[k], it == o.notebooks.end() ? 0 : it->second) << when;
  }
  ASSERT_EQ(c.tags.size(), s.tags.size()) << when;
  for (std::size_t k = 0; k < s.tags.size(); ++k) {
    auto it = o.tags.find(std::string(s.tags[k]->id()));
    EXPECT_EQ(c.tags[k], it == o.tags.end() ? 0 : it->second) << when;
  }
  EXPECT_EQ(c.stacks, o.stacks) << when;
}

class SnapshotFactsTest : public RepositoryTest {
 protected:
  std::mt19937 rng;
  std::vector<std::string> notebooks, tags;
  // The fixture tracks the ids of live notebooks and tags it made, so change() can pick targets
  // without asking the repository.
  std::vector<std::string> coming;  // tag ids notes name before the tag itself arrives

  // pick takes a modulo, so n must be nonzero, and any() needs a non-empty vector.
  std::size_t pick(std::size_t n) { return rng() % n; }
  template <class T>
  const T& any(const std::vector<T>& v) {
    return v[pick(v.size())];
  }

  std::string newNotebook() {
    // Half the notebooks go into one shared stack, so the stack counts have members to sum.
    const bool stacked = rng() % 2;
    RecordPtr nb =
        repo->createNotebook("Grāmata " + std::to_string(rng() % 1000),
                             stacked ? std::optional<std::string>("Darbs") : std::nullopt);
    notebooks.emplace_back(nb->id());
    return notebooks.back();
  }
  std::string newTag() {
    tags.emplace_back(repo->createTag("birka " + std::to_string(rng() % 1000))->id());
    return tags.back();
  }
  void newNote() {
    Value::List t;
    // 0 to 2 tags, picked with replacement, so one note can name the same tag twice.
    for (int k = static_cast<int>(pick(3)); k > 0; --k) t.emplace_back(any(tags));
    repo->createNote({{field::notebook_id, any(notebooks)},
                      {field::title, "Piezīme"},
                      {field::content, checklist(rng)},
                      {field::tag_ids, Value(std::move(t))}});
  }

  // When set, changes pick their notes from this snapshot instead of asking for a new one, so
  // that a burst of several changes makes no snapshot in between.
  SnapshotPtr pickFrom;

  // One random change through the Repository's own operations.
  void change() {
    // With pickFrom set, notes come from the pinned snapshot and may be older than the
    // repository's state during a burst. With no notes at all, the change becomes a new note.
    const SnapshotPtr s = pickFrom ? pickFrom : repo->getSnapshot();
    if (s->notes.empty()) return newNote();
    const RecordPtr note = any(s->notes);
    const std::string id(note->id());
    // Cases 0 to 13 are specific changes. 14 falls to default, where one time in eight the trash
    // is emptied.
    switch (pick(15)) {
      case 0:
        repo->trashNote(id);
        break;
      case 1:
        repo->restoreNote(id);
        break;
      case 2:
        // The toggle reads is_shortcut from s, which during a burst may be older than the stored
        // value.
        repo->updateNote(id, {{field::is_shortcut, !note->flag(field::is_shortcut)}});
        break;
      case 3: {  // tag, sometimes with the same tag twice
        Value::List t;
        if (const Value* v = note->find(field::tag_ids); v && v->isList()) t = v->asList();
        t.emplace_back(any(tags));
        // One time in four the last tag is repeated, so the counts must count a tag once per note.
        if (rng() % 4 == 0) t.push_back(t.back());
        repo->updateNote(id, {{field::tag_ids, Value(std::move(t))}});
        break;
      }
      case 4:
        repo->updateNote(id, {{field::tag_ids, Value(Value::List{})}});
        break;
      case 5:
        repo->updateNote(id, {{field::notebook_id, any(notebooks)}});
        break;
      case 6:
        repo->updateNote(id, {{field::content, checklist(rng)}});
        break;
      case 7:
        // The item index runs 0 to 2 and can be past the last item of the note's list.
        repo->updateNote(id,
                         {{field::content, setTaskChecked(note->str(field::content),
                                                          static_cast<int>(pick(3)), rng() % 2)}});
        break;
      case 8:
        newNote();
        break;
      case 9:
        repo->deleteNotePermanently(id);
        break;
      case 10:
        if (rng() % 2)
          repo->updateNote(id, {{field::reminder_at, "2030-01-01T00:00:00.000Z"}});
        else
          repo->updateNote(id, {{field::reminder_done_at, "2030-01-02T00:00:00.000Z"}});
        break;
      case 11:  // notebooks and tags come and go, and are renamed (their order changes)
        switch (pick(5)) {
          case 0:
            newNotebook();
            break;
          case 1:
            // A notebook is deleted only while more than 2 are tracked, so any() always has one to
            // pick.
            if (notebooks.size() > 2) {
              const std::size_t k = pick(notebooks.size());
              repo->deleteNotebook(notebooks[k]);  // its notes go to the trash
              notebooks.erase(notebooks.begin() + static_cast<std::ptrdiff_t>(k));
            }
            break;
          case 2:
            newTag();
            break;
          case 3:
            if (tags.size() > 2) {
              const std::size_t k = pick(tags.size());
              repo->deleteTag(tags[k]);
              tags.erase(tags.begin() + static_cast<std::ptrdiff_t>(k));
            }
            break;
          default:
            repo->updateNotebook(any(notebooks), {{field::name, "Ā " + std::to_string(rng())}});
            break;
        }
        break;
      case 12:  // a template, and templates into and out of the trash
        // Saves a template when none exists or on a coin flip. Otherwise, half the time, it
        // trashes an existing template.
        if (rng() % 2 || s->templates.empty())
          repo->saveAsTemplate(id);
        else if (rng() % 2)
          repo->trashNote(any(s->templates)->id());
        break;
      case 13:  // a tag named by notes before it arrives, as a pull can bring it
        // The first branch points a note at a tag id that has no record yet. The second applies
        // that tag as a remote row, so counts must take the tag in once it arrives. Inside the
        // else block, s is a Status and hides the snapshot.
        if (coming.empty() || rng() % 2) {
          coming.push_back("remote-tag-" + std::to_string(rng()));
          repo->updateNote(id, {{field::tag_ids, Value::strings({coming.back()})}});
        } else {
          RecordPtr row = RecordBuilder()
                              .set(field::id, coming.back())
                              .set(field::name, "no servera")
                              .set(field::parent_id, Value())
                              .set(field::created_at, "2024-01-01T00:00:00.000Z")
                              .set(field::modified_at, "2024-01-01T00:00:00.000Z")
                              .set(field::deleted, false)
                              .set(field::server_seq, 1)
                              .build();
          Status s = testing::runTask(io, RepositorySync(repo).applyRemote(Kind::Tags, {row}));
          ASSERT_TRUE(s) << s.message();
          tags.push_back(coming.back());
          coming.pop_back();
        }
        break;
      default:
        if (rng() % 8 == 0) repo->emptyTrash();
        break;
    }
  }
};

TEST_F(SnapshotFactsTest, IncrementalFactsEqualARecountAfterRandomBursts) {
  // Four seeds each run on a fresh database. Bursts hold 1 to 4 changes, or one time in six up to
  // 30. After each burst the incremental snapshot must equal a full rebuild, which reuses nothing,
  // and countFacts and the oracle. The run stops at the first failure to keep the output readable.
  // reused above 0 shows the incremental path was taken at least once.
  std::size_t reused = 0;
  for (std::uint32_t seed : {1u, 2u, 3u, 4u}) {
    rng.seed(seed);
    open(std::string("seed") + std::to_string(seed));
    notebooks.clear();
    tags.clear();
    coming.clear();
    for (int k = 0; k < 4; ++k) newNotebook();
    for (int k = 0; k < 5; ++k) newTag();
    for (int k = 0; k < 40; ++k) newNote();
    repo->getSnapshot();
    for (int burst = 0; burst < 150; ++burst) {
      for (int k = static_cast<int>(1 + pick(rng() % 6 == 0 ? 30 : 4)); k > 0; --k) change();
      const SnapshotPtr s = repo->getSnapshot();
      reused += s->factsReused;
      const std::string when = "seed " + std::to_string(seed) + ", burst " + std::to_string(burst);
      std::array<std::vector<RecordPtr>, RECORD_KINDS.size()> tables;
      for (Kind k : RECORD_KINDS) tables[static_cast<std::size_t>(k)] = repo->all(k);
      const SnapshotPtr full = buildSnapshot(tables);
      ASSERT_EQ(s->notes, full->notes) << when;
      EXPECT_EQ(full->factsReused, 0u);
      EXPECT_TRUE(s->facts == full->facts) << when;
      EXPECT_TRUE(s->counts == full->counts) << when;
      EXPECT_TRUE(s->counts == countFacts(*s)) << when;
      EXPECT_EQ(s->shortcuts, full->shortcuts) << when;
      expectCountsFollowTheRules(*s, when);
      if (::testing::Test::HasFailure()) return;
    }
  }
  EXPECT_GT(reused, 0u);
}

// A burst that touches one note reads that note alone; the others are taken over.
TEST_F(SnapshotFactsTest, OneChangedNoteIsTheOnlyOneReadAgain) {
  // Of 30 notes only notes[10] is starred, so 29 facts are reused and shortcuts holds index 10.
  newNotebook();
  newTag();
  for (int k = 0; k < 30; ++k) newNote();
  const SnapshotPtr before = repo->getSnapshot();
  const std::string id(before->notes[10]->id());
  repo->updateNote(id, {{field::is_shortcut, true}});
  const SnapshotPtr after = repo->getSnapshot();
  EXPECT_EQ(after->factsReused, after->notes.size() - 1);
  EXPECT_EQ(after->counts.shortcuts, before->counts.shortcuts + 1);
  EXPECT_EQ(after->shortcuts, std::vector<std::uint32_t>{10});

  // A deletion in the middle moves the notes after it; they are still taken over.
  repo->deleteNotePermanently(std::string(after->notes[3]->id()));
  const SnapshotPtr later = repo->getSnapshot();
  EXPECT_EQ(later->factsReused, later->notes.size());
  EXPECT_EQ(later->shortcuts, std::vector<std::uint32_t>{9});
}

// What the sidebar shows of a snapshot, read from the records.
std::string sidebarContent(const Snapshot& s) {
  // Each part ends with the \x1f separator so that neighbouring values cannot run together. A
  // notebook with no stack shows "-".
  std::string out;
  auto add = [&](std::string_view part) {
    out += part;
    out += '\x1f';
  };
  for (const auto& nb : s.notebooks) {
    add(nb->id());
    add(nb->str(field::name));
    add(nb->optStr(field::stack).value_or("-"));
  }
  for (const auto& t : s.tags) {
    add(t->id());
    add(t->str(field::name));
  }
  for (const auto& q : s.savedSearches) {
    add(q->id());
    add(q->str(field::name));
    add(q->str(field::query));
  }
  for (std::uint32_t i : s.shortcuts) {
    add(s.notes[i]->id());
    add(s.notes[i]->str(field::title));
  }
  return out;
}

// Ids of the notes and templates whose record, or whose list of attachments, differs.
std::set<std::string> differingNotes(const Snapshot& a, const Snapshot& b) {
  std::set<std::string> ids;
  // Comparing both ways catches notes that are in only one snapshot. Records are compared by
  // pointer, so a rebuilt but equal record also counts as differing.
  auto compare = [&](const Snapshot& x, const Snapshot& y) {
    for (const auto& [id, record] : x.noteById) {
      const RecordPtr* other = y.noteById.find(id);
      if (!other || *other != record) ids.emplace(id);
    }
    for (const auto& [noteId, list] : x.attachmentsByNote)
      if (list != y.attachmentsOf(noteId)) ids.emplace(noteId);
  };
  compare(a, b);
  compare(b, a);
  return ids;
}

// After random bursts: a part whose version stayed the same shows the same, and the notes named
// as changed include every note that did change.
TEST_F(SnapshotFactsTest, PartVersionsAndChangedNotesFollowRandomBursts) {
  // Each burst pins pickFrom to the previous snapshot so that no snapshot is built mid-burst.
  // Every third burst makes no note changes, although a saved search may still be added.
  std::size_t known = 0, sidebarKept = 0, listKept = 0;
  for (std::uint32_t seed : {5u, 6u, 7u}) {
    rng.seed(seed);
    open(std::string("parts") + std::to_string(seed));
    notebooks.clear();
    tags.clear();
    coming.clear();
    for (int k = 0; k < 3; ++k) newNotebook();
    for (int k = 0; k < 4; ++k) newTag();
    for (int k = 0; k < 30; ++k) newNote();
    for (int burst = 0; burst < 200; ++burst) {
      const SnapshotPtr before = repo->getSnapshot();
      pickFrom = before;
      const int changes = static_cast<int>(burst % 3 == 0 ? 0 : 1 + pick(rng() % 5 == 0 ? 8 : 2));
      for (int k = 0; k < changes; ++k) change();
      if (rng() % 6 == 0) repo->createSavedSearch("meklējums " + std::to_string(rng()), "darbs");
      pickFrom = nullptr;
      const SnapshotPtr s = repo->getSnapshot();
      const std::string when = "seed " + std::to_string(seed) + ", burst " + std::to_string(burst);
      if (s == before) continue;  // nothing changed, nothing rebuilt
      // Apart from the snapshot returned unchanged, each new snapshot must be built on the
      // previous one.
      ASSERT_EQ(s->baseSerial, before->serial) << when;
      EXPECT_NE(s->serial, before->serial) << when;
      // An unchanged sidebarVersion promises equal counts and equal sidebar content. An unchanged
      // listVersion promises the same lists, pointer for pointer.
      if (s->sidebarVersion == before->sidebarVersion) {
        ++sidebarKept;
        EXPECT_TRUE(s->counts == before->counts) << when;
        EXPECT_EQ(sidebarContent(*s), sidebarContent(*before)) << when;
      }
      if (s->listVersion == before->listVersion) {
        ++listKept;
        EXPECT_EQ(s->notes, before->notes) << when;
        EXPECT_EQ(s->templates, before->templates) << when;
        EXPECT_EQ(s->notebooks, before->notebooks) << when;
        EXPECT_EQ(s->tags, before->tags) << when;
        EXPECT_EQ(s->attachments, before->attachments) << when;
      }
      // When notesChanged is known, it must name at least every note that differs. It may name
      // more.
      if (s->notesChangedKnown) {
        ++known;
        const std::set<std::string> named(s->notesChanged.begin(), s->notesChanged.end());
        for (const std::string& id : differingNotes(*before, *s))
          EXPECT_TRUE(named.count(id)) << when << ": " << id << " changed but is not named";
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  // The bursts exercised every kind of answer.
  EXPECT_GT(known, 50u);
  EXPECT_GT(sidebarKept, 10u);
  EXPECT_GT(listKept, 10u);
}

// Which parts a single change touches.
TEST_F(SnapshotFactsTest, EachChangeTouchesItsOwnParts) {
  // The setup gives other a star and a body, and gives plain a body. This leaves the cases below
  // starting from a known state.
  newNotebook();
  newTag();
  for (int k = 0; k < 5; ++k) newNote();
  const std::string plain(repo->getSnapshot()->notes[0]->id());
  const std::string other(repo->getSnapshot()->notes[1]->id());
  repo->updateNote(other, {{field::is_shortcut, true}, {field::content, "<p>teksts</p>"}});
  repo->updateNote(plain, {{field::content, "<p>teksts</p>"}});
  struct Case {
    const char* what;
    std::function<void()> act;
    bool sidebar, list;
    std::optional<std::vector<std::string>> notes;  // nullopt: not known
  };
  // Each case gives the expected sidebar bump, the expected list bump, and the exact notesChanged,
  // or nullopt when no list of notes is known. A plain body edit touches the list only. An open
  // checklist item also moves the task count in the sidebar. A starred note's title shows among
  // the shortcuts. A saved search touches the sidebar alone. A notebook rename touches both, with
  // no note list. Doing nothing returns the same snapshot.
  const std::vector<Case> cases = {
      {"body text",
       [&] {
         repo->updateNote(plain, {{field::content, "<p>cits teksts</p>"}});
       },
       false, true, std::vector{plain}},
      {"an open checklist item",
       [&] {
         repo->updateNote(plain, {{field::content, checklistWithOneOpenItem}});
       },
       true, true, std::vector{plain}},
      {"title of a plain note",
       [&] {
         repo->updateNote(plain, {{field::title, "Jauns"}});
       },
       false, true, std::vector{plain}},
      {"title of a starred note",
       [&] {
         repo->updateNote(other, {{field::title, "Zvaigzne"}});
       },
       true, true, std::vector{other}},
      {"body of a starred note",
       [&] {
         repo->updateNote(other, {{field::content, "<p>z</p>"}});
       },
       false, true, std::vector{other}},
      {"a saved search", [&] { repo->createSavedSearch("darbi", "darbs"); }, true, false,
       std::vector<std::string>{}},
      {"a notebook renamed",
       [&] {
         repo->updateNotebook(notebooks[0], {{field::name, "Cits nosaukums"}});
       },
       true, true, std::nullopt},
      {"nothing", [] {}, false, false, std::vector<std::string>{}},
  };
  for (const Case& c : cases) {
    const SnapshotPtr before = repo->getSnapshot();
    c.act();
    const SnapshotPtr after = repo->getSnapshot();
    if (after == before) {
      EXPECT_FALSE(c.sidebar || c.list) << c.what;
      continue;
    }
    EXPECT_EQ(after->sidebarVersion != before->sidebarVersion, c.sidebar) << c.what;
    EXPECT_EQ(after->listVersion != before->listVersion, c.list) << c.what;
    EXPECT_EQ(after->notesChangedKnown, c.notes.has_value()) << c.what;
    if (c.notes) {
      EXPECT_EQ(after->notesChanged, *c.notes) << c.what;
    }
  }
}

TEST(NoteTasks, CountsItemsWithTextOncePerRecordValue) {
  const RecordPtr note =
      RecordBuilder()
          .set(field::id, "n")
          .set(field::content,
               "<ul data-type=\"taskList\">"
               "<li data-type=\"taskItem\" data-checked=\"false\"><p>a</p></li>"
               "<li data-type=\"taskItem\" data-checked=\"false\"><p> </p></li>"
               "<li data-type=\"taskItem\" data-checked=\"true\"><p>b</p></li></ul>")
          .build();
  // The whitespace-only item and the checked item are each left out of the tally differently from
  // the open item with text.
  EXPECT_EQ(noteTasks(*note), (TaskTally{1, 1}));
  // A plain paragraph containing the word "taskItem" is not a task item.
  EXPECT_EQ(noteTasks(*RecordBuilder().set(field::content, "<p>taskItem</p>").build()),
            (TaskTally{0, 0}));
  // A copy of the record is a new value with its own derived facts.
  Record copy = *note;
  EXPECT_EQ(noteTasks(copy), (TaskTally{1, 1}));
}

}  // namespace
}  // namespace qm
