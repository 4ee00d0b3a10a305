// quillmark-web as a browser meets it: pages, the bridge, and the checks on who may use them.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>

#include "support/socket_probe.h"
#include "web/http_rules.h"
#include "web_fixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HttpResponse;
using testing::LoopbackConnection;

using testing::WebServerTest;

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
  // The interface's texts come with the page, before any answer of the core.
  const std::string open = "<script type=\"application/json\" id=\"quillmark-texts\">";
  const auto at = page.body.find(open);
  ASSERT_NE(at, std::string::npos);
  const auto end = page.body.find("</script>", at);
  ASSERT_LT(at + open.size(), end);
  EXPECT_LT(end, page.body.find("</head>"));
  const json texts = json::parse(page.body.substr(at + open.size(), end - at - open.size()));
  EXPECT_EQ(texts["texts"]["loading"], "Ielādē…");
  EXPECT_EQ(
      texts["texts"]["connectionLost"],
      "Savienojums ar Quillmark ir pārtraukts. Izmaiņas tiks saglabātas, kad tas atjaunosies.");

  // Same connection (keep-alive): the script, with its type.
  const HttpResponse js = c.get("/app.js", host);
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.header("content-type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(js.body, "console.log(1)");
}

// Answers go out in several writes (an HTTP head and body, WebSocket frames of 4 KB); with
// Nagle's algorithm the last small one waits for the browser's delayed acknowledgement, about
// 40 ms on Linux, on every answer over one frame.
TEST_F(WebServerTest, AcceptedSocketsSendWithoutWaiting) {
  LoopbackConnection http(port);
  ASSERT_EQ(http.get("/", host).status, 200);
  auto page = openPage(deviceCookie());
  std::map<unsigned short, bool> noDelay;
  for (const auto& s : testing::acceptedSockets(pid, port)) noDelay[s.peerPort] = s.noDelay;
  for (const LoopbackConnection* c : {&http, page.get()}) {
    const auto it = noDelay.find(testing::localPort(c->fd()));
    ASSERT_NE(it, noDelay.end()) << "the server holds no socket for this client";
    EXPECT_TRUE(it->second);
  }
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
