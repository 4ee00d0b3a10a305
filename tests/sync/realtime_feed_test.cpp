// The change feed against a hostile Realtime server: frames of the wrong shape, wrong types,
// oversized messages and broken connections must not stop the feed, which keeps delivering
// (or connects again) instead of dying quietly.
#include "sync/realtime_feed.h"

#include "core/async.h"  // <utility> before any Asio header

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "sync/net_test_support.h"

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace qm::sync {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;
using qm::testing::runUntil;
using tcp = asio::ip::tcp;

// Topic the feed is created with and that every scripted frame carries; a frame reaches the feed's
// subscription only through this string.
const std::string kTopic = "realtime:sync:u1";

// A Phoenix server that answers the join, then writes what the test scripted for that
// connection (one list of frames per connection; text frames unless marked binary).
class PhoenixServer {
 public:
  // One message written after a join: binary picks the frame type, and closeAfter shuts the TCP
  // socket right after the write, with no websocket close handshake.
  struct Frame {
    std::string text;
    bool binary = false;
    bool closeAfter = false;
  };
  using Script = std::function<std::vector<Frame>(int connection, const std::string& joinRef)>;

  // The state sits behind a shared_ptr held by the accept and serve coroutines as well, so they
  // can outlive this object; the acceptor is bound on construction, so url() is usable at once.
  PhoenixServer(asio::io_context& io, Script script)
      : state_(std::make_shared<State>(io, std::move(script))) {
    spawnDetached(io.get_executor(), accept(state_), "test");
  }
  // Closing the acceptor makes the pending async_accept fail, which ends the accept loop;
  // connections already being served keep their shared State.
  ~PhoenixServer() {
    boost::system::error_code ec;
    state_->acceptor.close(ec);
  }
  // The acceptor was bound to port 0, so the port the system picked is read back from it.
  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(state_->acceptor.local_endpoint().port()) +
           "/realtime/v1/websocket?vsn=1.0.0";
  }
  // Counts accepted TCP sockets, including any whose websocket handshake later fails.
  int connections() const { return state_->connections; }

 private:
  struct State {
    State(asio::io_context& io, Script s)
        : io(io), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}), script(std::move(s)) {}
    asio::io_context& io;
    tcp::acceptor acceptor;
    Script script;
    int connections = 0;
  };
  // Each accepted socket gets its own detached serve coroutine; the loop ends on the first accept
  // error, such as the one caused by the destructor.
  static Task<void> accept(std::shared_ptr<State> st) {
    for (;;) {
      boost::system::error_code ec;
      tcp::socket s(st->io);
      co_await st->acceptor.async_accept(s, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // Pre-increment numbers connections from 1, matching the script's case labels.
      spawnDetached(st->io.get_executor(), serve(std::move(s), st, ++st->connections), "test");
    }
  }
  // Only phx_join messages trigger the script, with that connection's number and the join's ref; a
  // second join on the same connection plays the script again.
  static Task<void> serve(tcp::socket s, std::shared_ptr<State> st, int number) {
    boost::system::error_code ec;
    websocket::stream<tcp::socket> ws(std::move(s));
    co_await ws.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    for (;;) {
      beast::flat_buffer buffer;
      co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      // With exceptions off, unparseable text yields a discarded value, which is not an object and
      // so is skipped on the next line.
      json in = json::parse(beast::buffers_to_string(buffer.data()), nullptr, false);
      if (!in.is_object()) continue;
      if (in.value("event", "") == "heartbeat") continue;
      if (in.value("event", "") != "phx_join") continue;
      const std::string ref = in.value("ref", "");
      for (const Frame& f : st->script(number, ref)) {
        // The stream keeps its binary setting between writes, so it is set for every frame.
        ws.binary(f.binary);
        co_await ws.async_write(asio::buffer(f.text),
                                asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        if (f.closeAfter) {
          // Only the TCP socket is closed, so the client sees a broken connection rather than a
          // clean close.
          ws.next_layer().close();
          co_return;
        }
      }
    }
  }
  std::shared_ptr<State> state_;
};

// Successful reply to a join: it echoes the join's ref and lists no postgres_changes.
std::string joinOk(const std::string& ref) {
  return json{{"topic", kTopic},
              {"event", "phx_reply"},
              {"ref", ref},
              {"payload", {{"status", "ok"}, {"response", {{"postgres_changes", json::array()}}}}}}
      .dump();
}

// A change event with a null ref, which the fixture counts through its onChange callback.
std::string change() {
  return json{{"topic", kTopic},
              {"event", "postgres_changes"},
              {"ref", nullptr},
              {"payload", {{"ids", {1}}, {"data", {{"table", "notes"}, {"type", "INSERT"}}}}}}
      .dump();
}

// Starts a feed against the given url on construction and stops it on destruction; changes counts
// delivered change events.
struct FeedFixture {
  explicit FeedFixture(asio::io_context& io, const std::string& url) : scheduler(io) {
    RealtimeOptions options;
    // A 20 ms backoff lets several reconnects fit inside the tests' 5 s deadline.
    options.backoff = {Millis{20}};
    // 64 KiB, so the 200 KiB frame in the reconnect test is over the cap.
    options.socket.maxMessageBytes = 64 * 1024;
    feed = std::make_shared<RealtimeFeed>(
        scheduler, url, kTopic, syncChannelConfig("u1"),
        []() -> Task<std::string> { co_return std::string("token"); }, [this] { ++changes; },
        options);
    feed->start();
  }
  ~FeedFixture() { feed->stop(); }
  LoopScheduler scheduler;
  std::shared_ptr<RealtimeFeed> feed;
  int changes = 0;
};

TEST(RealtimeFeed, MalformedFramesAreIgnoredAndTheFeedKeepsDelivering) {
  asio::io_context io;
  // Each frame a real server would never send; none of them may stop the feed.
  const std::vector<std::string> hostile = {
      "not json",
      "[null,null,\"" + kTopic + "\",\"postgres_changes\",{}]",  // the other serializer
      "42",
      R"({"topic":5,"event":"postgres_changes"})",
      R"({"topic":null,"event":null,"payload":null,"ref":7})",
      json{{"topic", kTopic}, {"event", 12}}.dump(),
      json{{"topic", kTopic}, {"event", "phx_reply"}, {"ref", "1"}, {"payload", {{"status", 1}}}}
          .dump(),
      json{{"topic", kTopic}, {"event", "phx_reply"}, {"ref", "1"}, {"payload", "ok"}}.dump(),
      json{{"topic", "phoenix"}, {"event", "phx_reply"}, {"ref", {1, 2}}}.dump(),
      std::string(300, '['),  // nesting
  };
  // The connection number is ignored: any connection would get the join reply, all hostile frames
  // in order, then one change.
  PhoenixServer server(io, [&](int, const std::string& ref) {
    std::vector<PhoenixServer::Frame> out{{joinOk(ref)}};
    for (const auto& h : hostile) out.push_back({h});
    out.push_back({change()});
    return out;
  });
  FeedFixture f(io, server.url());
  // A counted change proves the feed was still reading after every hostile frame.
  ASSERT_TRUE(runUntil(
      io, [&] { return f.changes >= 1; }, std::chrono::seconds(5)));
  EXPECT_EQ(server.connections(), 1) << "ignored, not a reason to connect again";
  EXPECT_TRUE(f.feed->joined());
}

// Connections 1 to 3 each end badly in a different way and only the fourth delivers a change, so a
// change plus four connections means the feed reconnected after each failure.
TEST(RealtimeFeed, OversizedBinaryAndBrokenConnectionsLeadToANewConnection) {
  asio::io_context io;
  PhoenixServer server(io, [&](int connection, const std::string& ref) {
    std::vector<PhoenixServer::Frame> out{{joinOk(ref)}};
    switch (connection) {
      case 1:
        // 200 * 1024 = 204800 bytes against the 65536-byte cap.
        out.push_back({std::string(200 * 1024, 'x')});  // over the message cap
        break;
      case 2:
        out.push_back({std::string("\x01\x02", 2), true});
        out.push_back({"{\"topic\":\"\xff\xfe\"}"});  // not UTF-8: the connection fails
        out.push_back({"{\"topic\":", false, true});  // then the line drops
        break;
      case 3:  // a refused join
        // Replaces the whole list, so this connection gets no successful join reply.
        out = {{json{{"topic", kTopic},
                     {"event", "phx_reply"},
                     {"ref", ref},
                     {"payload", {{"status", "error"}, {"response", {{"reason", "nope"}}}}}}
                    .dump()}};
        break;
      // Connection 4 and any later one join normally and deliver a change.
      default:
        out.push_back({change()});
    }
    return out;
  });
  FeedFixture f(io, server.url());
  ASSERT_TRUE(runUntil(
      io, [&] { return server.connections() >= 4 && f.feed->joined() && f.changes >= 1; },
      std::chrono::seconds(5)));
  // Exactly four: once the fourth connection joined and delivered, the feed did not connect again.
  EXPECT_EQ(server.connections(), 4);
}

}  // namespace
}  // namespace qm::sync
