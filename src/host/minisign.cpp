/*
 * Checks minisign signatures with libsodium. A public key text is parsed into its 8-byte key id
 * and 32-byte Ed25519 key. A signature text is verified first over the data and then, through its
 * global signature, over the trusted comment. Both inputs may be given as plain lines or as the
 * whole file in base64, and the line splitter feeds both parsers.
 */
#include "host/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace qm::host {

namespace {

std::string trim(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(b, e - b + 1));
}

// Splits on '\n', drops one trailing '\r' and skips blank lines, so "a\r\n\nb" gives ["a", "b"];
// the <= bound keeps a last line with no newline.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    // Only the line break goes: a trusted comment is signed with its spaces.
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!trim(line).empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> fromBase64(std::string_view text) {
  const std::string in = trim(text);
  // The input's length is always enough room, since base64 decodes to fewer bytes than it has
  // characters.
  std::string out(in.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), in.data(),
                        in.size(), nullptr, &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.substr(0, prefix.size()) == prefix;
}

bool sodiumReady() {
  // sodium_init runs once, on first use; later calls reuse its result.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

}  // namespace

Result<MinisignKey> parseMinisignKey(std::string_view text) {
  if (!sodiumReady()) return Error{"libsodium cannot start"};
  std::vector<std::string> ls = lines(text);
  // One string: the key line itself, or the whole key file in base64.
  if (ls.size() == 1) {
    auto decoded = fromBase64(ls[0]);
    if (!decoded) return Error{"the public key is not base64"};
    // A 42-byte result means the single line was the key line itself, which is decoded again
    // below; any other size is taken as the whole key file and split into lines.
    if (decoded->size() != 42) ls = lines(*decoded);
  }
  if (ls.empty() || ls.size() > 2 || (ls.size() == 2 && !startsWith(ls[0], "untrusted comment:"))) {
    return Error{"the public key is malformed"};
  }
  const std::string keyLine = ls.back();
  auto raw = fromBase64(keyLine);
  // 42 bytes: 2 for the algorithm, 8 for the key id and 32 for the public key, at the offsets
  // copied below.
  if (!raw || raw->size() != 42) return Error{"the public key is malformed"};
  if (raw->substr(0, 2) != "Ed") return Error{"the public key's algorithm is not Ed25519"};
  MinisignKey key;
  std::memcpy(key.keyId.data(), raw->data() + 2, 8);
  std::memcpy(key.publicKey.data(), raw->data() + 10, 32);
  return key;
}

Status verifyMinisign(std::string_view data, std::string_view signature, const MinisignKey& key) {
  if (!sodiumReady()) return Status::failure("libsodium cannot start");
  std::vector<std::string> ls = lines(signature);
  if (ls.size() == 1) {  // the signature file in base64
    auto decoded = fromBase64(ls[0]);
    if (!decoded) return Status::failure("the signature is not readable");
    ls = lines(*decoded);
  }
  if (ls.size() != 4 || !startsWith(ls[0], "untrusted comment:") ||
      !startsWith(ls[2], "trusted comment: ")) {
    return Status::failure("the signature is malformed");
  }
  auto sig = fromBase64(ls[1]);
  auto global = fromBase64(ls[3]);
  // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature; the global signature
  // is a bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) {
    return Status::failure("the signature is malformed");
  }
  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") {
    return Status::failure("unsupported signature algorithm");
  }
  if (std::memcmp(sig->data() + 2, key.keyId.data(), 8) != 0) {
    return Status::failure("the signature was made with another key");
  }
  const auto* sigBytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int bad;
  // "ED" signs a 64-byte BLAKE2b hash of the data, the size crypto_generichash_BYTES_MAX gives;
  // "Ed" signs the data itself.
  if (algorithm == "ED") {
    unsigned char hash[crypto_generichash_BYTES_MAX];
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    bad = crypto_sign_verify_detached(sigBytes, hash, sizeof hash, key.publicKey.data());
  } else {
    bad = crypto_sign_verify_detached(sigBytes, reinterpret_cast<const unsigned char*>(data.data()),
                                      data.size(), key.publicKey.data());
  }
  if (bad) return Status::failure("the signature does not match the file");
  // The trusted comment is covered by the global signature over (signature ‖ comment).
  std::string signedComment(sig->data() + 10, 64);
  // The comment is taken after its "trusted comment: " prefix, with its spaces kept, and appended
  // to the 64 signature bytes.
  signedComment += ls[2].substr(std::string_view("trusted comment: ").size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signedComment.data()),
                                  signedComment.size(), key.publicKey.data()) != 0) {
    return Status::failure("the signature's trusted comment was changed");
  }
  return Status();
}

}  // namespace qm::host
