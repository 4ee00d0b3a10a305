#pragma once
// Small cryptographic helpers on OpenSSL: random tokens, digests, base64url.
#include <optional>
#include <string>
#include <string_view>

namespace qm::backend {

std::string randomBytes(size_t n);
std::string randomHex(size_t bytes);
std::string hexEncode(std::string_view bytes);
std::string sha256(std::string_view data);     // raw 32 bytes
std::string sha256Hex(std::string_view data);  // lower-case hex
std::string hmacSha256(std::string_view key, std::string_view data);
std::string base64UrlEncode(std::string_view bytes);  // no padding
std::optional<std::string> base64UrlDecode(std::string_view text);
std::optional<std::string> base64Decode(std::string_view text);
bool constantTimeEqual(std::string_view a, std::string_view b);
// A random version-4 UUID in canonical lower-case form.
std::string randomUuid();

}  // namespace qm::backend
