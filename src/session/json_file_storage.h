#pragma once
// Key-value storage kept as one JSON object in a file. Every change rewrites the file through a
// temporary file and a rename, so a crash leaves either the old or the new contents.
#include <filesystem>
#include <map>

#include "session/key_value_storage.h"

namespace qm {

class JsonFileStorage final : public KeyValueStorage {
 public:
  // An unreadable or malformed file starts empty (logged); the next write replaces it.
  explicit JsonFileStorage(std::filesystem::path file);

  std::optional<std::string> get(std::string_view key) const override;
  Status set(std::string_view key, std::string value) override;
  Status remove(std::string_view key) override;

 private:
  Status save() const;

  std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace qm
