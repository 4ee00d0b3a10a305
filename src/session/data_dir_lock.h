#pragma once
// One process per data folder: two servers on one folder would each keep their own copy of the
// records in memory, and the later whole-record write would silently undo the other's edit. An
// advisory lock on a file in the folder, held for the life of the process (the kernel drops it
// when the process dies, also on kill -9).
#include <filesystem>
#include <memory>

#include "core/result.h"

namespace qm {

class DataDirLock {
 public:
  static constexpr const char* FILE_NAME = "quillmark.lock";
  // Creates the folder when needed; fails when another process holds the lock.
  static Result<std::unique_ptr<DataDirLock>> acquire(const std::filesystem::path& dir);
  ~DataDirLock();
  DataDirLock(const DataDirLock&) = delete;
  DataDirLock& operator=(const DataDirLock&) = delete;

 private:
  explicit DataDirLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace qm
