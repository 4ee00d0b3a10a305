#include "session/lock_service.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using Outcome = LockService::Outcome;
using Mode = LockService::Mode;

LockService::Callbacks onLost(std::function<void()> f) {
  LockService::Callbacks c;
  c.onLost = std::move(f);
  return c;
}

TEST(LockService, GrantsRefusesStealsAndReleases) {
  LockService locks;
  const auto a = locks.newHolder();
  const auto b = locks.newHolder();
  int aLost = 0, bLost = 0;

  EXPECT_EQ(locks.request("quillmark-tab-local", a, Mode::IfAvailable, onLost([&] { ++aLost; })),
            Outcome::Granted);
  // Held: refused without waiting, to others and to the holder itself.
  EXPECT_EQ(locks.request("quillmark-tab-local", b, Mode::IfAvailable, {}), Outcome::Refused);
  EXPECT_EQ(locks.request("quillmark-tab-local", a, Mode::IfAvailable, {}), Outcome::Refused);
  // Other names are independent.
  EXPECT_EQ(locks.request("quillmark-tab-other", b, Mode::IfAvailable, {}), Outcome::Granted);

  // A steal moves the lock and tells the loser; by then the new holder already has it.
  EXPECT_EQ(locks.request("quillmark-tab-local", b, Mode::Steal, onLost([&] { ++bLost; })),
            Outcome::Granted);
  EXPECT_EQ(aLost, 1);
  EXPECT_EQ(locks.holderOf("quillmark-tab-local"), b);

  // Only the holder releases.
  locks.release("quillmark-tab-local", a);
  EXPECT_EQ(locks.holderOf("quillmark-tab-local"), b);
  locks.releaseAll(b);  // the page went away
  EXPECT_FALSE(locks.holderOf("quillmark-tab-local"));
  EXPECT_FALSE(locks.holderOf("quillmark-tab-other"));
  EXPECT_EQ(bLost, 0);
  EXPECT_EQ(locks.request("quillmark-tab-local", a, Mode::IfAvailable, {}), Outcome::Granted);
}

TEST(LockService, LoserMayInspectTheServiceDuringTheSteal) {
  LockService locks;
  const auto a = locks.newHolder();
  const auto b = locks.newHolder();
  std::optional<LockService::HolderId> seen;
  locks.request("x", a, Mode::IfAvailable, onLost([&] { seen = locks.holderOf("x"); }));
  locks.request("x", b, Mode::Steal, {});
  EXPECT_EQ(seen, b);
}

// A holder that saves before it goes keeps the lock until it hands over; the stealer hears of
// the grant then. A holder that goes away meanwhile hands over by leaving.
TEST(LockService, StealWaitsForTheHoldersHandOver) {
  for (const bool leaves : {false, true}) {
    LockService locks;
    const auto a = locks.newHolder();
    const auto b = locks.newHolder();
    std::function<void()> handOver;
    int aLost = 0, bGranted = 0;
    LockService::Callbacks ac;
    ac.onLost = [&] { ++aLost; };
    ac.onHandOver = [&](std::function<void()> h) { handOver = std::move(h); };
    ASSERT_EQ(locks.request("x", a, Mode::IfAvailable, ac), Outcome::Granted);
    LockService::Callbacks bc;
    bc.onGranted = [&] { ++bGranted; };
    ASSERT_EQ(locks.request("x", b, Mode::Steal, bc), Outcome::Pending);
    ASSERT_TRUE(handOver);
    EXPECT_EQ(locks.holderOf("x"), a);  // a still saves under its own lock
    EXPECT_EQ(bGranted, 0);
    if (leaves) {
      locks.releaseAll(a);
      EXPECT_EQ(aLost, 0);
    } else {
      handOver();
      EXPECT_EQ(aLost, 1);
    }
    EXPECT_EQ(locks.holderOf("x"), b);
    EXPECT_EQ(bGranted, 1);
    handOver();  // late or repeated: nothing more happens
    EXPECT_EQ(bGranted, 1);
    EXPECT_EQ(locks.holderOf("x"), b);
  }
}

TEST(LockService, StealerLeavingBeforeTheHandOverLeavesTheHolderAlone) {
  LockService locks;
  const auto a = locks.newHolder();
  const auto b = locks.newHolder();
  std::function<void()> handOver;
  int aLost = 0;
  LockService::Callbacks ac;
  ac.onLost = [&] { ++aLost; };
  ac.onHandOver = [&](std::function<void()> h) { handOver = std::move(h); };
  locks.request("x", a, Mode::IfAvailable, ac);
  ASSERT_EQ(locks.request("x", b, Mode::Steal, {}), Outcome::Pending);
  locks.releaseAll(b);
  handOver();
  EXPECT_EQ(aLost, 0);
  EXPECT_EQ(locks.holderOf("x"), a);
}

}  // namespace
}  // namespace qm
