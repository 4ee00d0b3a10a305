// The socket of a page opened at a public note address: it needs no cookie and makes no device,
// answers only what the shared-note view asks, and is bounded in message size and in requests.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "web_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::LoopbackConnection;
using testing::WebServerTest;

class PublicPageTest : public WebServerTest {
 protected:
  std::unique_ptr<LoopbackConnection> connectPublic(const std::string& extra = "") {
    auto ws = std::make_unique<LoopbackConnection>(port);
    const auto res = ws->upgrade(host, "Origin: " + origin + "\r\n" + extra, "/ws/shared");
    EXPECT_EQ(res.status, 101);
    return ws;
  }
};

TEST_F(PublicPageTest, AnswersOnlyTheSharedNoteViewAndMakesNoDevice) {
  auto ws = connectPublic();
  EXPECT_EQ(call(*ws, "appRoot", {{"fragment", "#/s/" + std::string(36, 'a')}})["result"],
            json({{"sharedToken", std::string(36, 'a')}}));
  EXPECT_TRUE(call(*ws, "getTexts", json::object())["result"]["texts"].is_object());
  // This server has no backend: the view's error state, without a session or a device.
  EXPECT_EQ(call(*ws, "loadSharedNote", {{"token", std::string(36, 'a')}})["result"],
            json({{"state", "error"}, {"note", nullptr}}));
  for (const char* method : {"getSession", "useHere", "storageSet", "getSidebar", "createNote",
                             "shareNote", "signIn", "setTheme"}) {
    EXPECT_EQ(call(*ws, method, json::object())["error"]["code"], "unknownMethod") << method;
  }
  // A cookie of a device changes nothing: the public page is never a device's page.
  const std::string cookie = deviceCookie();
  auto withCookie = connectPublic("Cookie: " + cookie + "\r\n");
  EXPECT_EQ(call(*withCookie, "storageGet", {{"key", "k"}})["error"]["code"], "unknownMethod");
  EXPECT_TRUE(deviceFolders().empty()) << deviceFolders().size();
}

TEST_F(PublicPageTest, ForeignOriginsLargeMessagesAndFloodsAreRefused) {
  {
    LoopbackConnection c(port);
    EXPECT_EQ(c.upgrade(host, "Origin: https://evil.example\r\n", "/ws/shared").status, 403);
    LoopbackConnection none(port);
    EXPECT_EQ(none.upgrade(host, "", "/ws/shared").status, 403);
  }
  {
    auto ws = connectPublic();
    ws->sendText(json{
        {"id", 1}, {"method", "loadSharedNote"}, {"params", {{"token", std::string(20'000, 'a')}}}}
                     .dump());
    EXPECT_TRUE(ws->closedByServer(5000));
  }
  // Every public page draws from one budget: a flood gets refusals, not work.
  auto ws = connectPublic();
  constexpr int kRequests = 200;
  for (int i = 0; i < kRequests; ++i) {
    ws->sendText(json{{"id", i}, {"method", "appRoot"}, {"params", {{"fragment", "#/"}}}}.dump());
  }
  int answered = 0, refused = 0;
  for (int i = 0; i < kRequests; ++i) {
    const json m = json::parse(ws->readText());
    if (m.contains("result")) ++answered;
    if (m.contains("error")) {
      EXPECT_EQ(m["error"]["code"], "failed");
      ++refused;
    }
  }
  EXPECT_GT(refused, 0);
  EXPECT_LT(answered, 100);
  // Other pages of the application are not touched by it.
  auto app = connectPage(deviceCookie());
  EXPECT_TRUE(call(*app, "storageGet", {{"key", "k"}}).contains("result"));
}

}  // namespace
}  // namespace qm
