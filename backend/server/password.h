#pragma once
// Password hashes for the local Auth service: argon2id through libsodium, in its
// self-describing string form ($argon2id$v=19$m=...).
#include <optional>
#include <string>

namespace qm::backend {

std::optional<std::string> hashPassword(const std::string& password);
bool verifyPassword(const std::string& hash, const std::string& password);

}  // namespace qm::backend
