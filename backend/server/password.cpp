/*
 * Hashes and checks passwords with libsodium's argon2id string form.
 */
#include "password.h"

#include <sodium.h>

namespace qm::backend {

namespace {
bool ready() {
  // Initialised once, in a thread-safe way. A failure is remembered, so every later call refuses.
  static const bool ok = sodium_init() >= 0;
  return ok;
}
}  // namespace

std::optional<std::string> hashPassword(const std::string& password) {
  if (!ready()) return std::nullopt;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str_alg(out, password.data(), password.size(),
                            crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                            crypto_pwhash_ALG_ARGON2ID13) != 0)
    return std::nullopt;
  return std::string(out);
}

bool verifyPassword(const std::string& hash, const std::string& password) {
  // A stored hash plus its terminator must fit in crypto_pwhash_STRBYTES. Longer or empty strings
  // are refused before verification.
  if (!ready() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) return false;
  return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace qm::backend
