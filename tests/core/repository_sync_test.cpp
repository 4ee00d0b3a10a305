/*
 * Exercises RepositorySync: normalizing rows as they come from the backend, acknowledging pushed
 * revisions with markSynced, applying pulled rows with applyRemote, and the repairs run after a
 * sync. SyncTest builds records that are in step with the backend at a chosen sequence number,
 * along with backend versions of them carrying edits. Each test then changes something here,
 * applies a newer or older row, and inspects the merge, the dirty flag, the base and any conflict
 * copy. A conflict copy is a note whose title ends with CONFLICT_SUFFIX.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/record_codec.h"
#include "core/repository.h"
#include "core/repository_sync.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::RepositoryTest;
using testing::runTask;

class SyncTest : public RepositoryTest {
 protected:
  // Pushes and acknowledges a record, so that it is in step with the backend at `seq`.
  RecordPtr synced(Kind kind, const RecordPtr& r, std::int64_t seq) {
    // Reads the current record so the acknowledgement carries its present _rev; acknowledging an
    // older rev would leave the record dirty.
    RecordPtr current = repo->get(kind, r->id());
    Status s = runTask(io, RepositorySync(repo).markSynced(
                               kind, {{std::string(r->id()), seq, current->integer(field::_rev)}}));
    EXPECT_TRUE(s) << s.message();
    return repo->get(kind, r->id());
  }

  // The backend's version of a record: its clean fields with changes, a new sequence number
  // and the columns only the backend adds.
  RecordPtr remoteOf(const RecordPtr& r, json changes, std::int64_t seq) {
    // Bookkeeping fields are stripped first, so the row carries only the record's own fields.
    json row = toJson(*stripBookkeeping(*r));
    row.update(changes);
    row["server_seq"] = std::to_string(seq);  // PostgREST may send big integers as text
    row["user_id"] = "u1";
    row["server_updated_at"] = "2024-03-01T10:00:00+00:00";
    row["writer"] = "other-device";
    return recordFromJson(row);
  }

  Status apply(Kind kind, std::vector<RecordPtr> rows) {
    return runTask(io, RepositorySync(repo).applyRemote(kind, std::move(rows)));
  }

  std::vector<RecordPtr> conflictCopies() {
    std::vector<RecordPtr> out;
    for (const auto& n : repo->all(Kind::Notes))
      if (n->str(field::title).ends_with(CONFLICT_SUFFIX)) out.push_back(n);
    return out;
  }
};

TEST(NormalizeRemoteRow, TimestampsAndSequence) {
  RecordPtr row = recordFromJson(json::parse(R"({
    "id": "n1", "created_at": "2024-03-01T10:00:00+00:00", "modified_at": "2024-03-01T12:30:00.5+02:00",
    "trashed_at": null, "reminder_at": "2024-03-02T08:00:00.123456Z", "server_seq": "42",
    "user_id": "u1", "server_updated_at": "2024-03-01T10:00:01+00:00", "writer": "dev", "title": "x_at"})"));
  // Timestamps become UTC with exactly three fraction digits: 12:30:00.5+02:00 becomes
  // 10:30:00.500Z, and .123456 is cut to .123. A null trashed_at stays as a present null, and
  // server_seq given as text becomes an integer. user_id and server_updated_at are dropped while
  // writer stays, and a title that happens to end in _at is left alone.
  RecordPtr r = normalizeRemoteRow(*row);
  EXPECT_EQ(r->str(field::created_at), "2024-03-01T10:00:00.000Z");
  EXPECT_EQ(r->str(field::modified_at), "2024-03-01T10:30:00.500Z");
  EXPECT_TRUE(r->has(field::trashed_at));
  EXPECT_TRUE(r->isNull(field::trashed_at));
  EXPECT_EQ(r->str(field::reminder_at), "2024-03-02T08:00:00.123Z");
  EXPECT_EQ(r->integer(field::server_seq), 42);
  EXPECT_FALSE(r->has(field::user_id));
  EXPECT_FALSE(r->has(field::server_updated_at));
  EXPECT_EQ(r->str(field::writer), "dev");
  // A row without server_seq gets 0, not the -1 fallback passed to integer().
  EXPECT_EQ(normalizeRemoteRow(*recordFromJson(json{{"id", "x"}}))->integer(field::server_seq, -1),
            0);
}

TEST_F(SyncTest, AcknowledgementClearsDirtyOnlyForThePushedRevision) {
  RecordPtr note = repo->createNote({{field::title, "v1"}});
  // The revision that was pushed. The edit on the next line raises _rev, so the acknowledgement
  // below is for an older revision.
  const auto pushedRev = note->integer(field::_rev);
  repo->updateNote(note->id(), {{field::title, "v2"}});  // edited while the push was out
  scheduler.runReady();
  int local = 0, snapshots = 0;
  auto offLocal = repo->onLocalChange([&] { ++local; });
  auto offSnap = repo->subscribe([&] { ++snapshots; });
  // The entry for an id the repository does not have is ignored without failing the call.
  ASSERT_TRUE(
      runTask(io, RepositorySync(repo).markSynced(
                      Kind::Notes, {{std::string(note->id()), 7, pushedRev}, {"unknown", 8, 1}})));
  scheduler.runReady();
  RecordPtr after = repo->get(Kind::Notes, note->id());
  // The record stays dirty because its current revision was never pushed, yet it takes seq 7 as
  // both server_seq and _base_seq.
  EXPECT_EQ(after->integer(field::_dirty), 1);
  EXPECT_EQ(after->integer(field::server_seq), 7);
  EXPECT_EQ(after->integer(field::_base_seq), 7);
  ASSERT_TRUE(after->record(field::_base));
  EXPECT_EQ(after->record(field::_base)->str(field::title), "v2");
  // An acknowledgement is not a local change, so nothing new waits to be pushed; one snapshot
  // notification reports the new fields.
  EXPECT_EQ(local, 0);
  EXPECT_EQ(snapshots, 1);

  ASSERT_TRUE(
      runTask(io, RepositorySync(repo).markSynced(
                      Kind::Notes, {{std::string(note->id()), 9, after->integer(field::_rev)}})));
  after = repo->get(Kind::Notes, note->id());
  // Acknowledging the current revision clears the dirty flag and drops _base altogether.
  EXPECT_EQ(after->integer(field::_dirty), 0);
  EXPECT_FALSE(after->has(field::_base));
  EXPECT_TRUE(RepositorySync(repo).dirtyRows(Kind::Notes).empty());
  restart();  // the acknowledgement was stored
  EXPECT_EQ(repo->get(Kind::Notes, note->id())->integer(field::_dirty), 0);
  offLocal();
  offSnap();
}

TEST_F(SyncTest, RowsForCleanOrUnknownRecordsAreTakenAsTheyAre) {
  RecordPtr tag = synced(Kind::Tags, repo->createTag("mājas"), 3);
  int local = 0;
  auto off = repo->onLocalChange([&] { ++local; });
  RecordPtr fresh = recordFromJson(json{{"id", "new-tag"},
                                        {"name", "jauns"},
                                        {"deleted", false},
                                        {"server_seq", 11},
                                        {"created_at", "2024-01-01T00:00:00Z"},
                                        {"modified_at", "2024-01-01T00:00:00Z"}});
  // The clean tag's row has seq 2, below the acknowledged seq 3.
  ASSERT_TRUE(apply(Kind::Tags, {remoteOf(tag, {{"name", "Mājas"}}, 2), fresh}));
  // Applying remote rows raises no local-change notification.
  EXPECT_EQ(local, 0);
  RecordPtr replaced = repo->get(Kind::Tags, tag->id());
  EXPECT_EQ(replaced->str(field::name), "Mājas");  // a clean record is replaced whatever the seq
  EXPECT_EQ(replaced->integer(field::_dirty, -1), 0);
  EXPECT_EQ(replaced->integer(field::_base_seq), 2);
  // The local _rev survives the replacement, while a record first seen from the backend gets none.
  EXPECT_EQ(replaced->integer(field::_rev), tag->integer(field::_rev));
  RecordPtr added = repo->get(Kind::Tags, "new-tag");
  ASSERT_TRUE(added);
  EXPECT_FALSE(added->has(field::_rev));
  // Timestamps from applied rows are stored in normalized form.
  EXPECT_EQ(added->str(field::created_at), "2024-01-01T00:00:00.000Z");
  restart();
  EXPECT_EQ(repo->get(Kind::Tags, "new-tag")->str(field::name), "jauns");
  off();
}

// Each case: a note in step with the backend at seq 5, edited here, edited there (seq 6).
struct MergeCase {
  const char* name;
  // The edit made on this device after the note is in step at seq 5.
  std::function<void(Repository&, const RecordPtr&)> local;
  // Fields the backend row changes, merged into the note's clean fields.
  json remote;
  bool remoteDeleted = false;
  // expectations
  const char* title;
  const char* content;
  std::vector<std::string> tags;
  bool dirty;
  // How many new conflict copies the case adds; copyTrashed says whether the last of them has
  // trashed_at set.
  int copies;
  bool copyTrashed = false;
};

// A field changed on one side only is taken from that side. Content changed on both sides takes
// the remote version, and the local text moves into a conflict copy that follows trashing on
// either side. The note ends dirty in the title case and the trashed-here case, and clean where
// the remote content wins or both sides made the same change.
TEST_F(SyncTest, ConcurrentNoteEditsMergeFieldByField) {
  const std::vector<MergeCase> cases = {
      {"title here, tags there",
       [](Repository& r, const RecordPtr& n) {
         r.updateNote(n->id(), {{field::title, "Jauns virsraksts"}});
       },
       {{"tag_ids", {"t-remote"}}},
       false,
       "Jauns virsraksts",
       "<p>teksts</p>",
       {"t-remote"},
       true,
       0},
      {"content on both sides",
       [](Repository& r, const RecordPtr& n) {
         r.updateNote(n->id(), {{field::content, "<p>šeit</p>"}});
       },
       {{"content", "<p>tur</p>"}, {"content_text", "tur"}},
       false,
       "Plāns",
       "<p>tur</p>",
       {},
       false,
       1},
      {"content on both sides, trashed here",
       [](Repository& r, const RecordPtr& n) {
         r.updateNote(n->id(), {{field::content, "<p>šeit</p>"}});
         r.trashNote(n->id());
       },
       {{"content", "<p>tur</p>"}, {"content_text", "tur"}},
       false,
       "Plāns",
       "<p>tur</p>",
       {},
       true,
       1,
       true},
      {"content on both sides, trashed there",
       [](Repository& r, const RecordPtr& n) {
         r.updateNote(n->id(), {{field::content, "<p>šeit</p>"}});
       },
       {{"content", "<p>tur</p>"}, {"content_text", "tur"}, {"trashed_at", "2024-03-01T09:00:00Z"}},
       false,
       "Plāns",
       "<p>tur</p>",
       {},
       false,
       1,
       true},
      {"same change on both sides",
       [](Repository& r, const RecordPtr& n) {
         r.updateNote(n->id(), {{field::title, "Abi"}});
       },
       {{"title", "Abi"}},
       false,
       "Abi",
       "<p>teksts</p>",
       {},
       false,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordPtr note =
        synced(Kind::Notes,
               repo->createNote({{field::title, "Plāns"}, {field::content, "<p>teksts</p>"}}), 5);
    // Conflict copies pile up across cases, so only the copies this case adds are counted.
    const auto before = conflictCopies().size();
    // A minute passes so the local edit gets a later modified_at than the synced version.
    advance(Millis{60'000});
    c.local(*repo, note);
    ASSERT_TRUE(apply(Kind::Notes, {remoteOf(note, c.remote, 6)}));
    RecordPtr merged = repo->get(Kind::Notes, note->id());
    EXPECT_EQ(merged->str(field::title), c.title);
    EXPECT_EQ(merged->str(field::content), c.content);
    std::vector<std::string> tags;
    for (auto t : merged->stringList(field::tag_ids)) tags.emplace_back(t);
    EXPECT_EQ(tags, c.tags);
    EXPECT_EQ(merged->integer(field::_dirty), c.dirty ? 1 : 0);
    // Whatever the outcome, the merge moves the base to the remote seq 6.
    EXPECT_EQ(merged->integer(field::_base_seq), 6);
    auto copies = conflictCopies();
    ASSERT_EQ(copies.size() - before, static_cast<std::size_t>(c.copies));
    if (c.copies) {
      RecordPtr copy = copies.back();
      EXPECT_EQ(copy->str(field::title), "Plāns (pretrunīga kopija)");
      EXPECT_EQ(copy->str(field::content), "<p>šeit</p>");
      EXPECT_EQ(copy->str(field::notebook_id), note->str(field::notebook_id));
      EXPECT_EQ(!copy->isNull(field::trashed_at), c.copyTrashed);
      // The copy is a new note that was never pushed: server_seq reads 0 and it has no _base.
      EXPECT_EQ(copy->integer(field::server_seq, -1), 0);
      EXPECT_FALSE(copy->has(field::_base));
    }
    if (c.dirty) {
      // A merged note that stays dirty has a modified_at no earlier than the synced note's.
      EXPECT_GE(merged->str(field::modified_at), note->str(field::modified_at));
    }
  }
}

TEST_F(SyncTest, LocalEditAgainstRemoteDeletionLeavesACopyOutsideTheTrash) {
  // The empty title checks the placeholder "Bez nosaukuma" used to name the copy.
  for (const char* title : {"Dienasgrāmata", ""}) {
    RecordPtr note = synced(
        Kind::Notes, repo->createNote({{field::title, title}, {field::content, "<p>a</p>"}}), 5);
    repo->trashNote(note->id());
    repo->updateNote(note->id(), {{field::content, "<p>labots</p>"}});
    // The backend deleted the note outright, while here it was trashed and then edited.
    ASSERT_TRUE(apply(Kind::Notes,
                      {remoteOf(note, {{"deleted", true}, {"title", ""}, {"content", ""}}, 6)}));
    // The deletion wins for the note itself, but the edited content survives in a copy taken out
    // of the trash.
    EXPECT_TRUE(repo->get(Kind::Notes, note->id())->deleted());
    auto copies = conflictCopies();
    ASSERT_FALSE(copies.empty());
    RecordPtr copy = copies.back();
    EXPECT_EQ(copy->str(field::title),
              std::string(*title ? title : "Bez nosaukuma") + " (pretrunīga kopija)");
    EXPECT_TRUE(copy->isNull(field::trashed_at));
    EXPECT_EQ(copy->str(field::content), "<p>labots</p>");
  }
}

// A permanent deletion here loses to a newer remote edit. The note comes back clean with the
// backend's title, and the attachment deleted along with it returns too. The attachment removed
// earlier on its own stays deleted.
TEST_F(SyncTest, RemoteEditBringsBackANoteDeletedHereWithItsAttachments) {
  RecordPtr note = synced(Kind::Notes, repo->createNote({{field::title, "Foto"}}), 5);
  auto early = runTask(io, repo->addAttachment(std::string(note->id()),
                                               {"old.png", "image/png", 1, "o"}, std::nullopt));
  auto pic = runTask(io, repo->addAttachment(std::string(note->id()),
                                             {"p.png", "image/png", 1, "p"}, std::nullopt));
  repo->removeAttachment((*early)->id());  // deleted before, on its own
  advance(Millis{1000});
  repo->deleteNotePermanently(note->id());
  advance(Millis{1000});
  ASSERT_TRUE(apply(Kind::Notes, {remoteOf(note, {{"title", "Foto no otras ierīces"}}, 6)}));
  RecordPtr back = repo->get(Kind::Notes, note->id());
  EXPECT_FALSE(back->deleted());
  EXPECT_EQ(back->str(field::title), "Foto no otras ierīces");
  EXPECT_EQ(back->integer(field::_dirty), 0);
  EXPECT_FALSE(repo->get(Kind::Attachments, (*pic)->id())->deleted());
  EXPECT_TRUE(repo->get(Kind::Attachments, (*early)->id())->deleted());
  EXPECT_EQ(repo->getSnapshot()->attachmentsOf(note->id()).size(), 1u);
}

TEST_F(SyncTest, NotebookRenamedHereAndStackedThereKeepsBoth) {
  RecordPtr nb = synced(Kind::Notebooks, repo->createNotebook("Vecais"), 3);
  repo->updateNotebook(nb->id(), {{field::name, "Jaunais"}});
  // The remote row keeps the old name and adds a stack, so only the stack counts as a remote
  // change.
  ASSERT_TRUE(apply(Kind::Notebooks, {remoteOf(nb, {{"stack", "Darbs"}, {"name", "Vecais"}}, 4)}));
  RecordPtr merged = repo->get(Kind::Notebooks, nb->id());
  EXPECT_EQ(merged->str(field::name), "Jaunais");
  EXPECT_EQ(merged->str(field::stack), "Darbs");
  // The note stays dirty because the local rename is not on the backend, and the base moves to the
  // remote version, stack included.
  EXPECT_EQ(merged->integer(field::_dirty), 1);
  EXPECT_EQ(merged->record(field::_base)->str(field::stack), "Darbs");
}

TEST_F(SyncTest, StaleRowsAreIgnoredForDirtyRecords) {
  RecordPtr note = synced(Kind::Notes, repo->createNote({{field::title, "A"}}), 5);
  repo->updateNote(note->id(), {{field::title, "B"}});
  // Rows at seq 5 and 4 are no newer than the base at 5, so the dirty note keeps its local title.
  ASSERT_TRUE(apply(Kind::Notes, {remoteOf(note, {{"title", "old"}}, 5),
                                  remoteOf(note, {{"title", "older"}}, 4)}));
  EXPECT_EQ(repo->get(Kind::Notes, note->id())->str(field::title), "B");
  EXPECT_EQ(repo->get(Kind::Notes, note->id())->integer(field::_dirty), 1);
}

TEST_F(SyncTest, LostAcknowledgementComesBackInThePull) {
  RecordPtr same = repo->createNote({{field::title, "Nav mainīts"}, {field::content, "<p>x</p>"}});
  RecordPtr edited = repo->createNote({{field::title, "Mainīts"}, {field::content, "<p>x</p>"}});
  // Captures the note as it was before the edit below; it plays the version the backend stored
  // from a push whose acknowledgement never arrived.
  RecordPtr pushedEdited = repo->get(Kind::Notes, edited->id());
  repo->updateNote(edited->id(), {{field::content, "<p>pēc</p>"}});
  // Neither note was acknowledged, and each pulled row carries exactly what was pushed.
  ASSERT_TRUE(apply(Kind::Notes, {remoteOf(same, json::object(), 12),
                                  remoteOf(pushedEdited, json::object(), 13)}));
  // The unchanged note is cleared as if it had been acknowledged.
  EXPECT_EQ(repo->get(Kind::Notes, same->id())->integer(field::_dirty), 0);
  // The edited note takes the pulled content, and the later local edit survives as the only
  // conflict copy.
  EXPECT_EQ(repo->get(Kind::Notes, edited->id())->str(field::content), "<p>x</p>");
  auto copies = conflictCopies();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0]->str(field::title), "Mainīts (pretrunīga kopija)");
  EXPECT_EQ(copies[0]->str(field::content), "<p>pēc</p>");
}

TEST_F(SyncTest, RepairKeepsOneDefaultNotebookAndRescuesNotes) {
  advance(Millis{1000});
  // later is created at +1000 ms. The clock then steps back 500 ms, so earlier, although created
  // second, carries the earlier time.
  RecordPtr later = repo->createNotebook("Otrā", std::nullopt, true);
  scheduler.manualClock().advance(Millis{-500});
  RecordPtr earlier = repo->createNotebook("Pirmā", std::nullopt, true);
  RecordPtr gone = repo->createNotebook("Dzēstā");
  RecordPtr orphan = repo->createNote({{field::notebook_id, gone->str(field::id)}});
  repo->trashNote(orphan->id());
  // The notebook was deleted on another device, without its notes.
  ASSERT_TRUE(apply(Kind::Notebooks,
                    {remoteOf(repo->get(Kind::Notebooks, gone->id()), {{"deleted", true}}, 9)}));
  const std::string orphanModified(repo->get(Kind::Notes, orphan->id())->str(field::modified_at));
  // Repair keeps is_default only on the notebook with the earlier time. It moves the orphaned note
  // from the deleted notebook into that notebook, without untrashing it or touching modified_at,
  // and marks the note dirty.
  RepositorySync(repo).repairAfterSync();
  EXPECT_TRUE(repo->get(Kind::Notebooks, earlier->id())->flag(field::is_default));
  EXPECT_FALSE(repo->get(Kind::Notebooks, later->id())->flag(field::is_default));
  RecordPtr rescued = repo->get(Kind::Notes, orphan->id());
  EXPECT_EQ(rescued->str(field::notebook_id), earlier->id());
  EXPECT_FALSE(rescued->isNull(field::trashed_at));
  EXPECT_EQ(rescued->str(field::modified_at), orphanModified);
  EXPECT_EQ(rescued->integer(field::_dirty), 1);
}

TEST_F(SyncTest, RepairMergesDuplicateTags) {
  RecordPtr first = repo->createTag("Darbs");
  advance(Millis{1000});
  RecordPtr second = repo->createTag("x");
  repo->updateTag(second->id(), {{field::name, "darbs "}});  // names are stored as given here
  RecordPtr child = repo->createTag("apakš", std::string(second->id()));
  RecordPtr other = repo->createTag("Darbs", std::string("some-parent"));  // another parent: kept
  RecordPtr both = repo->createNote(
      {{field::tag_ids, Value(Value::List{Value(second->id()), Value(first->id())})}});
  RecordPtr one = repo->createNote({{field::tag_ids, Value(Value::List{Value(second->id())})}});
  // Tags with the same name under the name rule and under the same parent are merged into the
  // earlier tag. Notes that carried the later tag now carry the earlier one, once, even if they
  // had both, and the later tag's children move under the earlier tag. The same name under another
  // parent is kept.
  RepositorySync(repo).repairAfterSync();
  auto tagsOf = [&](const RecordPtr& n) {
    std::vector<std::string> out;
    for (auto t : repo->get(Kind::Notes, n->id())->stringList(field::tag_ids)) out.emplace_back(t);
    return out;
  };
  EXPECT_EQ(tagsOf(both), std::vector<std::string>{std::string(first->id())});
  EXPECT_EQ(tagsOf(one), std::vector<std::string>{std::string(first->id())});
  EXPECT_TRUE(repo->get(Kind::Tags, second->id())->deleted());
  EXPECT_FALSE(repo->get(Kind::Tags, other->id())->deleted());
  EXPECT_EQ(repo->get(Kind::Tags, child->id())->str(field::parent_id), first->id());
  // Three tags remain: first, child and other.
  EXPECT_EQ(repo->getSnapshot()->tags.size(), 3u);
}

}  // namespace
}  // namespace qm
