#pragma once
// Devices of browser mode: each browser (recognised by its cookie) gets what a browser's own
// storage gives a page — a key-value store, local databases and a lock service — under
// <data dir>/devices/<device id>/.
//
// Loading a page only hands out an id; the device is made when a page with that id opens its
// bridge socket, so requests that are not a page of ours (another site's <img>, a HEAD from a
// script) leave nothing behind. Ids are signed with a key kept in the data folder, so a socket
// can only make a device for an id this server handed out, and new devices are limited per
// time window.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/async.h"
#include "core/clock.h"
#include "core/file_writer.h"
#include "session/json_file_storage.h"
#include "session/lock_service.h"
#include "session/store_cache.h"
#include "sync/backend_client.h"

namespace qm {

struct Device {
  Device(std::string id, std::filesystem::path dir, Executor ui, BackgroundFileWriter& writer)
      : id(std::move(id)),
        dir(dir),
        storage(dir / "storage.json", &writer),
        stores(std::move(ui), dir) {}
  std::string id;
  std::filesystem::path dir;
  JsonFileStorage storage;
  LockService locks;
  StoreCache stores;
  // With a backend configured: the device's one client, shared by its pages (its session is
  // kept in the device's storage, as a browser keeps it in the page's local storage).
  std::shared_ptr<sync::BackendClient> backend;
};

struct NewDeviceLimits {
  std::size_t burst = 30;                      // devices that may be made at once
  std::chrono::milliseconds interval{10'000};  // after that, one more per interval
};

class DeviceRegistry {
 public:
  DeviceRegistry(Executor ui, std::filesystem::path dataDir, const Clock& clock,
                 BackgroundFileWriter& writer, NewDeviceLimits limits = {});

  // Reads (or makes) the signing key and removes device folders left empty: a device that never
  // stored anything holds nothing its browser could miss.
  Status open();

  // A device this server made (its folder exists); nothing for unknown or malformed ids.
  Device* find(std::string_view id);
  // A fresh id for a page load; no device exists for it yet.
  std::string issue();
  // True for an id that issue() made (with this data folder's key).
  bool issued(std::string_view id) const;

  enum class Refusal { None, NotIssued, TooMany, Failed };
  struct Admission {
    Device* device = nullptr;
    Refusal refusal = Refusal::None;
  };
  // The device of id, made now if it does not exist yet and the id is ours, within the limit.
  Admission admit(std::string_view id);

  std::size_t size() const { return devices_.size(); }
  template <class F>
  void forEach(F&& f) {
    for (auto& [id, device] : devices_) f(*device);
  }

 private:
  Device* add(const std::string& id);
  std::string signature(std::string_view random) const;
  bool takeToken();

  Executor ui_;
  std::filesystem::path dataDir_;
  const Clock& clock_;
  BackgroundFileWriter& writer_;
  NewDeviceLimits limits_;
  std::string key_;
  double tokens_;
  TimePoint refilled_{};
  std::map<std::string, std::unique_ptr<Device>, std::less<>> devices_;
};

}  // namespace qm
