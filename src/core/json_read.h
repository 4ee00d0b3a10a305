#pragma once
// The one way outside JSON is read: its nesting depth is checked on the raw text before a tree
// is built, because building, copying, comparing or printing a tree nested thousands of levels
// deep recurses once per level and overflows the stack. Header-only so that every server links
// it without depending on the rest of the core.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

namespace qm {

// Deep enough for every message and record the system itself writes.
inline constexpr std::size_t JSON_MAX_DEPTH = 64;

// True when no array or object in text is nested deeper than maxDepth. Brackets inside strings
// (escapes included) do not count. Malformed text may pass: the parser refuses it afterwards.
inline bool jsonDepthWithin(std::string_view text, std::size_t maxDepth = JSON_MAX_DEPTH) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxDepth) return false;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

// The parsed value, or nothing when the text is not JSON or is nested deeper than maxDepth.
inline std::optional<nlohmann::json> readJson(std::string_view text,
                                              std::size_t maxDepth = JSON_MAX_DEPTH) {
  if (!jsonDepthWithin(text, maxDepth)) return std::nullopt;
  nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

}  // namespace qm
