#pragma once
// Proof keys for code exchange (RFC 7636), in the forms the Auth service expects.
#include <string>
#include <string_view>

namespace qm::sync {

// 112 lower-case hexadecimal characters from the system's random source.
std::string makeCodeVerifier();
// base64url (no padding) of SHA-256 of the verifier: 43 characters; method "s256".
std::string codeChallenge(std::string_view verifier);

}  // namespace qm::sync
