/*
 * Makes PKCE values with OpenSSL. The verifier is 56 random bytes written as hex; the challenge is
 * the SHA-256 of the verifier in unpadded base64url.
 */
#include "sync/pkce.h"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace qm::sync {

std::string makeCodeVerifier() {
  unsigned char bytes[56];
  // Throws when OpenSSL cannot supply random bytes, so no verifier is built from unfilled memory.
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::string codeChallenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (unsigned char b : digest) {
    bits = (bits << 8) | b;
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += alphabet[(bits >> count) & 63];
    }
  }
  // 32 digest bytes are 256 bits: 42 full 6-bit groups plus 4 leftover bits, padded with two zero
  // bits into a 43rd character, and no '=' is added.
  if (count > 0) out += alphabet[(bits << (6 - count)) & 63];
  return out;
}

}  // namespace qm::sync
