/*
 * Builds the backend's settings. Each value comes from its environment variable when that is set
 * and non-empty, otherwise from the macro fixed at build time. An empty URL after trimming means
 * no backend, and the struct's methods derive the service roots and the storage key from the
 * trimmed URL.
 */
#include "sync/backend_settings.h"

#include <cstdlib>

#include "sync/url.h"

#ifndef QUILLMARK_BACKEND_URL
#define QUILLMARK_BACKEND_URL ""
#endif
#ifndef QUILLMARK_ANON_KEY
#define QUILLMARK_ANON_KEY ""
#endif
#ifndef QUILLMARK_WEB_APP_ORIGIN
#define QUILLMARK_WEB_APP_ORIGIN ""
#endif

namespace qm::sync {

namespace {

// A variable that is set but empty falls back to the built value.
std::string setting(const char* variable, const char* built) {
  if (const char* v = std::getenv(variable); v && *v) return v;
  return built;
}

}  // namespace

std::string BackendSettings::realtimeRoot() const {
  if (url.rfind("https://", 0) == 0) return "wss://" + url.substr(8) + "/realtime/v1";
  if (url.rfind("http://", 0) == 0) return "ws://" + url.substr(7) + "/realtime/v1";
  return url + "/realtime/v1";
}

std::string BackendSettings::sessionStorageKey() const {
  auto parsed = parseUrl(url);
  // A URL that does not parse leaves the label empty, giving sb--auth-token.
  std::string label = parsed ? firstHostLabel(parsed->host) : std::string();
  return "sb-" + label + "-auth-token";
}

std::optional<BackendSettings> configuredBackend() {
  BackendSettings s;
  s.url = setting("QUILLMARK_BACKEND_URL", QUILLMARK_BACKEND_URL);
  while (!s.url.empty() && s.url.back() == '/') s.url.pop_back();
  // Checked after trimming, so a URL made only of slashes also means local-only mode.
  if (s.url.empty()) return std::nullopt;
  s.anonKey = setting("QUILLMARK_ANON_KEY", QUILLMARK_ANON_KEY);
  s.webAppOrigin = setting("QUILLMARK_WEB_APP_ORIGIN", QUILLMARK_WEB_APP_ORIGIN);
  while (!s.webAppOrigin.empty() && s.webAppOrigin.back() == '/') s.webAppOrigin.pop_back();
  return s;
}

}  // namespace qm::sync
