/*
 * Keeps attachment bytes in one unnamed temporary file instead of memory while notes are imported.
 * append writes each block at the current end and returns its offset; read gets a block back by
 * offset and size. The descriptor is closed when the last shared owner goes.
 */
#include "interchange/attachment_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qm {
namespace {

// Reads errno, so it has to be called right after the failing system call.
std::string systemError(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

Result<std::shared_ptr<AttachmentSpool>> AttachmentSpool::create() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // O_TMPFILE: the file has no name at all, so nothing is left behind after a crash.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // When an unnamed file cannot be made, a named one is created and unlinked at once, so it too
  // has no name left.
  if (fd < 0) {
    std::string path = (dir / "quillmark-import-XXXXXX").string();
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return Error{systemError("temporary import file")};
    ::unlink(path.c_str());
  }
  return std::shared_ptr<AttachmentSpool>(new AttachmentSpool(fd));
}

AttachmentSpool::~AttachmentSpool() {
  ::close(fd_);
}

// Blocks follow each other: appending 10 bytes to an empty spool returns 0, and 5 more then return
// 10. Short writes go on where they stopped, and an interrupted call is retried.
Result<std::int64_t> AttachmentSpool::append(std::string_view bytes) {
  const std::int64_t start = end_;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(start + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{systemError("temporary import file")};
    }
    done += static_cast<std::size_t>(n);
  }
  // The end moves only after every byte is written; a failed append leaves it unchanged.
  end_ = start + static_cast<std::int64_t>(bytes.size());
  return start;
}

// A range reaching past the end of what was appended is refused before anything is read.
Result<std::string> AttachmentSpool::read(std::int64_t offset, std::int64_t size) const {
  if (offset < 0 || size < 0 || offset + size > end_)
    return Error{"temporary import file: no such bytes"};
  std::string out(static_cast<std::size_t>(size), '\0');
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                              static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error{systemError("temporary import file")};
    }
    // A read returning nothing before the range is filled ends with an error instead of looping
    // forever.
    if (n == 0) return Error{"temporary import file: cut short"};
    done += static_cast<std::size_t>(n);
  }
  return out;
}

}  // namespace qm
