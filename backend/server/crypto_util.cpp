/*
 * Wraps OpenSSL for random bytes, hex, SHA-256 and HMAC. It also provides its own base64 and
 * base64url coding, a comparison whose timing does not depend on where inputs differ, and random
 * UUIDs. Digest functions return raw bytes, and the Hex variants pass them through hexEncode.
 */
#include "crypto_util.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace qm::backend {

std::string randomBytes(size_t n) {
  std::string out(n, '\0');
  // No fallback exists: if the random source fails, callers get an exception rather than weak
  // bytes.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("no secure random source");
  return out;
}

std::string hexEncode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    // High nibble first, so the byte 0xA7 becomes "a7".
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string randomHex(size_t bytes) {
  return hexEncode(randomBytes(bytes));
}

std::string sha256(std::string_view data) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
  return std::string(reinterpret_cast<char*>(md), sizeof md);
}

std::string sha256Hex(std::string_view data) {
  return hexEncode(sha256(data));
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), md, &len);
  // len is set by HMAC, 32 for SHA-256.
  return std::string(reinterpret_cast<char*>(md), len);
}

std::string base64UrlEncode(std::string_view bytes) {
  static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  // Each full group of 3 bytes becomes 4 characters; the tail is handled below without '='
  // padding.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
    out += table[v & 63];
  }
  // One leftover byte gives 2 characters. For "M" (0x4D), v is 0x4D0000, giving indexes 19 and 16,
  // so the output is "TQ".
  if (i + 1 == bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
  } else if (i + 2 == bytes.size()) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                 (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += table[(v >> 18) & 63];
    out += table[(v >> 12) & 63];
    out += table[(v >> 6) & 63];
  }
  return out;
}

namespace {
int decodeChar(char c, bool url) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

std::optional<std::string> decode(std::string_view text, bool url) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = decodeChar(c, url);
    if (v < 0) return std::nullopt;
    // Every character adds 6 bits, and a byte is emitted once 8 are held. The old high bits in
    // buffer shift out and are never read again.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  // Six or more leftover bits mean one dangling character (length mod 4 == 1), which cannot form a
  // byte. For example, "TQ" leaves 4 bits and decodes to "M", but "T" alone leaves 6 and is
  // rejected.
  if (bits >= 6) return std::nullopt;
  return out;
}
}  // namespace

std::optional<std::string> base64UrlDecode(std::string_view text) {
  return decode(text, true);
}
std::optional<std::string> base64Decode(std::string_view text) {
  return decode(text, false);
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  // Only the length is compared up front; after that, CRYPTO_memcmp's timing does not reveal the
  // first differing byte.
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string randomUuid() {
  std::string b = randomBytes(16);
  // Sets the high nibble of byte 6 to 4 (version 4) and the top two bits of byte 8 to 10 (the
  // variant). Then 32 hex digits are split 8-4-4-4-12.
  b[6] = static_cast<char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3F) | 0x80);
  std::string hex = hexEncode(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20);
}

}  // namespace qm::backend
