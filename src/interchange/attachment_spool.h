#pragma once
// Attachment bytes of an import waiting for the user's confirmation. An export can hold gigabytes
// of resources, so their bytes wait in an unnamed temporary file (gone when the spool is
// destroyed or the process ends) instead of in memory; only their places are kept with the notes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qm {

class AttachmentSpool {
 public:
  static Result<std::shared_ptr<AttachmentSpool>> create();
  ~AttachmentSpool();
  AttachmentSpool(const AttachmentSpool&) = delete;
  AttachmentSpool& operator=(const AttachmentSpool&) = delete;

  // Appends bytes at the end; returns where they start. One writer at a time.
  Result<std::int64_t> append(std::string_view bytes);
  // Reads bytes written before; any thread, any number of readers.
  Result<std::string> read(std::int64_t offset, std::int64_t size) const;
  std::int64_t size() const { return end_; }

 private:
  explicit AttachmentSpool(int fd) : fd_(fd) {}
  int fd_;
  std::int64_t end_ = 0;
};

}  // namespace qm
