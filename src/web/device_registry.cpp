/*
 * Manages the devices of browser mode: a signing key in the data folder, an in-memory map from id
 * to Device, and a token bucket that limits how fast new devices appear. open must run first,
 * since it loads or creates the key that issue and issued rely on and prunes empty device folders.
 * issue hands out 16 random hex characters followed by 16 hex characters of their HMAC-SHA256.
 * admit returns a known device, or makes one only for an id that issued accepts while the bucket
 * holds a token.
 */
#include "web/device_registry.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <sstream>

#include "web/http_rules.h"

namespace qm {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kRandomHex = 16;  // the first half of an id; the second half signs it

std::string toHex(const unsigned char* bytes, std::size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    // Each byte becomes two lower-case digits, high nibble first: 0x3f gives "3f".
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
  }
  return out;
}

bool isHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

DeviceRegistry::DeviceRegistry(Executor ui, std::filesystem::path dataDir, const Clock& clock,
                               BackgroundFileWriter& writer, NewDeviceLimits limits)
    : ui_(std::move(ui)),
      dataDir_(std::move(dataDir)),
      clock_(clock),
      writer_(writer),
      limits_(limits),
      tokens_(static_cast<double>(limits.burst)),
      refilled_(clock.now()) {}

Status DeviceRegistry::open() {
  const std::filesystem::path keyFile = dataDir_ / "device-key";
  {
    std::ifstream in(keyFile, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string key = text.str();
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    // Trailing line endings are trimmed first. A key file that is missing, the wrong length or not
    // lower-case hex is ignored, and a new key is written below.
    if (key.size() == 2 * kKeyBytes && isHex(key)) key_ = std::move(key);
  }
  if (key_.empty()) {
    unsigned char bytes[kKeyBytes];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return Status::failure("no random source");
    std::string key = toHex(bytes, sizeof bytes);
    Status written = writeFileDurably(keyFile, key + "\n");
    if (!written) return written;
    key_ = std::move(key);
  }

  std::error_code ec;
  std::size_t removed = 0;
  // Only empty folders whose names are valid ids are removed. A folder that cannot be read or
  // removed is left alone.
  for (const auto& entry : std::filesystem::directory_iterator(dataDir_ / "devices", ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code entryEc;
    if (validDeviceId(name) && entry.is_directory(entryEc) &&
        std::filesystem::is_empty(entry.path(), entryEc) &&
        std::filesystem::remove(entry.path(), entryEc)) {
      ++removed;
    }
  }
  if (removed > 0) std::cerr << "[web] removed " << removed << " empty device folders\n";
  return {};
}

Device* DeviceRegistry::add(const std::string& id) {
  auto device = std::make_unique<Device>(id, dataDir_ / "devices" / id, ui_, writer_);
  Device* out = device.get();
  devices_.emplace(id, std::move(device));
  return out;
}

Device* DeviceRegistry::find(std::string_view id) {
  if (!validDeviceId(id)) return nullptr;
  if (auto it = devices_.find(id); it != devices_.end()) return it->second.get();
  std::error_code ec;
  // A device folder on disk is enough to load the device; its id's signature is not checked here.
  if (!std::filesystem::is_directory(dataDir_ / "devices" / std::string(id), ec)) return nullptr;
  return add(std::string(id));
}

std::string DeviceRegistry::signature(std::string_view random) const {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key_.data(), static_cast<int>(key_.size()),
       reinterpret_cast<const unsigned char*>(random.data()), random.size(), mac, &length);
  // Only the first 8 bytes of the MAC are kept, which gives 16 hex characters, so a full id is 32
  // characters and passes validDeviceId.
  return toHex(mac, kRandomHex / 2);
}

std::string DeviceRegistry::issue() {
  unsigned char bytes[kRandomHex / 2];
  // An empty string means no random bytes were available.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  const std::string random = toHex(bytes, sizeof bytes);
  return random + signature(random);
}

bool DeviceRegistry::issued(std::string_view id) const {
  if (key_.empty() || !validDeviceId(id)) return false;
  const std::string expected = signature(id.substr(0, kRandomHex));
  // CRYPTO_memcmp takes the same time however many characters match.
  return CRYPTO_memcmp(expected.data(), id.data() + kRandomHex, expected.size()) == 0;
}

bool DeviceRegistry::takeToken() {
  const TimePoint now = clock_.now();
  // Refills by the elapsed time divided by the interval, capped at burst: with an interval of
  // 10000 and 25000 elapsed, the bucket gains 2.5 tokens. A zero interval never refills, and an
  // earlier clock reading only moves the base.
  if (now > refilled_ && limits_.interval.count() > 0) {
    tokens_ = std::min(static_cast<double>(limits_.burst),
                       tokens_ + static_cast<double>((now - refilled_).count()) /
                                     static_cast<double>(limits_.interval.count()));
  }
  refilled_ = now;
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

DeviceRegistry::Admission DeviceRegistry::admit(std::string_view id) {
  // A known device is returned without spending a token; only new devices count against the limit.
  if (Device* known = find(id)) return {known};
  if (!issued(id)) return {nullptr, Refusal::NotIssued};
  if (!takeToken()) return {nullptr, Refusal::TooMany};
  std::error_code ec;
  std::filesystem::create_directories(dataDir_ / "devices" / std::string(id), ec);
  if (ec) {
    std::cerr << "[web] cannot create the device folder: " << ec.message() << "\n";
    return {nullptr, Refusal::Failed};
  }
  return {add(std::string(id))};
}

}  // namespace qm
