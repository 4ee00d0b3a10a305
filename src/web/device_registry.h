#pragma once
// Devices of browser mode: each browser (recognised by its cookie) gets what a browser's own
// storage gives a page — a key-value store, local databases and a lock service — under
// <data dir>/devices/<device id>/.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/async.h"
#include "session/json_file_storage.h"
#include "session/lock_service.h"
#include "session/store_cache.h"

namespace qm {

struct Device {
  Device(std::string id, std::filesystem::path dir, Executor ui)
      : id(std::move(id)), dir(dir), storage(dir / "storage.json"), stores(std::move(ui), dir) {}
  std::string id;
  std::filesystem::path dir;
  JsonFileStorage storage;
  LockService locks;
  StoreCache stores;
};

class DeviceRegistry {
 public:
  DeviceRegistry(Executor ui, std::filesystem::path dataDir)
      : ui_(std::move(ui)), dataDir_(std::move(dataDir)) {}

  // A device this server made (its folder exists); nothing for unknown or malformed ids.
  Device* find(std::string_view id);
  // A new device with a fresh random id and its folder.
  Result<Device*> create();
  std::size_t size() const { return devices_.size(); }

 private:
  Device* add(const std::string& id);

  Executor ui_;
  std::filesystem::path dataDir_;
  std::map<std::string, std::unique_ptr<Device>, std::less<>> devices_;
};

}  // namespace qm
