#include "web/device_registry.h"

#include <openssl/rand.h>

#include "web/http_rules.h"

namespace qm {

Device* DeviceRegistry::add(const std::string& id) {
  auto device = std::make_unique<Device>(id, dataDir_ / "devices" / id, ui_);
  Device* out = device.get();
  devices_.emplace(id, std::move(device));
  return out;
}

Device* DeviceRegistry::find(std::string_view id) {
  if (!validDeviceId(id)) return nullptr;
  if (auto it = devices_.find(id); it != devices_.end()) return it->second.get();
  std::error_code ec;
  if (!std::filesystem::is_directory(dataDir_ / "devices" / std::string(id), ec)) return nullptr;
  return add(std::string(id));
}

Result<Device*> DeviceRegistry::create() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Error{"no random source"};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  std::error_code ec;
  std::filesystem::create_directories(dataDir_ / "devices" / id, ec);
  if (ec) return Error{"cannot create the device folder: " + ec.message()};
  return add(id);
}

}  // namespace qm
