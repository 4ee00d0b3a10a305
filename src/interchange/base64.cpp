/*
 * Decodes a whole Base64 text in one pass with a 256-entry lookup table built at compile time,
 * after removing white space and at most two closing "=" signs.
 */
#include "interchange/base64.h"

#include <array>
#include <cstdint>

namespace qm {
namespace {

constexpr std::array<std::int8_t, 256> makeTable() {
  std::array<std::int8_t, 256> t{};
  // Every byte outside the alphabet maps to -1, which makes the decoding loop reject it.
  for (auto& v : t) v = -1;
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(alphabet[i])] = std::int8_t(i);
  return t;
}
constexpr auto kTable = makeTable();

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

}  // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string clean;
  clean.reserve(text.size());
  for (char c : text) {
    if (!isSpace(c)) clean += c;
  }
  // Padding may only close the text, and only as far as a full group needs.
  if (clean.size() % 4 == 0 && !clean.empty() && clean.back() == '=') {
    clean.pop_back();
    if (!clean.empty() && clean.back() == '=') clean.pop_back();
  }
  // A length of 4n+1 leaves 6 bits at the end, which is less than one byte.
  if (clean.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(clean.size() / 4 * 3 + 2);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : clean) {
    const int v = kTable[static_cast<unsigned char>(c)];
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | std::uint32_t(v);
    bits += 6;
    // Each symbol adds 6 bits, and a byte is emitted once 8 are gathered. For example, two symbols
    // give 12 bits: one byte is written and the 4 bits left over are dropped.
    if (bits >= 8) {
      bits -= 8;
      out += char((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace qm
