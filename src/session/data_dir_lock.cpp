/*
 * Takes an exclusive, non-blocking flock on the lock file inside the data folder and hands back an
 * owner that keeps the descriptor open; closing it in the destructor gives up the lock.
 */
#include "session/data_dir_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qm {

Result<std::unique_ptr<DataDirLock>> DataDirLock::acquire(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return Error{"cannot create the data folder " + dir.string() + ": " + ec.message()};
  const std::filesystem::path file = dir / FILE_NAME;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return Error{"cannot open " + file.string() + ": " + std::strerror(errno)};
  // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK rather than wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close(), which may overwrite errno.
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK)
      return Error{"another Quillmark process is already using the data folder " + dir.string()};
    return Error{"cannot lock " + file.string() + ": " + std::strerror(err)};
  }
  return std::unique_ptr<DataDirLock>(new DataDirLock(fd));
}

DataDirLock::~DataDirLock() {
  ::close(fd_);  // releases the lock
}

}  // namespace qm
