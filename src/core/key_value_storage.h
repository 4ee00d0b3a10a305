#pragma once
// A device's per-origin key-value storage (preferences, the backend client's stored
// session). Values are text; a missing key reads as nullopt.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qm {

class KeyValueStorage {
 public:
  virtual ~KeyValueStorage() = default;
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  virtual Status set(std::string_view key, std::string value) = 0;
  virtual Status remove(std::string_view key) = 0;
};

// Storage that lives as long as the object (tests, and pages without a device).
class MemoryStorage final : public KeyValueStorage {
 public:
  std::optional<std::string> get(std::string_view key) const override {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  Status set(std::string_view key, std::string value) override {
    values_.insert_or_assign(std::string(key), std::move(value));
    return {};
  }
  Status remove(std::string_view key) override {
    auto it = values_.find(key);
    if (it != values_.end()) values_.erase(it);
    return {};
  }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace qm
