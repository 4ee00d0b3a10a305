/*
 * Tests schema migration on raw SQLite connections and through LocalStore. migrateSchema applies a
 * list of numbered SchemaStep entries, and schemaVersion reads the version back; the store keeps
 * that version in user_version. The tests check four things: only missing steps run, a failing
 * step rolls back the whole migration, and a crash mid-migration leaves the earlier state. They
 * also check that LocalStore never writes to an up-to-date file and refuses one from a newer
 * version.
 */
#include "core/store_schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "core/local_store.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;
using testing::TempDir;

// A raw connection for building databases of other versions.
class Db {
 public:
  // A failed open is only an EXPECT, so the constructor still finishes and later calls fail on the
  // bad handle.
  explicit Db(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
  }
  ~Db() { sqlite3_close(db_); }
  sqlite3* get() const { return db_; }
  bool exec(const std::string& sql) const {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Returns the first column of the first row. It returns -1 when the statement does not prepare
  // or yields no row, so a broken query never matches a real count.
  int count(const std::string& sql) const {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) return -1;
    const int n = sqlite3_step(s) == SQLITE_ROW ? sqlite3_column_int(s, 0) : -1;
    sqlite3_finalize(s);
    return n;
  }
  // True only when exactly one table of this name is listed in sqlite_master.
  bool hasTable(const std::string& name) const {
    return count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = '" + name +
                 "'") == 1;
  }

 private:
  sqlite3* db_ = nullptr;
};

// Reads the whole file as raw bytes; two equal reads show that nothing was written between them.
std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Two versions of a small schema. Step 1 inserts a row under a primary key, so running it twice
// fails: a migration that repeats an applied step shows.
const std::vector<SchemaStep> kVersion1 = {
    {1,
     {"CREATE TABLE items (id TEXT PRIMARY KEY NOT NULL, data TEXT)",
      "INSERT INTO items (id, data) VALUES ('first', 'v1')"}},
};
const std::vector<SchemaStep> kVersion2 = {
    kVersion1[0],
    {2,
     {"ALTER TABLE items ADD COLUMN size INTEGER NOT NULL DEFAULT 0",
      "CREATE TABLE labels (id TEXT PRIMARY KEY NOT NULL)"}},
};

TEST(StoreSchemaTest, AnOlderDatabaseRunsOnlyTheStepsItLacks) {
  TempDir dir;
  Db db(dir.path() / "x.sqlite");
  ASSERT_TRUE(migrateSchema(db.get(), kVersion1));
  EXPECT_EQ(*schemaVersion(db.get()), 1);
  ASSERT_TRUE(db.exec("INSERT INTO items (id, data) VALUES ('second', 'kept')"));

  Status upgraded = migrateSchema(db.get(), kVersion2);
  ASSERT_TRUE(upgraded) << upgraded.message();
  EXPECT_EQ(*schemaVersion(db.get()), 2);
  EXPECT_EQ(db.count("SELECT count(*) FROM items"), 2);
  EXPECT_EQ(db.count("SELECT size FROM items WHERE id = 'second'"), 0);
  EXPECT_TRUE(db.hasTable("labels"));
  // Up to date: nothing runs again.
  EXPECT_TRUE(migrateSchema(db.get(), kVersion2));
  // sqlite3_total_changes counts rows changed on this connection: step 1's insert plus the
  // 'second' insert make 2. The schema changes of step 2 add none. A rerun of step 1 would fail or
  // raise the count.
  EXPECT_EQ(sqlite3_total_changes(db.get()), 2);  // the two inserts above, nothing since
}

TEST(StoreSchemaTest, AFailingStepLeavesTheDatabaseAsItWas) {
  TempDir dir;
  Db db(dir.path() / "x.sqlite");
  ASSERT_TRUE(migrateSchema(db.get(), kVersion1));
  std::vector<SchemaStep> broken = kVersion2;
  // Step 3 fails on its second statement, after its CREATE TABLE has run. To pass, the table from
  // step 3 and all of step 2 must be undone, not just the failing statement.
  broken.push_back({3, {"CREATE TABLE later (id TEXT)", "INSERT INTO nowhere VALUES (1)"}});
  Status failed = migrateSchema(db.get(), broken);
  EXPECT_FALSE(failed);
  EXPECT_NE(failed.message().find("schema step 3"), std::string::npos) << failed.message();
  EXPECT_EQ(*schemaVersion(db.get()), 1);
  EXPECT_FALSE(db.hasTable("labels"));  // step 2 went back too
  EXPECT_FALSE(db.hasTable("later"));
  EXPECT_EQ(db.count("SELECT count(*) FROM pragma_table_info('items') WHERE name = 'size'"), 0);
}

// The process dies in the middle of a migration: the next open finds the database as it was
// before it, and migrates it then.
TEST(StoreSchemaTest, AMigrationCutShortByACrashIsNotHalfApplied) {
  TempDir dir;
  const auto file = dir.path() / "x.sqlite";
  {
    Db db(file);
    ASSERT_TRUE(db.exec("PRAGMA journal_mode = WAL"));
    ASSERT_TRUE(migrateSchema(db.get(), kVersion1));
  }
  // The child is expected to die inside step 3 with exit code 7. Code 2 means the open failed, and
  // code 3 means migrateSchema returned without crashing.
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) _exit(2);
    // The SQL function ends the process at once, with no close and no commit, so the migration is
    // cut off mid-transaction.
    sqlite3_create_function(
        db, "crash", 0, SQLITE_UTF8, nullptr,
        [](sqlite3_context*, int, sqlite3_value**) { _exit(7); }, nullptr, nullptr);
    std::vector<SchemaStep> crashing = kVersion2;
    crashing.push_back({3, {"CREATE TABLE later (id TEXT)", "SELECT crash()"}});
    migrateSchema(db, crashing);
    _exit(3);  // the step did not crash: the test is wrong
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 7);

  // A fresh connection must see the state from before the crash: version 1 and the single row from
  // step 1.
  Db db(file);
  EXPECT_EQ(*schemaVersion(db.get()), 1);
  EXPECT_FALSE(db.hasTable("labels"));
  EXPECT_FALSE(db.hasTable("later"));
  EXPECT_EQ(db.count("SELECT count(*) FROM items"), 1);
  ASSERT_TRUE(migrateSchema(db.get(), kVersion2));
  EXPECT_EQ(*schemaVersion(db.get()), 2);
}

class LocalStoreSchemaTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return dir.path() / "quillmark-local.sqlite"; }
  Result<std::shared_ptr<LocalStore>> open() {
    return LocalStore::open(io.get_executor(), dir.path(), "local");
  }
  // A store with one note in it, closed.
  void makeStore() {
    auto store = open();
    ASSERT_TRUE(store) << store.message();
    RecordBuilder b;
    b.set(field::id, "n1").set(field::title, "Piezīme");
    ASSERT_TRUE(runTask(io, (*store)->putMany(Kind::Notes, {std::move(b).build()})));
    // The store is closed before the test opens the file again with its own Db connection.
    runTask(io, (*store)->close());
  }
  asio::io_context io;
  TempDir dir;
};

TEST_F(LocalStoreSchemaTest, ANewDatabaseGetsTheWholeSchemaAndAnUpToDateOneIsNotWritten) {
  makeStore();
  {
    Db db(file());
    EXPECT_EQ(*schemaVersion(db.get()), currentSchemaVersion());
    EXPECT_EQ(db.count("PRAGMA page_size"), 8192);  // the version is read before it is set
    for (const char* table :
         {"notebooks", "tags", "notes", "attachments", "saved_searches", "meta", "blobs"})
      EXPECT_TRUE(db.hasTable(table)) << table;
  }
  // The bytes and modification time are taken before a reopen and a full load. Equal values
  // afterwards show the open wrote nothing.
  const std::string before = bytesOf(file());
  const auto modified = std::filesystem::last_write_time(file());
  auto again = open();
  ASSERT_TRUE(again) << again.message();
  auto notes = runTask(io, (*again)->loadAll(Kind::Notes));
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->size(), 1u);
  runTask(io, (*again)->close());
  EXPECT_EQ(bytesOf(file()), before);
  EXPECT_EQ(std::filesystem::last_write_time(file()), modified);
}

TEST_F(LocalStoreSchemaTest, ADatabaseOfANewerVersionIsRefusedAndLeftUnchanged) {
  makeStore();
  {
    Db db(file());
    // Sets user_version one past what this code supports, which the store should treat as a
    // database from a newer version.
    ASSERT_TRUE(db.exec("PRAGMA user_version = " + std::to_string(currentSchemaVersion() + 1)));
  }
  const std::string before = bytesOf(file());
  ASSERT_FALSE(before.empty());
  auto opened = open();
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.message().find("newer version"), std::string::npos) << opened.message();
  // A newer version must not count as damage, or the file would be offered for salvage.
  EXPECT_FALSE(LocalStore::isDamage(opened.message()));  // not offered for salvage
  EXPECT_EQ(bytesOf(file()), before);
  // No "-wal" file may be left beside the database by the refused open.
  EXPECT_FALSE(std::filesystem::exists(file().string() + "-wal"));
}

}  // namespace
}  // namespace qm
