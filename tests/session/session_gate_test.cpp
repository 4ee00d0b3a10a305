/*
 * Drives AuthGate through its screens, with several pages of one device sharing a StoreCache and a
 * LockService on virtual time. After start, a page holds the tab lock and loads its repository
 * through the store cache. A second page shows Elsewhere until useHere takes the lock over, and
 * the loser drops its repository at once. The settle helper alternates polling io and running the
 * scheduler until no watched gate is Loading. Further tests cover a gate with no lock service, a
 * store that fails under an open session, unopenable or read-only data, per-user locks in Backend
 * mode, and JsonFileStorage persistence.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "session/auth_gate.h"
#include "session/json_file_storage.h"
#include "session/store_cache.h"
#include "session/tab_lock_gate.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::TempDir;

// Two pages of one device on virtual time: one store cache, one lock service.
class SessionGateTest : public ::testing::Test {
 protected:
  // stores is built from io and dir, so both must be declared before it, as they are.
  SessionGateTest() : scheduler(io), stores(io.get_executor(), dir.path()) {}

  // Runs until the io_context has nothing left (the store thread answers through it).
  void settle() {
    // The loop is capped at 1000 rounds, so a gate stuck in Loading ends the test rather than
    // hanging. Each round first polls ready handlers and due virtual timers. If a gate still
    // loads, run_one blocks for one more handler, such as the store thread's answer. restart is
    // needed because io stops once it runs out of work.
    for (int i = 0; i < 1000; ++i) {
      io.restart();
      io.poll();
      scheduler.runReady();
      bool loading = false;
      // Only gates listed in watched are checked. Tests must add each gate and remove one before
      // destroying it.
      for (auto* g : watched) loading |= g->screen() == SessionScreen::Loading;
      if (!loading) return;
      io.restart();
      io.run_one();
    }
  }

  // SessionDeps bundles the shared scheduler and store cache with the page's own FlushCoordinator.
  SessionDeps deps(FlushCoordinator& flush) { return SessionDeps{scheduler, stores, flush}; }

  asio::io_context io;
  VirtualScheduler scheduler;
  TempDir dir;
  StoreCache stores;
  LockService locks;
  std::vector<AuthGate*> watched;
};

TEST_F(SessionGateTest, SecondPageIsElsewhereUntilItTakesTheLockOver) {
  FlushCoordinator flushA, flushB;
  int changesA = 0;
  // a lives on the heap so it can be destroyed mid-test, standing for its page going away.
  auto a = std::make_unique<AuthGate>(deps(flushA), &locks, AuthGate::Mode::LocalOnly,
                                      [&] { ++changesA; });
  AuthGate b(deps(flushB), &locks, AuthGate::Mode::LocalOnly, [] {});
  watched = {a.get(), &b};

  a->start();
  EXPECT_EQ(a->screen(), SessionScreen::Loading);
  settle();
  ASSERT_EQ(a->screen(), SessionScreen::Open);
  ASSERT_TRUE(a->repository());
  EXPECT_EQ(flushA.currentRepository(), a->repository());
  EXPECT_EQ(locks.holderOf("quillmark-tab-local").has_value(), true);
  a->repository()->createNote({{field::title, "kept"}});

  b.start();
  // b finds the lock already held. It shows Elsewhere at once and loads no repository.
  EXPECT_EQ(b.screen(), SessionScreen::Elsewhere);
  EXPECT_FALSE(b.repository());

  // "Lietot šeit": the first page loses its session at once, the second loads the same data.
  const int before = changesA;
  // useHere takes the lock from a synchronously, before settle. a drops its repository and flush
  // target, and a's change callback fires.
  b.useHere();
  EXPECT_EQ(a->screen(), SessionScreen::Elsewhere);
  EXPECT_GT(changesA, before);
  EXPECT_FALSE(a->repository());
  EXPECT_FALSE(flushA.currentRepository());
  settle();
  ASSERT_EQ(b.screen(), SessionScreen::Open);
  const SnapshotPtr snap = b.repository()->getSnapshot();
  // b opens the same local store, so the note a created is there.
  ASSERT_EQ(snap->notes.size(), 1u);
  EXPECT_EQ(snap->notes[0]->str(field::title), "kept");

  // A page that goes away releases its lock; the other takes it back on its next request.
  AuthGate c(deps(flushA), &locks, AuthGate::Mode::LocalOnly, [] {});
  watched.push_back(&c);
  c.start();
  EXPECT_EQ(c.screen(), SessionScreen::Elsewhere);
  // a no longer holds anything, so destroying it leaves b open. a's entry is erased from watched
  // so that no later settle touches it.
  a.reset();
  watched.erase(watched.begin());
  EXPECT_EQ(b.screen(), SessionScreen::Open);  // losing nothing it held
}

TEST_F(SessionGateTest, PageGoingAwayFreesTheLockForANewPage) {
  FlushCoordinator flush;
  auto a = std::make_unique<AuthGate>(deps(flush), &locks, AuthGate::Mode::LocalOnly, [] {});
  a->start();
  EXPECT_TRUE(locks.holderOf("quillmark-tab-local"));
  a.reset();
  // Destroying a gate releases its lock, and it does so even before any settle.
  EXPECT_FALSE(locks.holderOf("quillmark-tab-local"));
  AuthGate b(deps(flush), &locks, AuthGate::Mode::LocalOnly, [] {});
  watched = {&b};
  b.start();
  settle();
  EXPECT_EQ(b.screen(), SessionScreen::Open);
}

TEST_F(SessionGateTest, WithoutALockServiceTheGateIsActiveAtOnce) {
  FlushCoordinator flush;
  // With a null lock service there is no lock to wait for, and the gate goes straight to loading.
  AuthGate a(deps(flush), nullptr, AuthGate::Mode::LocalOnly, [] {});
  watched = {&a};
  a.start();
  settle();
  EXPECT_EQ(a.screen(), SessionScreen::Open);
}

TEST_F(SessionGateTest, FailedLocalWriteRaisesTheStoreErrorOnceAndTheSessionGoesOn) {
  FlushCoordinator flush;
  int changes = 0;
  AuthGate a(deps(flush), &locks, AuthGate::Mode::LocalOnly, [&] { ++changes; });
  watched = {&a};
  a.start();
  settle();
  ASSERT_EQ(a.screen(), SessionScreen::Open);
  EXPECT_FALSE(a.storeFailed());
  // The database goes away under the session: every later write fails.
  testing::runTask(io, a.repository()->store().close());
  const int before = changes;
  a.repository()->createNote({{field::title, "lost"}});
  testing::runTask(io, a.repository()->flushWrites());
  EXPECT_TRUE(a.storeFailed());
  // The first failed flush sets storeFailed and fires the change callback once. The second failure
  // below does not fire it again.
  EXPECT_EQ(changes, before + 1);
  a.repository()->createNote({{field::title, "lost too"}});
  testing::runTask(io, a.repository()->flushWrites());
  EXPECT_EQ(changes, before + 1);  // raised once
  EXPECT_EQ(a.screen(), SessionScreen::Open);
  // The screen stays Open, and the snapshot keeps both notes in memory.
  EXPECT_EQ(a.repository()->getSnapshot()->notes.size(), 2u);  // memory keeps the edits
}

TEST_F(SessionGateTest, UnopenableDatabaseShowsTheErrorScreen) {
  // The data folder is a plain file: the database cannot be created.
  const auto blocked = dir.path() / "blocked";
  { std::ofstream(blocked) << "x"; }
  // The cache's folder is a plain file, so creating the database fails.
  StoreCache badStores(io.get_executor(), blocked);
  FlushCoordinator flush;
  AuthGate a(SessionDeps{scheduler, badStores, flush}, &locks, AuthGate::Mode::LocalOnly, [] {});
  watched = {&a};
  a.start();
  settle();
  EXPECT_EQ(a.screen(), SessionScreen::Error);
  EXPECT_EQ(a.errorMessage(),
            "Datu mapi nevar atvērt vai tajā nevar rakstīt. Pārbaudi mapes atļaujas un mēģini "
            "vēlreiz.");
  EXPECT_FALSE(a.repository());
  // A failed open leaves no entry in the cache.
  EXPECT_FALSE(badStores.contains("local"));  // a later retry opens afresh
}

TEST_F(SessionGateTest, BackendModeLocksPerUserAndSignsOutToTheSignInScreen) {
  FlushCoordinator flush;
  AuthGate a(deps(flush), &locks, AuthGate::Mode::Backend, [] {});
  watched = {&a};
  a.start();
  // In Backend mode the gate stays Loading until setUser supplies a user.
  EXPECT_EQ(a.screen(), SessionScreen::Loading);  // session not restored yet
  a.setUser(SessionUser{"u1", "a@example.com"});
  settle();
  EXPECT_EQ(a.screen(), SessionScreen::Open);
  // The lock name carries the user id, so each user has a separate lock.
  EXPECT_TRUE(locks.holderOf("quillmark-tab-u1"));
  EXPECT_FALSE(locks.holderOf("quillmark-tab-local"));

  a.setUser(SessionUser{"u2", "b@example.com"});
  // Switching user swaps locks synchronously: u1's lock is released and u2's is taken before
  // settle.
  EXPECT_FALSE(locks.holderOf("quillmark-tab-u1"));
  EXPECT_TRUE(locks.holderOf("quillmark-tab-u2"));
  settle();
  EXPECT_EQ(a.screen(), SessionScreen::Open);
  EXPECT_TRUE(stores.contains("u1"));  // the first user's database stays on the device
  EXPECT_TRUE(stores.contains("u2"));

  // A null user shows SignIn and releases the current user's lock.
  a.setUser(std::nullopt);
  EXPECT_EQ(a.screen(), SessionScreen::SignIn);
  EXPECT_FALSE(locks.holderOf("quillmark-tab-u2"));
}

TEST(JsonFileStorage, KeepsValuesAcrossInstancesAndSurvivesAGarbledFile) {
  TempDir dir;
  const auto file = dir.path() / "dev" / "storage.json";
  {
    JsonFileStorage s(file);
    // With no file present yet, get finds nothing; set creates the dev folder's file.
    EXPECT_FALSE(s.get("note-sort"));
    ASSERT_TRUE(s.set("note-sort", "title_asc"));
    ASSERT_TRUE(s.set("theme", "dark"));
    ASSERT_TRUE(s.remove("theme"));
  }
  {
    JsonFileStorage s(file);
    EXPECT_EQ(s.get("note-sort"), "title_asc");
    EXPECT_FALSE(s.get("theme"));
  }
  { std::ofstream(file, std::ios::trunc) << "{not json"; }
  JsonFileStorage s(file);
  EXPECT_FALSE(s.get("note-sort"));
  ASSERT_TRUE(s.set("a", "1"));
  EXPECT_EQ(JsonFileStorage(file).get("a"), "1");
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

// Opening fails in ways a user can act on: a read-only database gives the error screen with a
// plain reason. Root writes through file permissions, so the check runs as "nobody" then.
TEST_F(SessionGateTest, AReadOnlyDatabaseIsExplainedInPlainWords) {
  {
    // The first cache creates the database file, then goes out of scope before the permissions
    // change.
    StoreCache first(io.get_executor(), dir.path());
    ASSERT_TRUE(first.localStoreFor("local"));
  }
  const auto file = dir.path() / "quillmark-local.sqlite";
  namespace fs = std::filesystem;
  // The folder is made fully open while the file becomes read-only for everyone, so the database
  // file itself is what refuses writes.
  fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
                  fs::perm_options::replace);
  // The gate runs in a child process, so dropping privileges there leaves the test process
  // unchanged.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Root ignores permission bits, so the child switches ids first. The group is changed before
    // the user, because after setuid the process can no longer change its group. Exit code 3 marks
    // a failed switch.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    asio::io_context childIo;
    VirtualScheduler childScheduler(childIo);
    StoreCache childStores(childIo.get_executor(), dir.path());
    FlushCoordinator flush;
    LockService childLocks;
    AuthGate a(SessionDeps{childScheduler, childStores, flush}, &childLocks,
               AuthGate::Mode::LocalOnly, [] {});
    a.start();
    // There is no settle in the child. It runs one handler at a time, up to 1000, until the gate
    // leaves Loading.
    for (int i = 0; i < 1000 && a.screen() == SessionScreen::Loading; ++i) {
      childIo.restart();
      childIo.run_one();
    }
    const bool ok =
        a.screen() == SessionScreen::Error &&
        a.errorMessage() ==
            "Piezīmju datubāze ir tikai lasāma. Atļauj rakstīt datu mapē un mēģini vēlreiz.";
    // _exit ends the child without running atexit handlers or flushing shared stdio. The parent
    // then requires a normal exit with status 0.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qm
