#pragma once
// minisign signatures (Ed25519 with libsodium): the check an update must pass before it is
// installed. Both algorithms minisign writes are accepted: "ED" (the signature covers the
// BLAKE2b-512 hash of the file, minisign's default) and "Ed" (the file itself, `minisign -l`).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qm::host {

struct MinisignKey {
  std::array<unsigned char, 8> keyId{};
  std::array<unsigned char, 32> publicKey{};
};

// A public key from its configured form: the two-line key file text (comment line, key line),
// that text encoded in base64 as one string, or the bare base64 key line.
Result<MinisignKey> parseMinisignKey(std::string_view text);

// Verifies `data` against a signature file's text (or that text in base64, as update manifests
// carry it) with `key`. Fails for a malformed signature, an unknown algorithm, another key's id,
// a signature that does not match, or a trusted comment that was changed.
Status verifyMinisign(std::string_view data, std::string_view signature, const MinisignKey& key);

}  // namespace qm::host
