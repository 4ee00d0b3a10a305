// Idle time-outs, with the server in this process so that the time-out can be short.
#include "core/async.h"  // <utility> before any Asio header

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "loopback_client.h"
#include "support/core_fixture.h"
#include "web/web_server.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::LoopbackConnection;

class WebServerIdleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir.path() / "ui");
    std::ofstream(dir.path() / "ui" / "index.html") << "<!doctype html><html></html>";
    WebServerConfig config;
    config.address = "127.0.0.1";
    config.port = 0;
    config.uiDir = dir.path() / "ui";
    config.dataDir = dir.path() / "data";
    // One second is short enough that a test can watch about three time-outs in three seconds of
    // waiting.
    config.idleTimeout = std::chrono::milliseconds(1000);
    config.testMethods = true;  // storageGet answers without a session
    server = std::make_unique<WebServer>(io, scheduler, config);
    auto started = server->start();
    ASSERT_TRUE(started) << started.message();
    // Port 0 lets the system choose a free port, and the started result holds the port that was
    // bound, which every connection below uses.
    port = *started;
    host = "127.0.0.1:" + std::to_string(port);
    // The io_context runs on its own thread, so the test thread can block on its sockets while the
    // server goes on serving.
    thread = std::thread([this] { io.run(); });
  }

  void TearDown() override {
    // stop() is a coroutine run on the same io_context, and its completion handler stops the loop,
    // so run() returns and the join can finish.
    asio::co_spawn(io, server->stop(), [this](std::exception_ptr) { io.stop(); });
    thread.join();
  }

  std::unique_ptr<LoopbackConnection> page() {
    auto ws = std::make_unique<LoopbackConnection>(port);
    // The cookie comes from a first plain GET on a separate connection. Only the name=value part
    // before the first ';' is sent back on the upgrade.
    const std::string set = LoopbackConnection(port).get("/", host).header("set-cookie");
    const auto res = ws->upgrade(
        host, "Origin: http://" + host + "\r\nCookie: " + set.substr(0, set.find(';')) + "\r\n");
    EXPECT_EQ(res.status, 101);
    return ws;
  }

  testing::TempDir dir;
  asio::io_context io;
  LoopScheduler scheduler{io};
  std::unique_ptr<WebServer> server;
  std::thread thread;
  unsigned short port = 0;
  std::string host;
};

TEST_F(WebServerIdleTest, SilentPagesArePingedAndClosedWhenTheyDoNotAnswer) {
  auto answering = page();
  auto silent = page();
  // For three time-outs the answering page returns every ping; the silent one never does.
  int pings = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end) {
    if (!answering->readable(100)) continue;
    const auto frame = answering->readFrame();
    // 0x9 is a WebSocket ping and 0xA a pong; the pong returns the ping's payload unchanged.
    if (frame.opcode == 0x9) {
      ++pings;
      answering->sendFrame(0xA, frame.payload);
    }
  }
  // With a one-second time-out, three seconds of watching should bring at least two pings.
  EXPECT_GE(pings, 2);
  // A wait of zero: the ping to the silent page must already be waiting when the loop ends.
  ASSERT_TRUE(silent->readable(0));
  EXPECT_EQ(silent->readFrame().opcode, 0x9);
  EXPECT_TRUE(silent->closedByServer(1000));

  // The page that kept answering pongs was not closed and still gets its answer.
  answering->sendText(json{{"id", 1}, {"method", "storageGet"}, {"params", {{"key", "a"}}}}.dump());
  EXPECT_EQ(json::parse(answering->readText())["id"], 1);
}

// The idle connection never sends a byte, while the kept one sends one request and then goes
// quiet. Both must be closed within three time-outs.
TEST_F(WebServerIdleTest, SilentHttpConnectionsAreClosed) {
  LoopbackConnection kept(port);
  EXPECT_EQ(kept.get("/", host).status, 200);
  LoopbackConnection idle(port);
  EXPECT_TRUE(idle.closedByServer(3000));
  EXPECT_TRUE(kept.closedByServer(3000));
}

}  // namespace
}  // namespace qm
