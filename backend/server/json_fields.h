#pragma once
// Reading fields of JSON from outside without trusting their types: a field of another type
// than expected reads as absent instead of throwing.
#include <nlohmann/json.hpp>
#include <string>

namespace qm::backend {

// The string at `key` of an object, or `fallback` when j is no object, the key is missing or
// its value is not a string.
inline std::string stringField(const nlohmann::json& j, const char* key,
                               const std::string& fallback = "") {
  if (!j.is_object()) return fallback;
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace qm::backend
