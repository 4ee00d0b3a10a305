#pragma once
// Key-value storage kept as one JSON object in a file. Every change rewrites the file through a
// temporary file, a flush to disk and a rename, so a crash leaves either the old or the new
// contents. With a background writer the file is written off the calling thread (reads are
// served from memory meanwhile); without one each change is on disk when it returns.
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>

#include "core/file_writer.h"
#include "core/key_value_storage.h"

namespace qm {

// What one storage may hold, as a browser bounds a page's local storage.
struct StorageLimits {
  std::size_t maxKeys = 512;
  std::size_t maxBytes = 8 << 20;  // keys and values together
};

class JsonFileStorage final : public KeyValueStorage {
 public:
  // An unreadable or malformed file starts empty (logged); the next write replaces it.
  explicit JsonFileStorage(std::filesystem::path file, BackgroundFileWriter* writer = nullptr,
                           StorageLimits limits = {});

  std::optional<std::string> get(std::string_view key) const override;
  // Refused when it would take the storage past its limits.
  Status set(std::string_view key, std::string value) override;
  Status remove(std::string_view key) override;

 private:
  using Values = std::map<std::string, std::shared_ptr<const std::string>, std::less<>>;
  Status save() const;

  std::filesystem::path file_;
  BackgroundFileWriter* writer_;
  StorageLimits limits_;
  Values values_;
  std::size_t bytes_ = 0;
};

}  // namespace qm
