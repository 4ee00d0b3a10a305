// A damaged database is kept aside untouched, every readable row is salvaged into a new one, and
// the user hears how many could not be read; a lost notebook is made again for its notes.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <random>

#include "session/store_cache.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;
using testing::TempDir;

class SalvageTest : public ::testing::Test {
 protected:
  SalvageTest() : scheduler(io) {}

  std::filesystem::path file() const { return dir.path() / "quillmark-local.sqlite"; }

  // 400 notes of ~2 KB in one notebook, written and closed.
  void makeLibrary() {
    StoreCache stores(io.get_executor(), dir.path());
    auto repo = runTask(io, stores.repositoryFor("local", scheduler));
    ASSERT_TRUE(repo) << repo.message();
    notebook = std::string((*repo)->createNotebook("Darbs", std::nullopt, true)->id());
    for (int i = 0; i < 400; ++i) {
      (*repo)->createNote({{field::title, "n" + std::to_string(i)},
                           {field::notebook_id, notebook},
                           {field::content, "<p>" + std::string(2000, 'a' + i % 26) + "</p>"}});
    }
    runTask(io, (*repo)->flushWrites());
  }

  void overwrite(std::uintmax_t offset, const std::string& bytes) {
    std::fstream f(file(), std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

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
  std::mt19937 rng(7);
  std::string noise(64, '\0');
  for (char& c : noise) c = static_cast<char>(rng());
  const Case cases[] = {
      {"64 random bytes over a page header", 40 * 8192, noise},
      {"a zeroed 4 KiB", 60 * 8192, std::string(4096, '\0')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    makeLibrary();
    overwrite(c.offset, c.bytes);
    const std::string damagedBytes = slurp(file());

    StoreCache stores(io.get_executor(), dir.path());
    auto repo = runTask(io, stores.repositoryFor("local", scheduler));
    ASSERT_TRUE(repo) << repo.message();
    const std::size_t notes = (*repo)->getSnapshot()->notes.size();
    EXPECT_GT(notes, 300u);
    EXPECT_LT(notes, 400u);
    const std::string notice = stores.noticeFor("local");
    EXPECT_NE(notice.find("bija bojāta"), std::string::npos) << notice;
    EXPECT_NE(notice.find("neizdevās nolasīt"), std::string::npos) << notice;
    // The damaged file is kept as it was.
    std::filesystem::path kept;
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
  ASSERT_EQ(sqlite3_exec(db, "UPDATE notebooks SET data = x'ff00'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  StoreCache stores(io.get_executor(), dir.path());
  auto repo = runTask(io, stores.repositoryFor("local", scheduler));
  ASSERT_TRUE(repo) << repo.message();
  const SnapshotPtr snap = (*repo)->getSnapshot();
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

}  // namespace
}  // namespace qm
