#pragma once
// Where the backend is: fixed by the build, overridable from the environment for development
// and tests (QUILLMARK_BACKEND_URL, QUILLMARK_ANON_KEY, QUILLMARK_WEB_APP_ORIGIN). No URL means
// local-only mode: no backend client at all.
#include <optional>
#include <string>

namespace qm::sync {

struct BackendSettings {
  std::string url;      // base URL without a trailing slash
  std::string anonKey;  // public; sent with every request
  std::string webAppOrigin;

  std::string authRoot() const { return url + "/auth/v1"; }
  std::string restRoot() const { return url + "/rest/v1"; }
  std::string storageRoot() const { return url + "/storage/v1"; }
  // wss:// (ws:// for http) + /realtime/v1
  std::string realtimeRoot() const;
  // sb-<first label of the host name>-auth-token
  std::string sessionStorageKey() const;
};

// The build's settings with the environment's overrides; nullopt when no URL is configured.
std::optional<BackendSettings> configuredBackend();

}  // namespace qm::sync
