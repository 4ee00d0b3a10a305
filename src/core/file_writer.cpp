/*
 * Writes small files durably and runs such writes on one background thread. writeFileDurably fills
 * a sibling ".tmp" file, flushes it, renames it over the target and flushes the folder.
 * BackgroundFileWriter keeps a queue of paths in the order they were first handed over and a map
 * from each path to its latest contents maker, both under one mutex. Its thread takes one entry at
 * a time and writes it with the lock released.
 */
#include "core/file_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/log.h"

namespace qm {

namespace {

std::string lastError() {
  return std::strerror(errno);
}

// fsync of an open descriptor, retried when a signal interrupts it.
bool syncDescriptor(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

Status writeFileDurably(const std::filesystem::path& file, std::string_view contents) {
  std::error_code ec;
  const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
  // A failure here is not reported; the open below then fails and names the temporary file.
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path temp = file.string() + ".tmp";
  // O_TRUNC clears a temporary left by an earlier failed attempt.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Status::failure("cannot write " + temp.string() + ": " + lastError());
  std::size_t off = 0;
  while (off < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + off, contents.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    off += static_cast<std::size_t>(n);
  }
  const bool written = off == contents.size() && syncDescriptor(fd);
  // The reason is taken before close, which may change errno.
  const std::string why = written ? std::string() : lastError();
  ::close(fd);
  if (!written) {
    std::filesystem::remove(temp, ec);
    return Status::failure("cannot write " + temp.string() + ": " + why);
  }
  // The rename replaces the target in one step, so a reader sees the old or the new contents,
  // never a partial file.
  std::filesystem::rename(temp, file, ec);
  if (ec) return Status::failure("cannot replace " + file.string() + ": " + ec.message());
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return Status::failure("cannot open " + folder.string() + ": " + lastError());
  const bool synced = syncDescriptor(dir);
  const std::string dirWhy = synced ? std::string() : lastError();
  ::close(dir);
  if (!synced) return Status::failure("cannot flush " + folder.string() + ": " + dirWhy);
  return {};
}

// thread_ is declared last, so every other member exists before run starts.
BackgroundFileWriter::BackgroundFileWriter() : thread_([this] { run(); }) {}

BackgroundFileWriter::~BackgroundFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void BackgroundFileWriter::write(std::filesystem::path file, Contents contents) {
  {
    std::lock_guard lock(mutex_);
    // A file already pending gets its new contents but keeps its place in order_.
    auto [it, added] = pending_.insert_or_assign(file, std::move(contents));
    if (added) order_.push_back(std::move(file));
  }
  changed_.notify_all();
}

void BackgroundFileWriter::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return pending_.empty() && !busy_; });
}

void BackgroundFileWriter::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [this] { return stopping_ || !order_.empty(); });
    // When stopping, the loop still drains order_ first; this is how the destructor writes
    // everything pending.
    if (order_.empty()) return;  // stopping, nothing left
    std::filesystem::path file = std::move(order_.front());
    order_.pop_front();
    auto it = pending_.find(file);
    Contents contents = std::move(it->second);
    pending_.erase(it);
    busy_ = true;
    // Unlocked so write() and flush() callers are not blocked while the file is written.
    lock.unlock();
    const Status s = writeFileDurably(file, contents());
    if (!s) logLine("storage", s.message());
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

}  // namespace qm
