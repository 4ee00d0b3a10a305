// A page that goes away while its user's database is still opening: the gate, the store cache
// and the interface thread are torn down in turn, and no store thread may post to the
// io_context after it is gone.
#include <gtest/gtest.h>

#include "core/flush.h"
#include "core/repository.h"
#include "session/auth_gate.h"
#include "session/store_cache.h"
#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::TempDir;

TEST(SessionTeardown, EndingWhileTheStoreIsStillLoadingLeavesNoStoreWorkBehind) {
  TempDir dir;
  // A library large enough that loading it takes a while on the store thread.
  {
    asio::io_context io;
    VirtualScheduler scheduler(io);
    StoreCache stores(io.get_executor(), dir.path());
    auto repo = testing::runTask(io, stores.repositoryFor("user-1", scheduler));
    ASSERT_TRUE(repo) << repo.message();
    auto batch = (*repo)->batch();
    for (int i = 0; i < 3000; ++i) {
      (*repo)->createNote({{field::title, "Piezīme " + std::to_string(i)},
                           {field::content, "<p>" + std::string(400, 'a') + "</p>"}});
    }
    batch.commit();
    testing::runTask(io, (*repo)->flushWrites());
  }
  // Each round stops at another point of the open: before the load starts, during it, after.
  for (int round = 0; round < 40; ++round) {
    asio::io_context io;
    VirtualScheduler scheduler(io);
    auto stores = std::make_unique<StoreCache>(io.get_executor(), dir.path());
    LockService locks;
    FlushCoordinator flush;
    auto gate = std::make_unique<AuthGate>(SessionDeps{scheduler, *stores, flush}, &locks,
                                           AuthGate::Mode::Backend, [] {});
    gate->start();
    gate->setUser(SessionUser{"user-1", "a@example.test"});
    for (int step = 0; step < round % 8; ++step) {
      io.restart();
      io.run_one_for(std::chrono::milliseconds(round % 3));
    }
    gate.reset();
    stores.reset();
    // The io_context goes last, as in the server and the tests: whatever the store thread still
    // had to do must be done by now.
  }
}

}  // namespace
}  // namespace qm
