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
    // Notebooks are read first: the first read of the load is the long one.
    for (int i = 0; i < 20000; ++i) (*repo)->createNotebook("Grāmata " + std::to_string(i));
    batch.commit();
    testing::runTask(io, (*repo)->flushWrites());
  }
  for (int round = 0; round < 10; ++round) {
    auto io = std::make_unique<asio::io_context>();
    VirtualScheduler scheduler(*io);
    auto stores = std::make_unique<StoreCache>(io->get_executor(), dir.path());
    LockService locks;
    FlushCoordinator flush;
    auto gate = std::make_unique<AuthGate>(SessionDeps{scheduler, *stores, flush}, &locks,
                                           AuthGate::Mode::Backend, [] {});
    gate->start();
    gate->setUser(SessionUser{"user-1", "a@example.test"});
    // Until the database is open: its load has just gone to the store thread.
    while (!stores->contains("user-1")) {
      io->restart();
      io->run_one();
    }
    std::weak_ptr<LocalStore> store = *stores->localStoreFor("user-1");
    gate.reset();
    stores.reset();
    // The io_context goes last, as in the server: whatever the store thread was given must be
    // done by now, and what was waiting for it goes with the io_context. A store thread still
    // at work would post its answer to an io_context that no longer exists.
    io.reset();
    EXPECT_TRUE(store.expired()) << "round " << round;
  }
}

}  // namespace
}  // namespace qm
