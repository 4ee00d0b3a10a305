/*
 * Keeps a key-value map in memory, loaded once from a JSON object file, and rewrites the whole
 * object after each change. bytes_ tracks key plus value sizes, so limits are checked without a
 * scan. Values sit behind shared pointers, so save() captures the map cheaply and renders the text
 * later, on the writer's thread when one is given.
 */
#include "session/json_file_storage.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/json_read.h"

namespace qm {

JsonFileStorage::JsonFileStorage(std::filesystem::path file, BackgroundFileWriter* writer,
                                 StorageLimits limits)
    : file_(std::move(file)), writer_(writer), limits_(limits) {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  const auto parsed = readJson(text.str());
  if (!parsed || !parsed->is_object()) {
    std::cerr << "[storage] unreadable " << file_.string() << ", starting empty\n";
    return;
  }
  for (const auto& [key, value] : parsed->items()) {
    // Non-string members are dropped and not counted; the next save leaves them out of the file.
    if (!value.is_string()) continue;
    auto stored = std::make_shared<const std::string>(value.get<std::string>());
    bytes_ += key.size() + stored->size();
    values_.emplace(key, std::move(stored));
  }
}

std::optional<std::string> JsonFileStorage::get(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return *it->second;
}

Status JsonFileStorage::set(std::string_view key, std::string value) {
  auto it = values_.find(key);
  // Example: with bytes_ at 100 and key "a" holding 10 bytes, replacing it with 4 bytes gives 100
  // - 11 + 1 + 4 = 94.
  const std::size_t old = it == values_.end() ? 0 : key.size() + it->second->size();
  // The key-count limit applies only to new keys; replacing an existing key's value passes even at
  // the limit.
  if (it == values_.end() && values_.size() >= limits_.maxKeys) {
    return Status::failure("storage full: too many keys");
  }
  if (bytes_ - old + key.size() + value.size() > limits_.maxBytes) {
    return Status::failure("storage full: too much data");
  }
  auto stored = std::make_shared<const std::string>(std::move(value));
  bytes_ = bytes_ - old + key.size() + stored->size();
  if (it == values_.end()) {
    values_.emplace(std::string(key), std::move(stored));
  } else {
    it->second = std::move(stored);
  }
  return save();
}

Status JsonFileStorage::remove(std::string_view key) {
  auto it = values_.find(key);
  // Removing an absent key succeeds without writing the file.
  if (it == values_.end()) return {};
  bytes_ -= it->first.size() + it->second->size();
  values_.erase(it);
  return save();
}

Status JsonFileStorage::save() const {
  // The values are shared, not copied: the text is made where the file is written.
  auto render = [values = values_] {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : values) object[key] = *value;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  };
  if (!writer_) return writeFileDurably(file_, render());
  writer_->write(file_, std::move(render));
  return {};
}

}  // namespace qm
