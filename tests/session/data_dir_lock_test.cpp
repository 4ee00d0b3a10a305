#include "session/data_dir_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/core_fixture.h"

namespace qm {
namespace {

using testing::TempDir;

TEST(DataDirLockTest, OneProcessPerDataFolder) {
  TempDir dir;
  auto first = DataDirLock::acquire(dir.path() / "data");
  ASSERT_TRUE(first) << first.message();
  auto second = DataDirLock::acquire(dir.path() / "data");
  ASSERT_FALSE(second);
  EXPECT_NE(second.message().find("already using"), std::string::npos) << second.message();
  // A child process is refused too; once the holder is gone the folder is free.
  const pid_t child = fork();
  if (child == 0) _exit(DataDirLock::acquire(dir.path() / "data") ? 0 : 1);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 1);
  first.value().reset();
  EXPECT_TRUE(DataDirLock::acquire(dir.path() / "data"));
}

}  // namespace
}  // namespace qm
