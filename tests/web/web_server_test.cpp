// quillmark-web as a browser meets it: the real program on a free loopback port with a
// temporary data folder and a small interface folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

#include "loopback_client.h"
#include "support/core_fixture.h"
#include "web/http_rules.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpResponse;
using testing::LoopbackConnection;

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui = dir.path() / "ui";
    fs::create_directories(ui);
    std::ofstream(ui / "index.html") << "<!doctype html><html lang=\"lv\"><body></body></html>";
    std::ofstream(ui / "app.js") << "console.log(1)";
    std::ofstream(dir.path() / "secret.txt") << "secret";

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string data = (dir.path() / "data").string(), uiDir = ui.string();
      ::execl(QUILLMARK_WEB_BIN, "quillmark-web", "--listen", "127.0.0.1:0", "--data-dir",
              data.c_str(), "--ui-dir", uiDir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // The program prints its address once it listens.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      ASSERT_GT(::poll(&p, 1, 20'000), 0) << "quillmark-web did not start";
      char c[256];
      const ssize_t n = ::read(out[0], c, sizeof c);
      ASSERT_GT(n, 0) << "quillmark-web exited";
      line.append(c, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex("http://127\\.0\\.0\\.1:(\\d+)/"))) << line;
    port = static_cast<unsigned short>(std::stoi(m[1]));
    host = "127.0.0.1:" + std::to_string(port);
    origin = "http://" + host;
  }

  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      int status = 0;
      ::waitpid(pid, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "unclean exit";
    }
  }

  // Loads the page like a browser's first visit and returns the device cookie.
  std::string deviceCookie() {
    LoopbackConnection c(port);
    const HttpResponse res = c.get("/", host);
    const std::string set = res.header("set-cookie");
    return set.substr(0, set.find(';'));
  }

  // A page's socket that has seen its session open.
  std::unique_ptr<LoopbackConnection> openPage(const std::string& cookie,
                                               std::string expectedScreen = "open") {
    auto ws = std::make_unique<LoopbackConnection>(port);
    const HttpResponse res =
        ws->upgrade(host, "Origin: " + origin + "\r\nCookie: " + cookie + "\r\n");
    EXPECT_EQ(res.status, 101);
    ws->sendText(json{{"id", "start"}, {"method", "startSession"}}.dump());
    while (true) {
      const json e = json::parse(ws->readText());
      if (e.value("event", "") == "session" && e["data"]["screen"] == expectedScreen) break;
    }
    return ws;
  }

  // Sends a request and returns its answer, collecting the events that come first.
  json call(LoopbackConnection& ws, const std::string& method, json params,
            std::vector<json>* events = nullptr) {
    const int id = ++nextId;
    ws.sendText(json{{"id", id}, {"method", method}, {"params", params}}.dump());
    while (true) {
      json m = json::parse(ws.readText());
      if (m.contains("id") && m["id"] == id) return m;
      if (events) events->push_back(m);
    }
  }

  testing::TempDir dir;
  fs::path ui;
  pid_t pid = -1;
  unsigned short port = 0;
  std::string host, origin;
  int nextId = 0;
};

TEST_F(WebServerTest, ServesThePageWithItsPolicyAndADeviceCookie) {
  LoopbackConnection c(port);
  const HttpResponse page = c.get("/", host);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("content-security-policy"), contentSecurityPolicy());
  EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<html lang=\"lv\">"), std::string::npos);
  const std::string cookie = page.header("set-cookie");
  EXPECT_TRUE(std::regex_search(cookie, std::regex("^quillmark-device=[0-9a-f]{32}; ")));
  EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
  EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);

  // Same connection (keep-alive): the script, with its type.
  const HttpResponse js = c.get("/app.js", host);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body, "console.log(1)");
}

TEST_F(WebServerTest, RefusesForeignHostsOriginsAndTraversal) {
  {
    LoopbackConnection c(port);
    EXPECT_EQ(c.get("/", "evil.example:" + std::to_string(port)).status, 403);
  }
  {
    LoopbackConnection c(port);
    EXPECT_EQ(c.get("/", host, "Origin: http://evil.example\r\n").status, 403);
  }
  {
    LoopbackConnection c(port);
    c.send("POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(c.readResponse().status, 405);
  }
  for (const char* target : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
                             "/..%2fsecret.txt", "/attachments/0123"}) {
    LoopbackConnection c(port);
    const HttpResponse res = c.get(target, host);
    EXPECT_EQ(res.status, 404) << target;
    EXPECT_EQ(res.body.find("secret"), std::string::npos);
  }
  const std::string cookie = deviceCookie();
  {
    LoopbackConnection c(port);
    EXPECT_EQ(c.upgrade(host, "Origin: http://evil.example\r\nCookie: " + cookie + "\r\n").status,
              403);
  }
  {
    LoopbackConnection c(port);
    EXPECT_EQ(c.upgrade(host, "Cookie: " + cookie + "\r\n").status, 403);  // no Origin
  }
  {
    LoopbackConnection c(port);  // no device
    EXPECT_EQ(c.upgrade(host, "Origin: " + origin + "\r\n").status, 403);
  }
  {
    LoopbackConnection c(port);  // a device id the server never issued
    EXPECT_EQ(
        c.upgrade(host, "Origin: " + origin +
                            "\r\nCookie: quillmark-device=0123456789abcdef0123456789abcdef\r\n")
            .status,
        403);
  }
}

TEST_F(WebServerTest, BridgeRoundTripWithChangedEventAndTabLock) {
  const std::string cookie = deviceCookie();
  auto page = openPage(cookie);

  std::vector<json> events;
  const json made =
      call(*page, "createNote", {{"fields", {{"title", "Sveika, pasaule"}}}}, &events);
  ASSERT_TRUE(made.contains("result")) << made.dump();
  const json list = call(*page, "getNoteList", {{"route", {{"view", {{"kind", "all"}}}}}}, &events);
  ASSERT_EQ(list["result"]["total"], 1);
  EXPECT_EQ(list["result"]["items"][0]["title"], "Sveika, pasaule");
  EXPECT_EQ(list["result"]["items"][0]["id"], made["result"]["id"]);
  // The change is announced (it may arrive just after the answers).
  while (std::none_of(events.begin(), events.end(),
                      [](const json& e) { return e.value("event", "") == "changed"; })) {
    events.push_back(json::parse(page->readText()));
  }

  // A second tab of the same browser finds the lock taken and can take it over.
  auto second = openPage(cookie, "elsewhere");
  const json moved = call(*second, "useHere", json::object());
  EXPECT_NE(moved["result"]["screen"], "elsewhere");
  while (true) {
    const json e = json::parse(page->readText());
    if (e.value("event", "") == "session" && e["data"]["screen"] == "elsewhere") break;
  }
  const json theirs = call(*second, "getNoteList", {{"route", {{"view", {{"kind", "all"}}}}}});
  if (theirs.contains("error")) {  // still loading: wait for it to open
    while (json::parse(second->readText()).value("event", "") != "changed") {
    }
  }
  EXPECT_EQ(
      call(*second, "getNoteList", {{"route", {{"view", {{"kind", "all"}}}}}})["result"]["total"],
      1);

  // Another browser is another device: its own lock and its own, empty, database.
  auto other = openPage(deviceCookie());
  EXPECT_EQ(
      call(*other, "getNoteList", {{"route", {{"view", {{"kind", "all"}}}}}})["result"]["total"],
      0);

  // The device's theme is applied to the page before any script runs.
  call(*second, "setTheme", {{"theme", "dark"}});
  LoopbackConnection c(port);
  EXPECT_NE(c.get("/", host, "Cookie: " + cookie + "\r\n").body.find("<html data-theme=\"dark\""),
            std::string::npos);
}

}  // namespace
}  // namespace qm
