#pragma once
// One client WebSocket connection (ws:// to this machine only, wss:// with the same TLS checks
// as HTTP), text messages only. One read and one send may be under way at a time; the caller
// serialises its sends. Boost.Beast stays inside websocket_client.cpp.
#include <memory>
#include <string>

#include "core/async.h"
#include "core/clock.h"
#include "core/result.h"

namespace qm::sync {

struct WebSocketOptions {
  Millis connectTimeout{10'000};  // connect, TLS and the upgrade together
  std::size_t maxMessageBytes = 1u << 20;
  std::string caFile;  // extra trust anchors, as HttpClientOptions::caFile
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;
  // Failures to reach the server are networkFailure() errors.
  static Task<Result<std::unique_ptr<WebSocketClient>>> connect(Executor ex, std::string url,
                                                                WebSocketOptions options = {});
  virtual Task<Status> send(std::string text) = 0;
  // The next message; an error once the connection is closed or broken.
  virtual Task<Result<std::string>> read() = 0;
  // Ends the connection at once; pending operations finish with an error.
  virtual void close() = 0;
};

}  // namespace qm::sync
