#pragma once
// The network layer of quillmark-backend: HTTP/1.1 on a loopback port, with the Realtime
// WebSocket and the PostgreSQL notification listener that feeds it. Boost.Beast stays inside
// http_server.cpp (slow to compile); this header shows none of it.
#include <memory>
#include <string>

#include "core/result.h"

namespace qm::backend {

class BackendApp;

class HttpServer {
 public:
  // maxConnections: open HTTP and WebSocket connections at once (0: derived from the process's
  // descriptor limit); more wait in the listen queue until one ends.
  HttpServer(BackendApp& app, int workerThreads, int maxConnections = 0);
  ~HttpServer();
  // Binds; port 0 picks a free one. Returns the bound port.
  Result<unsigned short> listen(const std::string& address, unsigned short port);
  // Serves until stop() or SIGINT/SIGTERM.
  void run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::backend
