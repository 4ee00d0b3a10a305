/*
 * Tests the Repository's local operations against the store fixture. They create notes, notebooks,
 * tags, attachments and saved searches, then check the bookkeeping fields the repository fills in,
 * its default and fallback rules, its deletion cascades, snapshot order and sharing, and that
 * everything survives restart(). Small helpers turn record lists into id or name vectors and build
 * list Values. failWritesOf adds a SQLite trigger so that one row's insert aborts. Time moves only
 * through advance() and the scheduler's manual clock. Deferred notifications run through
 * scheduler.runReady(), and store writes through flush() or runTask on the io context.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <fstream>
#include <string>

#include "core/ids.h"
#include "core/repository.h"
#include "core/repository_sync.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::RepositoryTest;
using testing::runTask;

// Collects each record's id in input order, so two record lists can be compared by identity.
std::vector<std::string> ids(const std::vector<RecordPtr>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.emplace_back(r->id());
  return out;
}

// Reads field f of each record (name unless another field is given), for checking the order of a
// sorted list by its display text.
std::vector<std::string> names(const std::vector<RecordPtr>& records, Name f = field::name) {
  std::vector<std::string> out;
  for (const auto& r : records) out.emplace_back(r->str(f));
  return out;
}

// Builds a list Value of strings in the shape field::tag_ids takes in these tests.
Value tagList(std::initializer_list<std::string_view> items) {
  Value::List l;
  for (auto s : items) l.emplace_back(s);
  return Value(std::move(l));
}

// Whether this process maps `file` (its -wal and -shm neighbours not counted).
bool mapped(const std::filesystem::path& file) {
  // Each line of the Linux /proc/self/maps ends with the mapped path. A suffix match on the
  // canonical path therefore finds a mapping of the database file itself, while the -wal and -shm
  // files end differently and never match. canonical() also resolves links, so the spelling
  // matches the one the kernel prints.
  std::ifstream maps("/proc/self/maps");
  const std::string name = std::filesystem::canonical(file).string();
  for (std::string line; std::getline(maps, line);) {
    if (line.size() >= name.size() &&
        line.compare(line.size() - name.size(), name.size(), name) == 0)
      return true;
  }
  return false;
}

// The load reads through a memory map; kept, it would hold the whole file resident beside the
// records decoded from it.
TEST_F(RepositoryTest, TheDatabaseIsNotMappedOnceLoaded) {
  for (int i = 0; i < 200; ++i) repo->createNote({{field::title, "piezīme " + std::to_string(i)}});
  // After restart() the snapshot must hold all 200 notes, so the load has read every row before
  // the mapping check runs.
  restart();
  EXPECT_EQ(repo->getSnapshot()->notes.size(), 200u);
  EXPECT_FALSE(mapped(store->path()));
  // Reads and writes after the load go on without the map.
  repo->createNote({{field::title, "vēl viena"}});
  restart();
  EXPECT_EQ(repo->getSnapshot()->notes.size(), 201u);
}

TEST_F(RepositoryTest, NewRecordsCarryCreationBookkeeping) {
  // The fixture's clock fixes created_at. A new record starts dirty, with server_seq and _base_seq
  // at 0 and no _base. content_text is the content's text with paragraphs joined by newlines, for
  // example "<p>a</p><p>b</p>" becomes "a\nb". reminder_at is present as a key.
  RecordPtr note =
      repo->createNote({{field::title, "Sveiki"}, {field::content, "<p>a</p><p>b</p>"}});
  ASSERT_TRUE(note);
  // 36 characters is the length of a hyphenated UUID string.
  EXPECT_EQ(note->id().size(), 36u);
  EXPECT_EQ(note->str(field::created_at), "2024-03-01T10:00:00.000Z");
  EXPECT_EQ(note->str(field::modified_at), note->str(field::created_at));
  EXPECT_EQ(note->integer(field::server_seq, -1), 0);
  EXPECT_EQ(note->integer(field::_dirty), 1);
  EXPECT_EQ(note->integer(field::_base_seq, -1), 0);
  EXPECT_FALSE(note->has(field::_base));
  EXPECT_EQ(note->str(field::content_text), "a\nb");
  EXPECT_FALSE(note->flag(field::deleted));
  EXPECT_TRUE(note->isNull(field::trashed_at));
  EXPECT_TRUE(note->has(field::reminder_at));
}

TEST_F(RepositoryTest, CreateNoteWithoutNotebookMakesTheDefaultNotebook) {
  // The first note made with no notebook creates one notebook, flagged is_default and carrying the
  // fixed default name. A second such note finds it and creates nothing more.
  RecordPtr note = repo->createNote();
  auto notebooks = repo->all(Kind::Notebooks);
  ASSERT_EQ(notebooks.size(), 1u);
  EXPECT_EQ(notebooks[0]->str(field::name), "Mana piezīmju grāmata");
  EXPECT_TRUE(notebooks[0]->flag(field::is_default));
  EXPECT_EQ(note->str(field::notebook_id), notebooks[0]->id());
  // The next note reuses it.
  repo->createNote();
  EXPECT_EQ(repo->all(Kind::Notebooks).size(), 1u);
}

TEST_F(RepositoryTest, CreateNoteInANotebookThatIsGoneUsesTheDefault) {
  RecordPtr main = repo->createNotebook("Galvenā", std::nullopt, true);
  RecordPtr other = repo->createNotebook("Cita");
  RecordPtr gone = repo->createNotebook("Dzēsta");
  repo->deleteNotebook(gone->id());
  // Each case passes a notebook_id and names where the note should land. A live notebook's id is
  // kept. An unknown id, a deleted notebook's id and an empty string all fall back to the notebook
  // created with the default flag.
  const struct {
    std::string given;
    std::string_view expected;
  } cases[] = {
      {std::string(other->id()), other->id()},
      {"00000000-0000-4000-8000-000000000000", main->id()},  // never existed
      {std::string(gone->id()), main->id()},
      {"", main->id()},
  };
  for (const auto& c : cases) {
    RecordPtr note = repo->createNote({{field::notebook_id, c.given}});
    EXPECT_EQ(note->str(field::notebook_id), c.expected) << c.given;
  }
}

TEST_F(RepositoryTest, DefaultNotebookRule) {
  // The clock moves forward 1000 ms for "later" and then back 500 ms. "earlier" is therefore
  // stamped 500 ms before "later" even though it is created second, which shows the rule reads
  // created_at and not creation order.
  advance(Millis{1000});
  RecordPtr later = repo->createNotebook("Vēlāk");
  scheduler.manualClock().advance(Millis{-500});
  RecordPtr earlier = repo->createNotebook("Agrāk");
  EXPECT_EQ(repo->defaultNotebook()->id(),
            earlier->id());  // earliest created_at wins without a flag
  // An explicit flag wins over the earliest notebook. Once the flagged notebook is deleted, the
  // rule falls back to created_at again.
  RecordPtr flagged = repo->createNotebook("Galvenā", std::nullopt, true);
  EXPECT_EQ(repo->defaultNotebook()->id(), flagged->id());
  repo->deleteNotebook(flagged->id());
  EXPECT_EQ(repo->defaultNotebook()->id(), earlier->id());  // deleted notebooks are skipped
  (void)later;
}

TEST_F(RepositoryTest, PatchWithEqualValuesWritesNothing) {
  RecordPtr note = repo->createNote({{field::title, "A"}, {field::tag_ids, tagList({"t1", "t2"})}});
  // flush() clears the create's pending write first, so the zero count checked below reflects only
  // the update.
  flush();
  const auto rev = repo->revCounter();
  advance(Millis{5000});
  // The update carries the same title and an equal tag list. It returns the stored record
  // unchanged, with the rev counter, modified_at and pending writes all as they were, even though
  // 5 s passed.
  RecordPtr same =
      repo->updateNote(note->id(), {{field::title, "A"}, {field::tag_ids, tagList({"t1", "t2"})}});
  EXPECT_EQ(same, repo->get(Kind::Notes, note->id()));
  EXPECT_EQ(repo->revCounter(), rev);
  EXPECT_EQ(same->str(field::modified_at), note->str(field::modified_at));
  EXPECT_EQ(repo->pendingWriteCount(), 0u);
  // A real change does write, with a new revision.
  RecordPtr changed = repo->updateNote(note->id(), {{field::tag_ids, tagList({"t2", "t1"})}});
  EXPECT_GT(changed->integer(field::_rev), rev);
}

TEST_F(RepositoryTest, WhichOperationsAdvanceModifiedAt) {
  // One note goes through the steps in order, each a minute of clock time after the last.
  // Starring, trashing and restoring leave modified_at as it was, and only the title edit moves
  // it.
  RecordPtr note = repo->createNote({{field::title, "A"}});
  const std::string created(note->str(field::modified_at));
  struct Step {
    const char* what;
    std::function<void()> run;
    bool advances;
  } steps[] = {
      {"star",
       [&] {
         repo->updateNote(note->id(), {{field::is_shortcut, true}});
       },
       false},
      {"trash", [&] { repo->trashNote(note->id()); }, false},
      {"restore", [&] { repo->restoreNote(note->id()); }, false},
      {"ocr-free title edit",
       [&] {
         repo->updateNote(note->id(), {{field::title, "B"}});
       },
       true},
  };
  std::string last = created;
  for (auto& step : steps) {
    advance(Millis{60'000});
    step.run();
    const std::string now(repo->get(Kind::Notes, note->id())->str(field::modified_at));
    // The ISO-8601 UTC timestamps here share one format, so comparing them as strings follows time
    // order.
    if (step.advances)
      EXPECT_GT(now, last) << step.what;
    else
      EXPECT_EQ(now, last) << step.what;
    last = now;
  }
  // The star set in the first step survives the trash and the restore.
  EXPECT_TRUE(repo->get(Kind::Notes, note->id())->flag(field::is_shortcut));
}

TEST_F(RepositoryTest, RestoreIntoADeletedNotebookUsesTheDefault) {
  // A note trashed while in work is restored after work is deleted. trashed_at is cleared and the
  // note moves to the flagged default notebook home.
  RecordPtr home = repo->createNotebook("Mājas", std::nullopt, true);
  RecordPtr work = repo->createNotebook("Darbs");
  RecordPtr note = repo->createNote({{field::notebook_id, work->str(field::id)}});
  repo->trashNote(note->id());
  repo->deleteNotebook(work->id());
  RecordPtr restored = repo->restoreNote(note->id());
  EXPECT_TRUE(restored->isNull(field::trashed_at));
  EXPECT_EQ(restored->str(field::notebook_id), home->id());
}

TEST_F(RepositoryTest, DeleteNotebookTrashesItsNotesAndNotifiesOnce) {
  repo->createNotebook("Mājas", std::nullopt, true);
  RecordPtr nb = repo->createNotebook("Projekti");
  RecordPtr a = repo->createNote({{field::notebook_id, nb->str(field::id)}});
  RecordPtr b = repo->createNote({{field::notebook_id, nb->str(field::id)}});
  RecordPtr other = repo->createNote();
  // b is trashed before the notebook is deleted, so its own trashed_at must survive the cascade
  // unchanged.
  repo->trashNote(b->id());
  const std::string bTrashed(repo->get(Kind::Notes, b->id())->str(field::trashed_at));
  // Draining notifications from the setup first means the counter below sees only the deletion.
  scheduler.runReady();

  int notified = 0;
  auto unsubscribe = repo->subscribe([&] { ++notified; });
  advance(Millis{1000});
  repo->deleteNotebook(nb->id());
  EXPECT_EQ(notified, 0);  // deferred to the end of the unit of work
  scheduler.runReady();
  EXPECT_EQ(notified, 1);

  RecordPtr deleted = repo->get(Kind::Notebooks, nb->id());
  EXPECT_TRUE(deleted->flag(field::deleted));
  // A note trashed by the cascade takes the deleting notebook's modified_at as its trashed_at, so
  // all of the cascade shares one timestamp.
  EXPECT_EQ(repo->get(Kind::Notes, a->id())->str(field::trashed_at),
            deleted->str(field::modified_at));
  EXPECT_EQ(repo->get(Kind::Notes, b->id())->str(field::trashed_at), bTrashed);
  EXPECT_TRUE(repo->get(Kind::Notes, other->id())->isNull(field::trashed_at));
  unsubscribe();
}

TEST_F(RepositoryTest, DeleteNotePermanentlyTakesItsAttachmentsAlong) {
  // A permanent delete leaves a tombstone with title, content and content_text emptied. The note's
  // attachment is marked deleted with the same modified_at as the note. The attachment's blob
  // stays readable in the store afterwards.
  RecordPtr note = repo->createNote({{field::title, "Slepens"}, {field::content, "<p>x</p>"}});
  auto att = runTask(io, repo->addAttachment(std::string(note->id()),
                                             {"a.png", "image/png", 3, "abc"}, std::nullopt));
  ASSERT_TRUE(att);
  advance(Millis{1000});
  repo->deleteNotePermanently(note->id());
  RecordPtr gone = repo->get(Kind::Notes, note->id());
  RecordPtr attachment = repo->get(Kind::Attachments, (*att)->id());
  EXPECT_TRUE(gone->flag(field::deleted));
  EXPECT_EQ(gone->str(field::title), "");
  EXPECT_EQ(gone->str(field::content), "");
  EXPECT_EQ(gone->str(field::content_text), "");
  EXPECT_TRUE(attachment->flag(field::deleted));
  EXPECT_EQ(attachment->str(field::modified_at), gone->str(field::modified_at));
  // The bytes stay readable after the record is deleted.
  auto bytes = runTask(io, store->getBlob(std::string((*att)->id())));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "abc");
}

TEST_F(RepositoryTest, EmptyTrashDeletesOnlyTrashedLiveNotes) {
  // emptyTrash marks only the two trashed notes deleted. Deleted notes are left out of the
  // snapshot, which then lists only keep.
  RecordPtr keep = repo->createNote();
  RecordPtr t1 = repo->createNote();
  RecordPtr t2 = repo->createNote();
  repo->trashNote(t1->id());
  repo->trashNote(t2->id());
  repo->emptyTrash();
  EXPECT_FALSE(repo->get(Kind::Notes, keep->id())->deleted());
  EXPECT_TRUE(repo->get(Kind::Notes, t1->id())->deleted());
  EXPECT_TRUE(repo->get(Kind::Notes, t2->id())->deleted());
  EXPECT_EQ(repo->getSnapshot()->notes.size(), 1u);
}

TEST_F(RepositoryTest, TagsAreFoundCaseInsensitivelyAndDeletedEverywhere) {
  // Names are trimmed on creation and matched case-insensitively after trimming, by both
  // findTagByName and getOrCreateTag.
  RecordPtr darbs = repo->createTag("  darbs ");
  EXPECT_EQ(darbs->str(field::name), "darbs");
  EXPECT_EQ(repo->findTagByName("  DARBS ")->id(), darbs->id());
  EXPECT_EQ(repo->getOrCreateTag("Darbs")->id(), darbs->id());
  RecordPtr child = repo->createTag("apakš", std::string(darbs->id()));
  RecordPtr grand = repo->createTag("vecāks");
  // darbs is moved under grand before it is deleted, so the check on child below shows that a
  // deleted tag's children move up to its own parent.
  repo->updateTag(darbs->id(), {{field::parent_id, grand->str(field::id)}});

  RecordPtr live = repo->createNote({{field::tag_ids, tagList({darbs->id(), child->id()})}});
  RecordPtr trashed = repo->createNote({{field::tag_ids, tagList({darbs->id()})}});
  repo->trashNote(trashed->id());
  RecordPtr deleted = repo->createNote({{field::tag_ids, tagList({darbs->id()})}});
  repo->deleteNotePermanently(deleted->id());
  const std::string liveModified(repo->get(Kind::Notes, live->id())->str(field::modified_at));

  advance(Millis{1000});
  // Deleting a tag removes its id from the tag_ids of every note, whether live, trashed or already
  // deleted. It does this without moving the live note's modified_at.
  repo->deleteTag(darbs->id());
  for (const auto& id : {live->id(), trashed->id(), deleted->id()}) {
    auto tags = repo->get(Kind::Notes, id)->stringList(field::tag_ids);
    EXPECT_EQ(std::count(tags.begin(), tags.end(), darbs->id()), 0);
  }
  EXPECT_EQ(repo->get(Kind::Notes, live->id())->stringList(field::tag_ids),
            std::vector<std::string_view>{child->id()});
  EXPECT_EQ(repo->get(Kind::Notes, live->id())->str(field::modified_at), liveModified);
  EXPECT_EQ(repo->get(Kind::Tags, child->id())->str(field::parent_id), grand->id());
  EXPECT_TRUE(repo->get(Kind::Tags, darbs->id())->deleted());
  EXPECT_EQ(repo->findTagByName("darbs"), nullptr);
}

TEST_F(RepositoryTest, SetDefaultNotebookWritesOnlyChangedFlags) {
  // Making the current default the default again writes nothing. Moving the default from A to B
  // raises the counter by exactly 2, one write per changed flag. C keeps its _rev.
  RecordPtr a = repo->createNotebook("A", std::nullopt, true);
  RecordPtr b = repo->createNotebook("B");
  RecordPtr c = repo->createNotebook("C");
  const auto rev = repo->revCounter();
  repo->setDefaultNotebook(a->id());
  EXPECT_EQ(repo->revCounter(), rev);
  repo->setDefaultNotebook(b->id());
  EXPECT_EQ(repo->revCounter(), rev + 2);  // A off, B on; C untouched
  EXPECT_FALSE(repo->get(Kind::Notebooks, a->id())->flag(field::is_default));
  EXPECT_TRUE(repo->get(Kind::Notebooks, b->id())->flag(field::is_default));
  EXPECT_EQ(repo->get(Kind::Notebooks, c->id())->integer(field::_rev), c->integer(field::_rev));
}

TEST_F(RepositoryTest, RenameStackRewritesOrDissolves) {
  // renameStack matches the old stack name exactly, case included, and trims the new name.
  RecordPtr a = repo->createNotebook("A", "Darbs");
  RecordPtr b = repo->createNotebook("B", "Darbs");
  RecordPtr c = repo->createNotebook("C", "darbs");
  repo->renameStack("Darbs", "  Birojs ");
  EXPECT_EQ(repo->get(Kind::Notebooks, a->id())->str(field::stack), "Birojs");
  EXPECT_EQ(repo->get(Kind::Notebooks, b->id())->str(field::stack), "Birojs");
  EXPECT_EQ(repo->get(Kind::Notebooks, c->id())->str(field::stack), "darbs");  // exact match only
  // A blank new name dissolves the stack. The field stays present but is set to null.
  repo->renameStack("Birojs", "   ");
  EXPECT_TRUE(repo->get(Kind::Notebooks, a->id())->isNull(field::stack));
  EXPECT_TRUE(repo->get(Kind::Notebooks, a->id())->has(field::stack));
}

TEST_F(RepositoryTest, DuplicateAndTemplates) {
  // The note is starred before saveAsTemplate, so the check on the copy shows that duplicateNote
  // clears is_shortcut as well as is_template and adds the suffix to the title.
  RecordPtr note = repo->createNote({{field::title, "Plāns"},
                                     {field::content, "<p>x</p>"},
                                     {field::source_url, "https://example.lv"}});
  repo->updateNote(note->id(), {{field::is_shortcut, true}});
  RecordPtr tpl = repo->saveAsTemplate(note->id());
  EXPECT_TRUE(tpl->flag(field::is_template));
  EXPECT_EQ(tpl->str(field::title), "Plāns");
  RecordPtr copy = repo->duplicateNote(tpl->id());
  EXPECT_FALSE(copy->flag(field::is_template));
  EXPECT_FALSE(copy->flag(field::is_shortcut));
  EXPECT_EQ(copy->str(field::title), "Plāns (kopija)");

  auto snap = repo->getSnapshot();
  EXPECT_EQ(ids(snap->templates), std::vector<std::string>{std::string(tpl->id())});
  // A trashed template is listed with the notes, and is a template again once restored.
  repo->trashNote(tpl->id());
  snap = repo->getSnapshot();
  EXPECT_TRUE(snap->templates.empty());
  EXPECT_EQ(snap->notes.size(), 3u);
  repo->restoreNote(tpl->id());
  EXPECT_EQ(repo->getSnapshot()->templates.size(), 1u);
}

TEST_F(RepositoryTest, ImportNoteKeepsGivenFieldsAndId) {
  RecordPtr nb = repo->createNotebook("Imports");
  // importNote keeps the given id even though it is not in UUID form, and keeps the given
  // timestamps. content_text is still derived, with &nbsp; turned into a space. Fields that were
  // not given stay absent instead of getting defaults.
  RecordPtr note = repo->importNote({{field::notebook_id, nb->str(field::id)},
                                     {field::title, "Vecs"},
                                     {field::content, "<p>teksts&nbsp;šeit</p>"},
                                     {field::created_at, "2019-05-01T08:00:00.000Z"},
                                     {field::modified_at, "2020-01-01T00:00:00.000Z"}},
                                    "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(note->id(), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(note->str(field::created_at), "2019-05-01T08:00:00.000Z");
  EXPECT_EQ(note->str(field::modified_at), "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(note->str(field::content_text), "teksts šeit");
  EXPECT_FALSE(note->has(field::is_template));
  EXPECT_FALSE(note->has(field::tag_ids));
  EXPECT_TRUE(repo->getSnapshot()->note(note->id()));
}

TEST_F(RepositoryTest, WriteLocalKeepsTheBaseOfTheFirstUnacknowledgedChange) {
  // A clean record as the sync engine leaves it after a pull.
  RecordPtr remote = RecordBuilder()
                         .set(field::id, newUuid())
                         .set(field::created_at, "2024-01-01T00:00:00.000Z")
                         .set(field::modified_at, "2024-01-01T00:00:00.000Z")
                         .set(field::deleted, false)
                         .set(field::server_seq, 41)
                         .set(field::name, "Remote")
                         .set(field::writer, "device-b")
                         .set(Name("future_column"), "kept")
                         .set(field::_dirty, 0)
                         .set(field::_base_seq, 41)
                         .build();
  // putMany writes the row straight into the store, and restart() loads it as if a pull had left
  // it there: clean, with _base_seq equal to server_seq, plus a column the code has no name for.
  Status put = runTask(io, store->putMany(Kind::Tags, {remote}));
  ASSERT_TRUE(put);
  restart();

  // Two local edits in a row: _base must still hold the pulled version ("Remote"), not the first
  // edit, and without bookkeeping such as _dirty. _base_seq stays 41, the unknown column is kept,
  // and dirtyRows lists the tag once.
  repo->updateTag(remote->id(), {{field::name, "Edited once"}});
  repo->updateTag(remote->id(), {{field::name, "Edited twice"}});
  RecordPtr now = repo->get(Kind::Tags, remote->id());
  RecordPtr base = now->record(field::_base);
  ASSERT_TRUE(base);
  EXPECT_EQ(base->str(field::name), "Remote");
  EXPECT_FALSE(base->has(field::_dirty));
  EXPECT_EQ(now->integer(field::_base_seq), 41);
  EXPECT_EQ(now->str(Name("future_column")), "kept");
  EXPECT_EQ(ids(RepositorySync(repo).dirtyRows(Kind::Tags)),
            std::vector<std::string>{std::string(remote->id())});
}

TEST_F(RepositoryTest, RestartBringsEverythingBackAndRevisionsContinue) {
  // One record of each kind is created, plus an update. After restart the revision counter, the
  // total record count and each record's JSON must all match what was in memory before.
  RecordPtr nb = repo->createNotebook("Ceļojumi", "Personīgi");
  RecordPtr tag = repo->createTag("skola");
  RecordPtr note = repo->createNote({{field::notebook_id, nb->str(field::id)},
                                     {field::title, "Rīga"},
                                     {field::tag_ids, tagList({tag->id()})}});
  auto att =
      runTask(io, repo->addAttachment(std::string(note->id()), {"x.txt", "", 1, "x"}, "user-1"));
  RecordPtr search = repo->createSavedSearch("Skola", "tag:skola");
  repo->updateNote(note->id(), {{field::content, "<p>Jūrmala</p>"}});
  const auto highest = repo->revCounter();
  std::vector<RecordPtr> before;
  for (Kind k : RECORD_KINDS)
    for (const auto& r : repo->all(k)) before.push_back(r);

  restart();
  EXPECT_EQ(repo->revCounter(), highest);
  std::size_t count = 0;
  for (Kind k : RECORD_KINDS) count += repo->all(k).size();
  EXPECT_EQ(count, before.size());
  for (const auto& r : before) {
    bool found = false;
    for (Kind k : RECORD_KINDS) {
      if (RecordPtr loaded = repo->get(k, r->id())) {
        found = true;
        EXPECT_TRUE(Value(loaded).sameJson(Value(r))) << r->id();
      }
    }
    EXPECT_TRUE(found) << r->id();
  }
  // Given a user id, the attachment is stored under "<user>/<attachment id>", and an empty mime
  // type becomes application/octet-stream.
  EXPECT_EQ((*att)->str(field::storage_path), "user-1/" + std::string((*att)->id()));
  EXPECT_EQ((*att)->str(field::mime), "application/octet-stream");
  RecordPtr next = repo->createTag("jauns");
  // The next write takes highest + 1, so the counter was restored from the data and not reset.
  EXPECT_EQ(next->integer(field::_rev), highest + 1);
  (void)search;
}

TEST_F(RepositoryTest, SnapshotIsSortedFilteredAndStableUntilAChange) {
  // Accented names beside their plain forms test the collation; for example, "abols" sorts before
  // "Ābols" and "cits" before "Čiekurs".
  for (auto n : {"Zebra", "eņģe", "Ēna", "Čiekurs", "cits", "Ābols", "abols"})
    repo->createNotebook(n);
  auto snap = repo->getSnapshot();
  // The application's Latvian order: the long vowels are letters of their own.
  EXPECT_EQ(names(snap->notebooks), (std::vector<std::string>{"abols", "Ābols", "cits", "Čiekurs",
                                                              "eņģe", "Ēna", "Zebra"}));
  // With no change in between, getSnapshot returns the very same pointer.
  EXPECT_EQ(repo->getSnapshot(), snap);
  RecordPtr note = repo->createNote({{field::notebook_id, snap->notebooks[0]->str(field::id)}});
  auto next = repo->getSnapshot();
  EXPECT_NE(next, snap);
  EXPECT_TRUE(next->note(note->id()));
  // A new snapshot shares unchanged records by pointer with the old one.
  EXPECT_EQ(next->notebook(snap->notebooks[0]->id()), snap->notebooks[0].get());

  auto first = runTask(io, repo->addAttachment(std::string(note->id()),
                                               {"1.png", "image/png", 1, "1"}, std::nullopt));
  auto second = runTask(io, repo->addAttachment(std::string(note->id()),
                                                {"2.png", "image/png", 1, "2"}, std::nullopt));
  // Attachments of a note are listed in creation order, and a removed one drops out, leaving
  // second then third.
  repo->removeAttachment((*first)->id());
  auto third = runTask(io, repo->addAttachment(std::string(note->id()),
                                               {"3.png", "image/png", 1, "3"}, std::nullopt));
  EXPECT_EQ(ids(repo->getSnapshot()->attachmentsOf(note->id())),
            (std::vector<std::string>{std::string((*second)->id()), std::string((*third)->id())}));
}

TEST_F(RepositoryTest, GroupByStack) {
  RecordPtr a = repo->createNotebook("A", "Zinātne");
  RecordPtr b = repo->createNotebook("B");
  RecordPtr c = repo->createNotebook("C", "Ārpus");
  RecordPtr d = repo->createNotebook("D", "Zinātne");
  RecordPtr e = repo->createNotebook("E", "zinātne");
  // Stacks group by exact name. They sort in the same collation as notebooks, where the lowercase
  // form comes before the capitalised one ("zinātne" before "Zinātne"). Within a stack, notebooks
  // keep their input order (a, then d). A notebook with no stack goes to loose.
  auto grouping = groupByStack({a, b, c, d, e});
  ASSERT_EQ(grouping.stacks.size(), 3u);
  EXPECT_EQ(grouping.stacks[0].name, "Ārpus");
  EXPECT_EQ(grouping.stacks[1].name, "zinātne");
  EXPECT_EQ(grouping.stacks[2].name, "Zinātne");
  EXPECT_EQ(ids(grouping.stacks[2].notebooks),
            (std::vector<std::string>{std::string(a->id()), std::string(d->id())}));
  EXPECT_EQ(ids(grouping.loose), std::vector<std::string>{std::string(b->id())});
}

TEST_F(RepositoryTest, LocalChangeListenersRunSynchronously) {
  // onLocalChange listeners run inside each operation, once per write. Snapshot subscribers wait
  // for runReady and are called once for both writes. After both unsubscribe calls, neither kind
  // fires.
  int local = 0, snapshots = 0;
  auto offLocal = repo->onLocalChange([&] { ++local; });
  auto offSnap = repo->subscribe([&] { ++snapshots; });
  repo->createTag("a");
  repo->createTag("b");
  EXPECT_EQ(local, 2);
  EXPECT_EQ(snapshots, 0);
  scheduler.runReady();
  EXPECT_EQ(snapshots, 1);
  offLocal();
  offSnap();
  repo->createTag("c");
  scheduler.runReady();
  EXPECT_EQ(local, 2);
  EXPECT_EQ(snapshots, 1);
}

// Makes the store's own connection fail on one record, the way a full disk would.
void failWritesOf(const std::filesystem::path& db, std::string_view table, std::string_view id) {
  // A second connection to the same file adds a BEFORE INSERT trigger that aborts with a disk-full
  // message only for the given id in the given table. The ASSERT_ macros in this void helper
  // return from the helper alone.
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &conn), SQLITE_OK);
  const std::string sql = "CREATE TRIGGER fail_" + std::string(table) + " BEFORE INSERT ON " +
                          std::string(table) + " WHEN NEW.id = '" + std::string(id) +
                          "' BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END";
  ASSERT_EQ(sqlite3_exec(conn, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(conn);
}

TEST_F(RepositoryTest, AFailedWriteReachesOnStoreErrorAndStaysDirty) {
  RecordPtr doomed = repo->createNote({{field::title, "pirms"}});
  // The create is flushed before the trigger exists, so only the later update hits it. The test
  // relies on the update reaching the store as an insert on notes.
  flush();
  failWritesOf(store->path(), "notes", doomed->id());
  repo->updateNote(doomed->id(), {{field::title, "pēc"}});
  flush();
  // The failure reaches onStoreError once. The in-memory record keeps the new title and stays
  // dirty, so a sync still sees it.
  ASSERT_EQ(storeErrors.size(), 1u);
  EXPECT_NE(storeErrors[0].find("full"), std::string::npos);
  RecordPtr inMemory = repo->get(Kind::Notes, doomed->id());
  EXPECT_EQ(inMemory->str(field::title), "pēc");
  EXPECT_EQ(inMemory->integer(field::_dirty), 1);
  EXPECT_EQ(RepositorySync(repo).dirtyRows(Kind::Notes).size(), 1u);
  // Other writes go on; the failed one is not retried.
  RecordPtr fine = repo->createNote({{field::title, "cita"}});
  // After restart the disk holds the title from before the failed write, which shows the write was
  // not retried, while the later note was stored.
  restart();
  EXPECT_EQ(repo->get(Kind::Notes, doomed->id())->str(field::title), "pirms");
  EXPECT_EQ(repo->get(Kind::Notes, fine->id())->str(field::title), "cita");
}

TEST_F(RepositoryTest, FlushWritesWaitsForWritesStartedMeanwhile) {
  RecordPtr doomed = repo->createNote();
  flush();
  failWritesOf(store->path(), "notes", doomed->id());

  // Another connection holds the write lock, so the store's writes wait until we let go.
  sqlite3* blocker = nullptr;
  ASSERT_EQ(sqlite3_open(store->path().c_str(), &blocker), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, so the store's writes and the flush stay pending
  // until COMMIT.
  ASSERT_EQ(sqlite3_exec(blocker, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  repo->updateNote(doomed->id(), {{field::title, "fails"}});
  bool flushed = false;
  asio::co_spawn(io, repo->flushWrites(), [&](std::exception_ptr) { flushed = true; });
  io.restart();
  // poll() runs only handlers that are ready and does not block, so the flush is seen still
  // waiting.
  io.poll();
  ASSERT_FALSE(flushed);
  RecordPtr late = repo->createNote({{field::title, "vēlāk"}});  // started while the flush waits
  ASSERT_EQ(repo->pendingWriteCount(), 2u);

  ASSERT_EQ(sqlite3_exec(blocker, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(blocker);
  while (!flushed) ASSERT_NE(io.run_one(), 0u);
  EXPECT_EQ(repo->pendingWriteCount(), 0u);
  EXPECT_EQ(storeErrors.size(), 1u);
  auto rows = runTask(io, store->loadAll(Kind::Notes));
  ASSERT_TRUE(rows);
  bool onDisk = false;
  for (const auto& r : *rows) onDisk |= r->id() == late->id();
  EXPECT_TRUE(onDisk);
}

TEST_F(RepositoryTest, AttachmentDataComesFromLocalBytesOrTheRemoteFetcher) {
  // Bytes added locally come back directly from the store.
  RecordPtr note = repo->createNote();
  auto local = runTask(
      io, repo->addAttachment(std::string(note->id()), {"a.bin", "x/y", 2, "hi"}, std::nullopt));
  EXPECT_EQ(runTask(io, repo->getAttachmentData(std::string((*local)->id()))),
            std::optional<Bytes>("hi"));

  // A record that arrived from another device without its bytes.
  RecordPtr remote = repo->base()
                         .set(field::note_id, note->str(field::id))
                         .set(field::file_name, "r.png")
                         .set(field::uploaded, false)
                         .build();
  // The record is written with uploaded set to false and with no bytes, like a row pulled from
  // another device.
  repo->writeLocal(Kind::Attachments, {remote});
  const std::string rid(remote->id());
  EXPECT_EQ(runTask(io, repo->getAttachmentData(rid)), std::nullopt);  // no fetcher

  int fetches = 0;
  repo->remoteBlobFetcher = [&](RecordPtr) -> Task<std::optional<Bytes>> {
    ++fetches;
    co_return Bytes("remote bytes");
  };
  // The first read calls the fetcher. The second is served from local storage, so fetches stays at
  // 1.
  EXPECT_EQ(runTask(io, repo->getAttachmentData(rid)), std::optional<Bytes>("remote bytes"));
  EXPECT_EQ(runTask(io, repo->getAttachmentData(rid)), std::optional<Bytes>("remote bytes"));
  EXPECT_EQ(fetches, 1);  // cached locally after the first fetch
  EXPECT_EQ(runTask(io, repo->getAttachmentData("no-such-id")), std::nullopt);
}

TEST_F(RepositoryTest, OperationsOnUnknownIdsDoNothing) {
  // Operations that return a record give nullptr for an unknown id, and the void ones return
  // quietly. The unchanged rev counter shows that none of them wrote anything.
  const auto rev = repo->revCounter();
  EXPECT_EQ(repo->updateNote("missing", {{field::title, "x"}}), nullptr);
  EXPECT_EQ(repo->trashNote("missing"), nullptr);
  EXPECT_EQ(repo->restoreNote("missing"), nullptr);
  EXPECT_EQ(repo->duplicateNote("missing"), nullptr);
  repo->deleteNotePermanently("missing");
  repo->deleteNotebook("missing");
  repo->deleteTag("missing");
  repo->removeAttachment("missing");
  repo->deleteSavedSearch("missing");
  EXPECT_EQ(repo->setAttachmentOcr("missing", "x"), nullptr);
  EXPECT_EQ(repo->revCounter(), rev);
}

}  // namespace
}  // namespace qm
