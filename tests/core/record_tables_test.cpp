/*
 * Measures what bulk repository operations and write batches cost, and checks that a batch reaches
 * the SQLite store as one transaction. costOf drains the scheduler, counts snapshot and
 * local-change notifications and the growth of lastWriteId around one operation, then drains again
 * so that notifications scheduled by the operation are counted too. restart() reloads from the
 * store to show what was really persisted.
 */
#include "core/record_tables.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/repository.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;

class RecordTablesTest : public testing::RepositoryTest {
 protected:
  // Counts what one operation costs: store writes started, snapshot and local-change
  // notifications.
  struct Cost {
    // Store writes started, taken as the difference in lastWriteId.
    std::uint64_t writes = 0;
    int notifications = 0;
    int localChanges = 0;
  };
  template <class F>
  Cost costOf(F&& operation) {
    // Draining first keeps notifications queued by setup out of the count.
    scheduler.runReady();
    Cost cost;
    auto offSnap = repo->subscribe([&] { ++cost.notifications; });
    auto offLocal = repo->onLocalChange([&] { ++cost.localChanges; });
    const std::uint64_t first = repo->lastWriteId();
    operation();
    cost.writes = repo->lastWriteId() - first;
    scheduler.runReady();
    // The subscriber lambdas capture the local cost by reference, so they are removed before it
    // goes out of scope.
    offSnap();
    offLocal();
    return cost;
  }
};

TEST_F(RecordTablesTest, BulkOperationsAreOneWriteAndOneNotification) {
  RecordPtr nb = repo->createNotebook("Projekti");
  std::vector<std::string> trashed;
  // Thirty trashed notes, every third of them (ten in all) with an attachment, give emptyTrash
  // many records to remove at once.
  for (int i = 0; i < 30; ++i) {
    RecordPtr note = repo->createNote({{field::title, "T" + std::to_string(i)}});
    if (i % 3 == 0) {
      ASSERT_TRUE(runTask(io, repo->addAttachment(std::string(note->id()),
                                                  {"a.txt", "text/plain", 1, "a"}, std::nullopt)));
    }
    repo->trashNote(note->id());
    trashed.emplace_back(note->id());
  }
  for (int i = 0; i < 5; ++i) repo->createNote({{field::notebook_id, nb->str(field::id)}});
  RecordPtr dup1 = repo->createTag("Darbs");
  RecordPtr dup2 = repo->createTag("x");
  repo->updateTag(dup2->id(), {{field::name, "darbs"}});
  // This note is tagged with dup2, which has the same name as dup1 under the name rule. It is
  // never trashed or deleted, so it survives every operation below.
  repo->createNote({{field::tag_ids, Value(Value::List{Value(dup2->id())})}});
  RecordPtr doomed = repo->createNote({{field::title, "ar pielikumu"}});
  ASSERT_TRUE(runTask(io, repo->addAttachment(std::string(doomed->id()),
                                              {"b.txt", "text/plain", 1, "b"}, std::nullopt)));
  // Setup writes are stored before measuring, so only each operation's own write is counted.
  flush();

  const struct {
    const char* what;
    std::function<void()> operation;
  } cases[] = {
      {"emptyTrash", [&] { repo->emptyTrash(); }},
      {"deleteNotebook", [&] { repo->deleteNotebook(nb->id()); }},
      {"deleteTag", [&] { repo->deleteTag(dup1->id()); }},
      {"deleteNotePermanently", [&] { repo->deleteNotePermanently(doomed->id()); }},
  };
  // However many records it touches, each bulk operation costs one write, one snapshot
  // notification and one local change.
  for (const auto& c : cases) {
    Cost cost = costOf(c.operation);
    EXPECT_EQ(cost.writes, 1u) << c.what;
    EXPECT_EQ(cost.notifications, 1) << c.what;
    EXPECT_EQ(cost.localChanges, 1) << c.what;
  }
  restart();
  for (const auto& id : trashed) EXPECT_TRUE(repo->get(Kind::Notes, id)->deleted()) << id;
  // Both the trashed notes' attachments and the deleted note's attachment are gone.
  for (const RecordPtr& a : repo->all(Kind::Attachments)) EXPECT_TRUE(a->deleted());
  EXPECT_TRUE(repo->get(Kind::Notebooks, nb->id())->deleted());
  EXPECT_TRUE(repo->get(Kind::Notes, doomed->id())->deleted());
  // Left: the note tagged "darbs", and the notebook's five in the trash.
  EXPECT_EQ(repo->getSnapshot()->notes.size(), 6u);
}

TEST_F(RecordTablesTest, ABatchIsSeenAtOnceStoredOnceAndNests) {
  RecordPtr a;
  Cost cost = costOf([&] {
    WriteBatch outer = repo->batch();
    a = repo->createNote({{field::title, "pirmā"}});
    {
      // Closing this nested batch hands its changes to the outer batch rather than writing them.
      WriteBatch inner = repo->batch();
      repo->updateNote(a->id(), {{field::title, "otrā"}});
      repo->createTag("birka");
    }
    EXPECT_EQ(repo->lastWriteId(), 0u);  // nothing started while the outer batch is open
    // Reads inside the open batch already see the new note with its updated title.
    EXPECT_EQ(repo->getSnapshot()->notes.size(), 1u);
    EXPECT_EQ(repo->getSnapshot()->notes[0]->str(field::title), "otrā");
  });
  EXPECT_EQ(cost.writes, 1u);
  EXPECT_EQ(cost.notifications, 1);
  EXPECT_EQ(cost.localChanges, 1);
  restart();
  EXPECT_EQ(repo->get(Kind::Notes, a->id())->str(field::title), "otrā");
  EXPECT_EQ(repo->all(Kind::Tags).size(), 1u);
}

// A batch touching two tables is stored all or nothing: when the store refuses one of its
// records, none of the batch reaches the disk.
TEST_F(RecordTablesTest, ABatchThatFailsInTheStoreLeavesNoneOfItOnDisk) {
  RecordPtr note = repo->createNote({{field::title, "pirms"}});
  RecordPtr tag = repo->createTag("pirms");
  flush();
  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(store->path().c_str(), &conn), SQLITE_OK);
  // The trigger makes every INSERT into tags abort with a disk-full message. The tag's write
  // therefore fails, while the note's write on its own would succeed.
  ASSERT_EQ(sqlite3_exec(conn,
                         "CREATE TRIGGER full BEFORE INSERT ON tags BEGIN "
                         "SELECT RAISE(ABORT, 'database or disk is full'); END",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The test's own connection is closed before the repository writes.
  sqlite3_close(conn);
  {
    WriteBatch both = repo->batch();
    repo->updateNote(note->id(), {{field::title, "pēc"}});
    repo->updateTag(tag->id(), {{field::name, "pēc"}});
  }
  flush();
  // The failed batch yields exactly one store error, and both edits stay in memory as unpersisted.
  EXPECT_EQ(storeErrors.size(), 1u);
  EXPECT_EQ(repo->unpersistedCount(), 2u);
  // Reading the store directly shows the note still titled "pirms": its update was rolled back
  // together with the tag's.
  auto stored = runTask(io, store->loadAll(Kind::Notes));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_EQ((*stored)[0]->str(field::title), "pirms");
}

}  // namespace
}  // namespace qm
