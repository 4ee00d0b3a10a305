// The gateway's network layer on a real loopback socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "backend_app.h"
#include "crypto_util.h"
#include "database.h"
#include "http_server.h"
#include "support/socket_probe.h"

namespace qm::backend::testing {
namespace {

namespace fs = std::filesystem;

// A gateway serving on a loopback port from its own thread, and one client socket to it.
class GatewaySockets : public ::testing::Test {
 protected:
  void SetUp() override {
    config.dataDir = dataDir;
    ASSERT_TRUE(loadOrCreateKeys(config).ok());
    app = std::make_unique<BackendApp>(config, conninfo(), 2);
    server = std::make_unique<HttpServer>(*app, 1);
    auto listening = server->listen("127.0.0.1", 0);
    ASSERT_TRUE(listening) << listening.message();
    port = *listening;
    app->setBaseUrl("http://127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(app->start().ok());
    serving = std::thread([this] { server->run(); });

    client = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }

  void TearDown() override {
    if (serving.joinable()) {
      server->stop();
      serving.join();
    }
    if (client >= 0) ::close(client);
    server.reset();  // with whatever connection is still open
    app.reset();
    std::error_code ec;
    fs::remove_all(dataDir, ec);
  }

  // Sends the request and returns the start of the answer.
  std::string exchange(const std::string& request) {
    EXPECT_EQ(::send(client, request.data(), request.size(), 0),
              static_cast<ssize_t>(request.size()));
    char head[64] = {};
    EXPECT_GT(::recv(client, head, sizeof head - 1, 0), 0);
    return head;
  }

  const fs::path dataDir = fs::temp_directory_path() / ("quillmark-sockets-" + randomHex(6));
  BackendConfig config;
  std::unique_ptr<BackendApp> app;
  std::unique_ptr<HttpServer> server;
  unsigned short port = 0;
  std::thread serving;
  int client = -1;
};

// Answers are written in pieces (head, body, WebSocket frames); with Nagle's algorithm the last
// small piece waits for the client's delayed acknowledgement, about 40 ms on Linux.
TEST_F(GatewaySockets, AcceptedConnectionsSendWithoutWaiting) {
  // An answer read back means the connection was accepted and is being served.
  const std::string head = exchange("GET /auth/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 ", 0), 0u) << head;

  const auto accepted = qm::testing::acceptedSockets(::getpid(), port);
  bool seen = false;
  for (const auto& s : accepted) {
    if (s.peerPort != qm::testing::localPort(client)) continue;
    seen = true;
    EXPECT_TRUE(s.noDelay);
  }
  EXPECT_TRUE(seen) << accepted.size() << " accepted sockets, none from this client";
}

// Stopping the gateway while a change-feed connection is open ends it like any other: the
// connection's clean-up runs while the server still holds what it cleans up.
TEST_F(GatewaySockets, StopsWithARealtimeConnectionOpen) {
  const std::string head =
      exchange("GET /realtime/v1/websocket?vsn=1.0.0&apikey=" + app->config().anonKey +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 101", 0), 0u) << head;
  server->stop();
  serving.join();
  server.reset();  // the server and its open connection go here
}

}  // namespace
}  // namespace qm::backend::testing
