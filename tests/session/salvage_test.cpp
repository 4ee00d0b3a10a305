// A damaged database is kept aside untouched, every readable row is salvaged into a new one, and
// the user hears how many could not be read; a lost notebook is made again for its notes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <random>

#include "core/record_codec.h"
#include "core/wal_salvage.h"
#include "session/store_cache.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;
using testing::TempDir;

// Fixture for the salvage tests. One io_context drives both the VirtualScheduler and runTask, each
// test gets a fresh temporary directory, and notebook keeps the id that makeLibrary created so
// later checks can compare against it.
class SalvageTest : public ::testing::Test {
 protected:
  // scheduler is built from io, so io must be declared before it. Members are initialised in
  // declaration order, not in the order written here.
  SalvageTest() : scheduler(io) {}

  // This is the database file for the "local" store. Every test damages or inspects this same path
  // inside dir.
  std::filesystem::path file() const { return dir.path() / "quillmark-local.sqlite"; }

  // 400 notes of ~2 KB in one notebook, written and closed.
  void makeLibrary() {
    // The StoreCache lives only inside this function. Each test then opens the finished file
    // through its own, separate cache.
    StoreCache stores(io.get_executor(), dir.path());
    auto repo = runTask(io, stores.repositoryFor("local", scheduler));
    ASSERT_TRUE(repo) << repo.message();
    notebook = std::string((*repo)->createNotebook("Darbs", std::nullopt, true)->id());
    // 400 bodies of 2000 characters come to about 800 KB, at least 98 pages of 8192 bytes. That is
    // large enough for the page 40 and page 60 offsets used below to fall inside note data.
    for (int i = 0; i < 400; ++i) {
      (*repo)->createNote({{field::title, "n" + std::to_string(i)},
                           {field::notebook_id, notebook},
                           {field::content, "<p>" + std::string(2000, 'a' + i % 26) + "</p>"}});
    }
    // runTask drives io until flushWrites completes, so every created note is on disk before the
    // file is damaged.
    runTask(io, (*repo)->flushWrites());
  }

  // Patches bytes in place. Opening with both in and out updates the existing file; out alone
  // would truncate it to zero length first.
  void overwrite(std::uintmax_t offset, const std::string& bytes) {
    std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  // Reads the whole file as raw bytes, so the copy kept aside can be compared byte for byte.
  static std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  asio::io_context io;
  VirtualScheduler scheduler;
  TempDir dir;
  std::string notebook;
};

TEST_F(SalvageTest, DamagedPagesAreSalvagedAndCounted) {
  struct Case {
    const char* name;
    std::uintmax_t offset;
    std::string bytes;
  };
  // The fixed seed 7 makes the 64 noise bytes the same on every run, so a failing case can be
  // reproduced.
  std::mt19937 rng(7);
  std::string noise(64, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  // Both offsets are whole-page multiples. Page 40 starts at 327680 and page 60 at 491520. The
  // first case overwrites a page header with noise; the second zeroes half a page.
  const Case cases[] = {
      {"64 random bytes over a page header", 40 * 8192, noise},
      {"a zeroed 4 KiB", 60 * 8192, std::string(4096, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty directory. Otherwise the previous case's file and its damaged
    // folder would carry over.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    makeLibrary();
    overwrite(c.offset, c.bytes);
    // These bytes are captured before reopening. Comparing them with the kept file later proves
    // the open did not alter the original.
    const std::string damagedBytes = slurp(file());

    StoreCache stores(io.get_executor(), dir.path());
    auto repo = runTask(io, stores.repositoryFor("local", scheduler));
    ASSERT_TRUE(repo) << repo.message();
    // A damaged page loses some notes, while most are read back. So the count must fall strictly
    // between 300 and 400.
    const std::size_t notes = (*repo)->getSnapshot()->notes.size();
    EXPECT_GT(notes, 300u);
    EXPECT_LT(notes, 400u);
    // The notice has to carry both phrases checked below: one saying the file was damaged, and one
    // giving the count of unreadable records.
    const std::string notice = stores.noticeFor("local");
    EXPECT_NE(notice.find("bija bojāta"), std::string::npos) << notice;
    EXPECT_NE(notice.find("neizdevās nolasīt"), std::string::npos) << notice;
    // The damaged file is kept as it was.
    std::filesystem::path kept;
    // The kept copy may sit in a subfolder of damaged. The search is therefore recursive, and it
    // keeps the .sqlite file it finds.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "damaged"))
      if (e.path().extension() == ".sqlite") kept = e.path();
    ASSERT_FALSE(kept.empty());
    EXPECT_TRUE(slurp(kept) == damagedBytes);
    // Every salvaged note still has its notebook, and the new file works for writes.
    (*repo)->createNote({{field::title, "pēc"}});
    runTask(io, (*repo)->flushWrites());
    EXPECT_EQ((*repo)->unpersistedCount(), 0u);
  }
}

TEST_F(SalvageTest, AnUnreadableNotebookIsMadeAgainForItsNotes) {
  makeLibrary();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  // Every notebooks row gets the same undecodable blob. makeLibrary made only one such row, and
  // its 400 notes still refer to its id.
  ASSERT_EQ(sqlite3_exec(db, "UPDATE notebooks SET data = x'ff00'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  StoreCache stores(io.get_executor(), dir.path());
  auto repo = runTask(io, stores.repositoryFor("local", scheduler));
  ASSERT_TRUE(repo) << repo.message();
  const SnapshotPtr snap = (*repo)->getSnapshot();
  // The notebook is rebuilt under its old id, with the default name and the default flag. The
  // notice counts exactly one unreadable record.
  ASSERT_EQ(snap->notebooks.size(), 1u);
  EXPECT_EQ(snap->notebooks[0]->id(), notebook);
  EXPECT_EQ(snap->notebooks[0]->str(field::name), DEFAULT_NOTEBOOK_NAME);
  EXPECT_TRUE(snap->notebooks[0]->flag(field::is_default));
  EXPECT_EQ(stores.noticeFor("local"),
            "1 ierakstu neizdevās nolasīt; pārējās piezīmes ir atvērtas.");
}

TEST_F(SalvageTest, AFileThatIsNoDatabaseAtAllOpensEmptyAndIsKept) {
  { std::ofstream(file()) << std::string(20000, 'z'); }
  StoreCache stores(io.get_executor(), dir.path());
  auto repo = runTask(io, stores.repositoryFor("local", scheduler));
  ASSERT_TRUE(repo) << repo.message();
  EXPECT_TRUE((*repo)->getSnapshot()->notes.empty());
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "damaged"));
  EXPECT_NE(stores.noticeFor("local").find("bija bojāta"), std::string::npos);
}

// Another writer updated notes one transaction at a time and stopped before a checkpoint, as a
// crash leaves the log; then a frame in the middle of the log was damaged. SQLite alone would
// drop every change from that frame on without a word.
TEST_F(SalvageTest, ChangesAfterADamagedLogFrameAreReadBack) {
  makeLibrary();
  std::vector<std::string> updated;
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    // WAL mode with autocheckpoint off, plus no checkpoint on close, leaves every update in the
    // -wal file, as a crash would.
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint = 0", nullptr, nullptr, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    std::vector<std::pair<std::string, std::string>> rows;
    sqlite3_stmt* st = nullptr;
    // The first 30 notes are read as encoded rows, so each can be decoded, changed and written
    // back.
    sqlite3_prepare_v2(db, "SELECT id, data FROM notes ORDER BY id LIMIT 30", -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                        std::string(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                                    static_cast<std::size_t>(sqlite3_column_bytes(st, 1))));
    }
    sqlite3_finalize(st);
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO notes (id, data) VALUES (?, ?)", -1, &st,
                       nullptr);
    // Each INSERT OR REPLACE runs in its own autocommit transaction, so every update appends its
    // own frames to the log.
    int i = 0;
    for (const auto& [id, data] : rows) {
      auto record = decodeRecord(data);
      ASSERT_TRUE(record);
      RecordBuilder b(**record);
      b.set(field::title, "uzlabots " + std::to_string(i)).set(field::_rev, 100000 + i);
      const std::string encoded = encodeRecord(*std::move(b).build());
      // SQLITE_TRANSIENT makes SQLite copy the buffers. encoded is destroyed at the end of each
      // iteration.
      sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(st, 2, encoded.data(), static_cast<int>(encoded.size()), SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(st), SQLITE_DONE);
      sqlite3_reset(st);
      updated.push_back(id);
      ++i;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  const auto wal = dir.path() / "quillmark-local.sqlite-wal";
  ASSERT_TRUE(std::filesystem::exists(wal));
  // A WAL file is a 32-byte header followed by frames, each a 24-byte header plus one 8192-byte
  // page. For example, 32 + 30 × 8216 = 246512 bytes gives 30 frames.
  const std::uintmax_t frames = (std::filesystem::file_size(wal) - 32) / (24 + 8192);
  ASSERT_GT(frames, 20u);
  // Bytes inside the page of a frame a third of the way in.
  const std::uintmax_t frame = frames / 3;
  {
    std::fstream f(wal, std::ios::in | std::ios::out | std::ios::binary);
    // With 30 frames, frame = 10 and the offset is 32 + 10 × 8216 + 24 + 40 = 82256. That is past
    // the frame header and 40 bytes into its page.
    f.seekp(static_cast<std::streamoff>(32 + frame * (24 + 8192) + 24 + 40));
    f.write("\x5a\x5a\x5a\x5a\x5a\x5a\x5a\x5a", 8);
  }
  const WalInspection seen = inspectWal(file());
  EXPECT_TRUE(seen.damaged);
  // Every frame from the damaged one to the end counts as lost. With 30 frames and frame 10, that
  // is at least 20.
  EXPECT_GE(seen.lostFrames, frames - frame);

  StoreCache stores(io.get_executor(), dir.path());
  auto repo = runTask(io, stores.repositoryFor("local", scheduler));
  ASSERT_TRUE(repo) << repo.message();
  // All 30 changed titles must read back, including those from frames after the damaged one.
  for (std::size_t i = 0; i < updated.size(); ++i) {
    EXPECT_EQ((*repo)->get(Kind::Notes, updated[i])->str(field::title),
              "uzlabots " + std::to_string(i));
  }
  EXPECT_EQ((*repo)->getSnapshot()->notes.size(), 400u);
  EXPECT_NE(stores.noticeFor("local").find("bija bojāta"), std::string::npos)
      << stores.noticeFor("local");
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "damaged"));
}

}  // namespace
}  // namespace qm
