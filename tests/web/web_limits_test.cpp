// quillmark-web under hostile input from any local process: every input is bounded before it is
// held, the server answers errors instead of dying, and nothing it opened is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "web/http_rules.h"
#include "web_fixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpResponse;
using testing::LoopbackConnection;
using testing::WebServerLaunchTest;
using testing::WebServerTest;

// The depth counts pairs: nested(3) gives "[[[]]]".
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

// {"a":{"a":…{}…}}
std::string nestedObjects(std::size_t depth) {
  std::string out;
  // nestedObjects(2) gives {"a":{"a":{}}}: depth wrappers around an innermost empty object, so the
  // nesting is one level deeper than depth.
  for (std::size_t i = 0; i < depth; ++i) out += "{\"a\":";
  out += "{}";
  out.append(depth, '}');
  return out;
}

// idOf("quillmark-device=abc") gives "abc". It expects the bare name=value that deviceCookie
// returns. Without an '=', npos + 1 wraps to 0 and the whole string comes back.
std::string idOf(const std::string& cookie) {
  return cookie.substr(cookie.find('=') + 1);
}

// Every answer carries the browser-side protections.
void expectProtections(const HttpResponse& res, const std::string& what) {
  // The expected policies come from the server's own http_rules functions, so this check follows
  // whatever the server defines.
  EXPECT_EQ(res.header("content-security-policy"), contentSecurityPolicy()) << what;
  EXPECT_EQ(res.header("permissions-policy"), permissionsPolicy()) << what;
  EXPECT_EQ(res.header("cross-origin-opener-policy"), "same-origin") << what;
  EXPECT_EQ(res.header("cross-origin-resource-policy"), "same-origin") << what;
  EXPECT_EQ(res.header("x-content-type-options"), "nosniff") << what;
}

TEST_F(WebServerTest, DeeplyNestedMessagesAreAnsweredWithAnError) {
  auto ws = connectPage(deviceCookie());
  // Seventy thousand levels are placed once each in the id, in the params, in a key's value, and
  // as the whole message. Each answer has a null id because no id could be read from such a
  // message.
  const std::string deep = nested(70'000);
  const std::string messages[] = {
      "{\"id\":" + deep + ",\"method\":\"storageGet\",\"params\":{\"key\":\"a\"}}",
      "{\"id\":1,\"method\":\"storageGet\",\"params\":" + deep + "}",
      "{\"id\":2,\"method\":\"storageGet\",\"params\":{\"key\":" + nestedObjects(70'000) + "}}",
      deep,
  };
  for (const std::string& message : messages) {
    ws->sendText(message);
    const json answer = json::parse(ws->readText());
    EXPECT_TRUE(answer["id"].is_null()) << answer.dump();
    EXPECT_TRUE(answer["error"]["message"].is_string()) << answer.dump();
  }
  // The same socket and the server go on.
  const json fine = call(*ws, "storageGet", {{"key", "a"}});
  // nextId is the id that call just used. The key "a" was never set, so the answer must be exactly
  // that id with a null result.
  EXPECT_EQ(fine, json({{"id", nextId}, {"result", nullptr}}));
  EXPECT_EQ(LoopbackConnection(port).get("/", host).status, 200);
}

TEST_F(WebServerTest, APageThatNeverReadsIsClosedOnceItsAnswersPileUp) {
  auto ws = connectPage(deviceCookie());
  // One megabyte is stored once, so each storageGet below answers with about a megabyte.
  ASSERT_TRUE(call(*ws, "storageSet", {{"key", "big"}, {"value", std::string(1'000'000, 'x')}})
                  .contains("result"));
  // 120 answers of a megabyte each, none read until every request is out.
  constexpr int kRequests = 120;
  for (int i = 0; i < kRequests; ++i) {
    ws->sendText(json{{"id", i}, {"method", "storageGet"}, {"params", {{"key", "big"}}}}.dump());
  }
  int answers = 0;
  // readText throws runtime_error once the server closes the socket, which ends the count. The
  // test passes only if that happens before all 120 answers are read.
  try {
    while (answers < kRequests) {
      ws->readText();
      ++answers;
    }
  } catch (const std::runtime_error&) {
  }
  EXPECT_LT(answers, kRequests) << "the server queued every answer for a client that never read";
  // Other pages are served as before.
  auto other = connectPage(deviceCookie());
  EXPECT_TRUE(call(*other, "storageGet", {{"key", "big"}}).contains("result"));
}

TEST_F(WebServerTest, OnlyAPageSocketMakesADevice) {
  for (int i = 0; i < 20; ++i) {
    LoopbackConnection c(port);
    // A GET and then a HEAD on the same connection each get a cookie, yet none of these loads may
    // create a device folder.
    EXPECT_NE(c.get("/", host).header("set-cookie"), "");
    c.send("HEAD /index.html HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    const HttpResponse head = c.readResponse(false);
    EXPECT_EQ(head.status, 200);
    EXPECT_NE(head.header("set-cookie"), "");
  }
  EXPECT_TRUE(deviceFolders().empty()) << deviceFolders().size() << " devices without a page";

  // The first socket of a page makes the device its cookie names; later loads keep it.
  const std::string cookie = deviceCookie();
  {
    auto ws = connectPage(cookie);
    ASSERT_TRUE(call(*ws, "storageSet", {{"key", "k"}, {"value", "v"}}).contains("result"));
  }
  // Once a page socket has stored a key, there is exactly one device folder, named by the cookie's
  // value.
  EXPECT_EQ(deviceFolders(), std::vector<std::string>{idOf(cookie)});
  {
    LoopbackConnection c(port);
    // A load that sends a known cookie back gets no new one.
    EXPECT_EQ(c.get("/", host, "Cookie: " + cookie + "\r\n").header("set-cookie"), "");
  }
  auto again = connectPage(cookie);
  EXPECT_EQ(call(*again, "storageGet", {{"key", "k"}})["result"], "v");
}

TEST_F(WebServerTest, NewDevicesAreLimitedPerTimeWindow) {
  const std::string first = deviceCookie();
  connectPage(first);
  // connectPage's socket is dropped at once, but its device stays. The first cookie plus 29 more
  // makes 30 devices inside the window.
  for (int i = 1; i < 30; ++i) connectPage(deviceCookie());
  {
    LoopbackConnection c(port);
    const HttpResponse refused =
        c.upgrade(host, "Origin: " + origin + "\r\nCookie: " + deviceCookie() + "\r\n");
    // The 31st new device is refused at the handshake and makes no folder, so the count stays at
    // 30.
    EXPECT_EQ(refused.status, 429);
  }
  EXPECT_EQ(deviceFolders().size(), 30u);
  // Devices that exist are not limited.
  auto known = connectPage(first);
  EXPECT_TRUE(call(*known, "storageGet", {{"key", "k"}}).contains("result"));
}

TEST_F(WebServerLaunchTest, EmptyDevicesThatNeverConnectedAreRemovedAtStart) {
  // Two device names: the empty one has no files, and the used one holds a storage.json. Only the
  // empty one is removed at start.
  const std::string empty = "0123456789abcdef0123456789abcdef";
  const std::string used = "fedcba9876543210fedcba9876543210";
  fs::create_directories(data / "devices" / empty);
  fs::create_directories(data / "devices" / used);
  std::ofstream(data / "devices" / used / "storage.json") << R"({"theme":"dark"})";
  launch();
  EXPECT_EQ(deviceFolders(), std::vector<std::string>{used});
  // A browser of the kept device is still recognised.
  LoopbackConnection c(port);
  const HttpResponse page = c.get("/", host, "Cookie: quillmark-device=" + used + "\r\n");
  EXPECT_EQ(page.header("set-cookie"), "");
  // The stored theme comes back in the served page as a data-theme attribute, which shows the kept
  // device was read.
  EXPECT_NE(page.body.find("data-theme=\"dark\""), std::string::npos);
}

// CPU time the process has used, in clock ticks.
long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may contain spaces, so fields are read from two characters
  // past the last ')'. From there index 0 is the state field, and indices 11 and 12 are the user
  // and system times.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long user = 0, system = 0;
  for (int i = 0; i < 13 && fields >> field; ++i) {
    if (i == 11) user = std::stol(field);
    if (i == 12) system = std::stol(field);
  }
  return user + system;
}

TEST_F(WebServerLaunchTest, OutOfDescriptorsTheServerWaitsInsteadOfSpinning) {
  // A limit of 48 descriptors with 80 connections held runs the accept loop out of descriptors.
  // After 300 ms to settle, one second may use at most half a second of CPU, which is the clock
  // ticks per second divided by 2.
  launch(48);
  std::vector<std::unique_ptr<LoopbackConnection>> held;
  for (int i = 0; i < 80; ++i) held.push_back(std::make_unique<LoopbackConnection>(port));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = cpuTicks(pid);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long used = cpuTicks(pid) - before;
  EXPECT_LT(used, ::sysconf(_SC_CLK_TCK) / 2) << "the accept loop spins on its error";
  held.clear();
  // Once the connections are released, the server accepts again.
  EXPECT_EQ(LoopbackConnection(port).get("/", host).status, 200);
}

TEST_F(WebServerLaunchTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  // The limit of 1024 stays well above the 300 connections, so only the server's cap closes
  // sockets. Between 44 and 48 of them must be closed.
  launch(1024);
  std::vector<std::unique_ptr<LoopbackConnection>> held;
  for (int i = 0; i < 300; ++i) held.push_back(std::make_unique<LoopbackConnection>(port));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  int closed = 0;
  for (auto& c : held) closed += c->closedByServer(0) ? 1 : 0;
  EXPECT_GE(closed, 300 - 256);
  EXPECT_LE(closed, 300 - 256 + 4);
  held.clear();
  EXPECT_EQ(LoopbackConnection(port).get("/", host).status, 200);
}

TEST_F(WebServerTest, DeviceStorageIsBoundedInKeysAndSize) {
  auto ws = connectPage(deviceCookie());
  // 512 distinct keys fill the store and the 513th new key is refused. Changing, removing and
  // re-adding keys still work after that.
  for (int i = 0; i < 512; ++i) {
    ASSERT_TRUE(call(*ws, "storageSet", {{"key", "k" + std::to_string(i)}, {"value", "v"}})
                    .contains("result"))
        << i;
  }
  EXPECT_TRUE(call(*ws, "storageSet", {{"key", "one-more"}, {"value", "v"}}).contains("error"));
  // Changing or removing a key is always possible; a removed key frees its place.
  EXPECT_TRUE(call(*ws, "storageSet", {{"key", "k0"}, {"value", "w"}}).contains("result"));
  // A null value removes k1, freeing the place that "one-more" then takes.
  EXPECT_TRUE(call(*ws, "storageSet", {{"key", "k1"}, {"value", nullptr}}).contains("result"));
  EXPECT_TRUE(call(*ws, "storageSet", {{"key", "one-more"}, {"value", "v"}}).contains("result"));
  EXPECT_EQ(call(*ws, "storageGet", {{"key", "one-more"}})["result"], "v");

  auto other = connectPage(deviceCookie());
  const std::string megabyte(1'000'000, 'x');
  // A fresh device takes eight one-megabyte values. The ninth is refused and is not stored, so
  // reading it gives null.
  for (int i = 0; i < 8; ++i) {
    ASSERT_TRUE(call(*other, "storageSet", {{"key", "m" + std::to_string(i)}, {"value", megabyte}})
                    .contains("result"))
        << i;
  }
  const json full = call(*other, "storageSet", {{"key", "m8"}, {"value", megabyte}});
  EXPECT_TRUE(full.contains("error")) << full.dump().substr(0, 200);
  EXPECT_TRUE(call(*other, "storageGet", {{"key", "m8"}})["result"].is_null());
}

TEST_F(WebServerTest, DeviceStorageIsWrittenOffTheServingThread) {
  const std::string cookie = deviceCookie();
  auto ws = connectPage(cookie);
  ASSERT_TRUE(call(*ws, "storageGet", {{"key", "k"}}).contains("result"));
  // The file's next write blocks until someone reads the pipe in its place.
  const fs::path temp = data / "devices" / idOf(cookie) / "storage.json.tmp";
  ASSERT_EQ(::mkfifo(temp.c_str(), 0600), 0);
  ws->sendText(
      json{{"id", "set"}, {"method", "storageSet"}, {"params", {{"key", "k"}, {"value", "v"}}}}
          .dump());
  // Meanwhile requests are answered.
  bool answered = false;
  try {
    LoopbackConnection other(port, 3);
    answered = other.get("/", host).status == 200;
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(answered) << "the serving thread waits for the storage file";
  // Opening the read end releases the blocked writer. The loop reads until end of file, which
  // comes when the writer closes its end.
  const int fd = ::open(temp.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::string written;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) {
    written.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Only the key set here is written, because the earlier storageGet stored nothing.
  EXPECT_EQ(written, R"({"k":"v"})");
  // The set request's answer arrives only after its write has finished.
  EXPECT_EQ(json::parse(ws->readText())["id"], "set");
}

TEST_F(WebServerTest, OversizeRequestsGetTheirStatus) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  // Forty headers of about a thousand bytes each make roughly 40 KB of headers.
  const std::string pad(1000, 'a');
  std::string manyHeaders;
  for (int i = 0; i < 40; ++i) manyHeaders += "X-Pad-" + std::to_string(i) + ": " + pad + "\r\n";
  // Both long targets must give 414, even the one long enough to pass the header limit. The header
  // line without a colon gives 400. Every case must also say Connection: close and really close
  // within two seconds.
  const Case cases[] = {
      {"long target",
       "GET /" + std::string(10'000, 'a') + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 414},
      {"target past the header limit",
       "GET /" + std::string(40'000, 'a') + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n", 414},
      {"headers too large", "GET / HTTP/1.1\r\nHost: " + host + "\r\n" + manyHeaders + "\r\n", 431},
      {"body too large",
       "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 100000000\r\n\r\n", 413},
      {"malformed", "GET / HTTP/1.1\r\nHost " + host + "\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    LoopbackConnection conn(port);
    conn.send(c.request);
    const HttpResponse res = conn.readResponse();
    EXPECT_EQ(res.status, c.status) << c.what;
    EXPECT_EQ(res.header("connection"), "close") << c.what;
    expectProtections(res, c.what);
    EXPECT_TRUE(conn.closedByServer(2000)) << c.what;
  }
}

TEST_F(WebServerTest, EveryAnswerCarriesTheProtections) {
  // The cases are a page, a static file, a missing path, a foreign Host, an unsupported method,
  // and a socket handshake with no device cookie.
  const std::pair<std::string, std::string> requests[] = {
      {"page", "GET / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"script", "GET /app.js HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"missing", "GET /nothing HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"foreign host", "GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n"},
      {"method", "DELETE / HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"socket without device", "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
                                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                    "Sec-WebSocket-Version: 13\r\n\r\n"},
  };
  for (const auto& [what, request] : requests) {
    LoopbackConnection c(port);
    c.send(request);
    expectProtections(c.readResponse(), what);
  }
}

// Everything above at once, then the server must answer promptly and hold no more descriptors
// than before.
TEST_F(WebServerTest, AbuseLeavesNothingBehind) {
  const std::string cookie = deviceCookie();
  {
    auto warm = connectPage(cookie);
    call(*warm, "storageSet", {{"key", "big"}, {"value", std::string(1'000'000, 'x')}});
  }
  // The count once it stops changing (sockets are closed a moment after their peers go).
  auto settled = [&] {
    // The count is sampled every 50 ms until four samples in a row match the one before, or 100
    // samples (about five seconds) pass. The last sample is returned.
    std::size_t last = openDescriptors();
    for (int steady = 0, i = 0; steady < 4 && i < 100; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::size_t now = openDescriptors();
      steady = now == last ? steady + 1 : 0;
      last = now;
    }
    return last;
  };
  const std::size_t baseline = settled();

  std::vector<std::unique_ptr<LoopbackConnection>> held;
  // 100,000 levels, deeper than in the earlier nesting test.
  const std::string deep = nested(100'000);
  for (int round = 0; round < 3; ++round) {
    // Deep JSON, malformed and binary frames on page sockets.
    for (int i = 0; i < 5; ++i) {
      auto ws = connectPage(cookie);
      ws->sendText("{\"id\":" + deep + ",\"method\":\"storageGet\"}");
      ws->sendText("{\"id\":1,\"method\":\"storageGet\",\"params\":" + deep + "}");
      ws->sendText("not json");
      ws->sendFrame(0x2, "binary");
      // The bytes 0xff 0xfe are not valid UTF-8, so this text frame is malformed.
      ws->sendText("\xff\xfe invalid text");
      held.push_back(std::move(ws));
    }
    // A page that never reads its answers.
    auto silent = connectPage(cookie);
    // Sixty answers of about a megabyte each, none of which is ever read.
    for (int i = 0; i < 60; ++i) {
      silent->sendText(
          json{{"id", i}, {"method", "storageGet"}, {"params", {{"key", "big"}}}}.dump());
    }
    held.push_back(std::move(silent));
    // Many sockets: idle ones, half-sent headers, half-done handshakes.
    for (int i = 0; i < 100; ++i) {
      auto c = std::make_unique<LoopbackConnection>(port);
      // The remainder of i divided by 3 picks the kind of socket: 0 sends nothing, 1 stops inside
      // a header value, and 2 sends an upgrade request without Host and without the end of its
      // headers.
      if (i % 3 == 1) c->send("GET / HTTP/1.1\r\nHost: " + host + "\r\nX-Slow: ");
      if (i % 3 == 2) c->send("GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n");
      held.push_back(std::move(c));
    }
    ASSERT_TRUE(serverAlive());
    // Clearing closes every client socket of this round before the next round starts.
    held.clear();
  }
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(LoopbackConnection(port).get("/", host).status, 200);
  auto page = connectPage(cookie);
  EXPECT_TRUE(call(*page, "storageGet", {{"key", "k"}}).contains("result"));
  // The time to answer is printed, not checked.
  std::cerr << "[abuse] answered "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - started)
                   .count()
            << " ms after the run\n";
  // The page is closed first so that its socket is not counted against the baseline.
  page.reset();
  const std::size_t after = settled();
  std::cerr << "[abuse] descriptors " << baseline << " before, " << after << " after\n";
  EXPECT_LE(after, baseline);
}

}  // namespace
}  // namespace qm
