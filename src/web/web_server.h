#pragma once
// Browser mode: HTTP for the interface files and a WebSocket per page for the bridge, on the
// interface thread's io_context. The networking lives in web_server.cpp only.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/async.h"
#include "core/clock.h"
#include "core/result.h"
#include "sync/backend_settings.h"

namespace qm {

struct WebServerConfig {
  std::string address = "127.0.0.1";
  unsigned short port = 8080;  // 0 picks a free port
  std::filesystem::path uiDir;
  std::filesystem::path dataDir;

  // Bounds on what any local process can make the server hold.
  std::size_t maxConnections = 256;               // open sockets; more are closed at once
  std::size_t maxQueuedBytes = 32 << 20;          // a page's unread answers; more closes its socket
  std::chrono::milliseconds idleTimeout{60'000};  // silent sockets: pinged at half, then closed
  std::size_t newDeviceBurst = 30;  // devices made at once, then one more per interval
  std::chrono::milliseconds newDeviceInterval{10'000};
  // Requests of public note pages (which need no device), from every such page together:
  // this many at once, then one more per interval; the others are refused.
  std::size_t publicRequestBurst = 60;
  std::chrono::milliseconds publicRequestInterval{500};

  // The backend signed-in devices synchronise with; none: local-only mode.
  std::optional<sync::BackendSettings> backend;

  // For tests: every answer is checked against the bridge schema, and the raw record methods
  // that test code seeds libraries with are served.
  bool checkAnswers = false;
  bool testMethods = false;
  // For tests: how often the pages' reminder notifiers check (the interface's is 20 s).
  std::chrono::milliseconds reminderCheckPeriod{20'000};
};

// The interface folder the build writes (the default of --ui-dir).
std::filesystem::path defaultUiDir();

class WebServer {
 public:
  WebServer(asio::io_context& io, Scheduler& scheduler, WebServerConfig config);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts accepting; the port actually bound.
  Result<unsigned short> start();
  // Stops accepting, closes the pages' sockets and waits for their local writes.
  Task<void> stop();
  std::string address() const;  // "http://host:port/"

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qm
