// What an answer promises: an acknowledged write is on disk, a failed write is retried until it
// is, and writers wait when the disk falls far behind.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "core/repository.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::runTask;
using testing::TempDir;

std::set<std::string> storedIds(const std::filesystem::path& file, const char* table) {
  std::set<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  const std::string sql = std::string("SELECT id FROM ") + table;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW)
    out.emplace(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A child process writes notes as fast as it can, many writes in flight at once, and reports
// each one the moment its write has settled; it is killed with SIGKILL mid-stream. Every note it
// reported must be in the database.
TEST(DurabilityTest, EveryAcknowledgedWriteSurvivesAKill) {
  TempDir dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    asio::io_context io;
    LoopScheduler scheduler(io);
    auto store = LocalStore::open(io.get_executor(), dir.path(), "local");
    if (!store) _exit(3);
    auto repo = Repository::create(*store, scheduler);
    if (!runTask(io, repo->load())) _exit(4);
    // 32 writers, each awaiting its own write before the next, like pages awaiting answers.
    for (int w = 0; w < 32; ++w) {
      asio::co_spawn(
          io,
          [](std::shared_ptr<Repository> repo, int fd, int w) -> Task<void> {
            for (int i = 0;; ++i) {
              co_await repo->writeRoom();
              RecordPtr note = repo->createNote(
                  {{field::title, "w" + std::to_string(w) + "-" + std::to_string(i)},
                   {field::content, std::string(1500, 'x')}});
              const std::string id(note->id());
              if (!co_await repo->writesSettled(repo->lastWriteId())) _exit(5);
              const std::string line = id + "\n";
              if (write(fd, line.data(), line.size()) < 0) _exit(6);
            }
          }(repo, fds[1], w),
          asio::detached);
    }
    io.run();
    _exit(0);
  }
  close(fds[1]);
  std::string acked;
  char buf[4096];
  // At least 800 ms and 60 acknowledged writes, so that a slow machine (or a checked build,
  // several times slower) is still killed in the middle of a stream of writes.
  const auto start = std::chrono::steady_clock::now();
  const auto enough = [&] {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return elapsed > std::chrono::seconds(60) ||
           (elapsed > std::chrono::milliseconds(800) &&
            std::count(acked.begin(), acked.end(), '\n') > 60);
  };
  while (!enough()) {
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    acked.append(buf, static_cast<std::size_t>(n));
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  // Lines written before the kill but not yet read are acknowledged too.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) acked.append(buf, n);
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

  const std::set<std::string> stored = storedIds(dir.path() / "quillmark-local.sqlite", "notes");
  std::size_t count = 0, missing = 0;
  for (std::size_t pos = 0, end; (end = acked.find('\n', pos)) != std::string::npos;
       pos = end + 1) {
    ++count;
    if (!stored.count(acked.substr(pos, end - pos))) ++missing;
  }
  EXPECT_GT(count, 50u);
  EXPECT_EQ(missing, 0u) << "of " << count << " acknowledged writes";
}

class RepositoryDurabilityTest : public testing::RepositoryTest {
 protected:
  // Another connection makes every insert into notes fail, as a full disk would.
  void setNotesFailing(bool failing) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(store->path().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const char* sql = failing ? "CREATE TRIGGER full BEFORE INSERT ON notes BEGIN "
                                "SELECT RAISE(FAIL, 'database or disk is full'); END"
                              : "DROP TRIGGER full";
    ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  // Runs the store's answers that are due.
  void drain() {
    for (int i = 0; i < 50 && repo->pendingWriteCount() > 0; ++i) flush();
    scheduler.runReady();
  }
};

TEST_F(RepositoryDurabilityTest, FailedWriteIsRetriedOnATimerUntilItIsOnDisk) {
  int recovered = 0;
  repo->onStoreRecovered = [&] { ++recovered; };
  const std::string id(repo->createNote({{field::title, "a"}})->id());
  flush();
  setNotesFailing(true);
  repo->updateNote(id, {{field::title, "typed while full"}});
  const std::uint64_t w = repo->lastWriteId();
  EXPECT_FALSE(runTask(io, repo->writesSettled(w)));  // the answer does not claim it is stored
  EXPECT_EQ(storeErrors.size(), 1u);
  EXPECT_EQ(repo->unpersistedCount(), 1u);

  advance(Repository::FIRST_RETRY_DELAY);  // still full: retried, fails, waits longer
  drain();
  EXPECT_EQ(repo->unpersistedCount(), 1u);
  EXPECT_EQ(recovered, 0);

  setNotesFailing(false);  // space freed
  advance(Repository::FIRST_RETRY_DELAY * 2);
  drain();
  EXPECT_EQ(repo->unpersistedCount(), 0u);
  EXPECT_EQ(recovered, 1);
  EXPECT_TRUE(runTask(io, repo->writesSettled(repo->lastWriteId())));
  restart();
  EXPECT_EQ(repo->get(Kind::Notes, id)->str(field::title), "typed while full");
}

TEST_F(RepositoryDurabilityTest, FailedWriteGoesOutAgainWithTheNextWrite) {
  const std::string a(repo->createNote({{field::title, "a"}})->id());
  flush();
  setNotesFailing(true);
  repo->updateNote(a, {{field::title, "a2"}});
  flush();
  ASSERT_EQ(repo->unpersistedCount(), 1u);
  setNotesFailing(false);
  // No timer has fired: the next edit of another note carries the failed one along.
  const std::string b(repo->createNote({{field::title, "b"}})->id());
  drain();
  EXPECT_EQ(repo->unpersistedCount(), 0u);
  restart();
  EXPECT_EQ(repo->get(Kind::Notes, a)->str(field::title), "a2");
  EXPECT_TRUE(repo->get(Kind::Notes, b));
}

TEST_F(RepositoryDurabilityTest, WritersWaitWhileTheQueueIsOverItsBound) {
  std::vector<RecordPtr> many;
  for (std::size_t i = 0; i <= Repository::MAX_PENDING_RECORDS; ++i) {
    RecordBuilder b = repo->base();
    b.set(field::title, "n" + std::to_string(i));
    many.push_back(std::move(b).build());
  }
  repo->writeLocal(Kind::Notes, std::move(many));
  ASSERT_GT(repo->pendingRecordCount(), Repository::MAX_PENDING_RECORDS);
  std::size_t pendingWhenLetIn = ~std::size_t{0};
  runTask(io, [](std::shared_ptr<Repository> repo, std::size_t& seen) -> Task<void> {
    co_await repo->writeRoom();
    seen = repo->pendingRecordCount();
  }(repo, pendingWhenLetIn));
  EXPECT_LE(pendingWhenLetIn, Repository::MAX_PENDING_RECORDS);
}

}  // namespace
}  // namespace qm
