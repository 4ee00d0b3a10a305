#include "session/lock_service.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(LockService, GrantsRefusesStealsAndReleases) {
  LockService locks;
  const auto a = locks.newHolder();
  const auto b = locks.newHolder();
  int aLost = 0, bLost = 0;

  EXPECT_TRUE(
      locks.request("quillmark-tab-local", a, LockService::Mode::IfAvailable, [&] { ++aLost; }));
  // Held: refused without waiting, to others and to the holder itself.
  EXPECT_FALSE(locks.request("quillmark-tab-local", b, LockService::Mode::IfAvailable, [&] {}));
  EXPECT_FALSE(locks.request("quillmark-tab-local", a, LockService::Mode::IfAvailable, [&] {}));
  // Other names are independent.
  EXPECT_TRUE(locks.request("quillmark-tab-other", b, LockService::Mode::IfAvailable, [] {}));

  // A steal moves the lock and tells the loser; by then the new holder already has it.
  EXPECT_TRUE(locks.request("quillmark-tab-local", b, LockService::Mode::Steal, [&] { ++bLost; }));
  EXPECT_EQ(aLost, 1);
  EXPECT_EQ(locks.holderOf("quillmark-tab-local"), b);

  // Only the holder releases.
  locks.release("quillmark-tab-local", a);
  EXPECT_EQ(locks.holderOf("quillmark-tab-local"), b);
  locks.releaseAll(b);  // the page went away
  EXPECT_FALSE(locks.holderOf("quillmark-tab-local"));
  EXPECT_FALSE(locks.holderOf("quillmark-tab-other"));
  EXPECT_EQ(bLost, 0);
  EXPECT_TRUE(locks.request("quillmark-tab-local", a, LockService::Mode::IfAvailable, [] {}));
}

TEST(LockService, LoserMayInspectTheServiceDuringTheSteal) {
  LockService locks;
  const auto a = locks.newHolder();
  const auto b = locks.newHolder();
  std::optional<LockService::HolderId> seen;
  locks.request("x", a, LockService::Mode::IfAvailable, [&] { seen = locks.holderOf("x"); });
  locks.request("x", b, LockService::Mode::Steal, [] {});
  EXPECT_EQ(seen, b);
}

}  // namespace
}  // namespace qm
