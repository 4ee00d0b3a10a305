// The gate's user with a backend: restored at start (with the backend down too), then driven
// by the client's session events.
#include "session/backend_auth.h"

#include <gtest/gtest.h>

#include "backend/database.h"
#include "core/flush.h"
#include "crypto_util.h"
#include "session/lock_service.h"
#include "session/store_cache.h"
#include "support/core_fixture.h"
#include "sync/client/live_backend.h"
#include "sync/net_test_support.h"
#include "sync/session_restore.h"

namespace qm {
namespace {

using qm::testing::await;
using qm::testing::LiveBackend;
using qm::testing::runUntil;

// Every case runs against one live backend shared by the suite. Autoconfirm is on there, so a
// sign-up returns a session at once, with no mailed link.
class BackendAuthTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend = new LiveBackend([](backend::BackendConfig& c) { c.autoconfirm = true; });
  }
  static void TearDownTestSuite() {
    delete backend;
    backend = nullptr;
  }
  // Restarted before every case, because the first case stops it and every other case needs it
  // answering.
  void SetUp() override { backend->restart(); }

  sync::BackendSettings settings() const { return {backend->url(), backend->anonKey(), ""}; }

  // Signs a new account in and leaves its session in `storage`; returns the user id.
  std::string storedAccount(MemoryStorage& storage) {
    // This client lives only inside this function. The session outlives it in `storage`, where a
    // later client of the case finds it.
    sync::BackendClient c(scheduler, &storage, settings());
    std::string email = "g" + backend::randomHex(6) + "@example.test";
    auto up = await(io, c.signUp(email, "Parole-123-ok", ""));
    EXPECT_TRUE(up && up->ok() && up->value().has_value()) << (up ? up->message() : "");
    // Yields an empty id if the sign-up left no session; the expectation above has then already
    // failed.
    return c.currentSession() ? c.currentSession()->user.id : "";
  }

  asio::io_context io;
  LoopScheduler scheduler{io};
  testing::TempDir dir;
  // Declared after `dir` because its constructor reads dir.path(). Placing it before `dir` would
  // read a path that is not built yet.
  StoreCache stores{io.get_executor(), dir.path()};
  LockService locks;
  FlushCoordinator flush;
  static inline LiveBackend* backend = nullptr;
};

TEST_F(BackendAuthTest, StartsSignedInFromTheStoredSessionWhenTheBackendIsDown) {
  MemoryStorage storage;
  std::string user = storedAccount(storage);
  // Stopped before the client of the case is made, so the restore at start cannot reach the
  // service and has to fall back on the stored session.
  backend->stop();

  sync::BackendClient client(scheduler, &storage, settings());
  AuthGate gate(SessionDeps{scheduler, stores, flush}, &locks, AuthGate::Mode::Backend, [] {});
  BackendAuth auth(gate, client, scheduler);
  gate.start();
  auth.start();
  // Right after both start, the gate shows Loading until the restore gives an answer.
  EXPECT_EQ(gate.screen(), SessionScreen::Loading);
  // Allows up to three seconds of real time for the restore to give up on the unreachable backend
  // and use the stored session.
  ASSERT_TRUE(runUntil(
      io, [&] { return gate.user().has_value(); }, std::chrono::seconds(3)));
  EXPECT_EQ(gate.user()->id, user);
  // The user's notes open (offline) before anything else happens.
  ASSERT_TRUE(runUntil(io, [&] { return gate.screen() == SessionScreen::Open; }));

  // Signing out (the backend still down) ends the session on this device: sign-in screens.
  auto out = await(io, sync::signOutBackend(client));
  // The sign-out succeeds even with the backend down. The gate has already lost its user when the
  // await returns, without running the loop further.
  ASSERT_TRUE(out && out->ok());
  EXPECT_FALSE(gate.user().has_value());
  EXPECT_EQ(gate.screen(), SessionScreen::SignIn);
}

// The account is made by a client over other storage, so this device's storage holds no session
// and the gate must show the sign-in screen.
TEST_F(BackendAuthTest, NoStoredSessionMeansSignInThenEventsSignTheUserIn) {
  MemoryStorage storage, other;
  std::string email = "h" + backend::randomHex(6) + "@example.test";
  {
    sync::BackendClient c(scheduler, &other, settings());
    auto up = await(io, c.signUp(email, "Parole-123-ok", ""));
    ASSERT_TRUE(up && up->ok());
  }
  sync::BackendClient client(scheduler, &storage, settings());
  AuthGate gate(SessionDeps{scheduler, stores, flush}, &locks, AuthGate::Mode::Backend, [] {});
  BackendAuth auth(gate, client, scheduler);
  gate.start();
  auth.start();
  ASSERT_TRUE(runUntil(io, [&] { return gate.screen() == SessionScreen::SignIn; }));
  // The sign-in goes through the client only. BackendAuth hears the session event and sets the
  // gate's user before this await returns, as the check right after it shows.
  auto in = await(io, client.signInWithPassword(email, "Parole-123-ok"));
  ASSERT_TRUE(in && in->ok());
  ASSERT_TRUE(gate.user().has_value());
  EXPECT_EQ(gate.user()->email, email);
  ASSERT_TRUE(runUntil(io, [&] { return gate.screen() == SessionScreen::Open; }));
}

}  // namespace
}  // namespace qm
