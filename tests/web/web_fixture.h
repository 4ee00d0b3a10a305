#pragma once
// quillmark-web as a browser meets it: the real program on a free loopback port with a
// temporary data folder and a small interface folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "loopback_client.h"
#include "support/core_fixture.h"

namespace qm::testing {

class WebServerTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    ui = dir.path() / "ui";
    data = dir.path() / "data";
    std::filesystem::create_directories(ui);
    std::ofstream(ui / "index.html")
        << "<!doctype html><html lang=\"lv\"><head></head><body></body></html>";
    std::ofstream(ui / "app.js") << "console.log(1)";
    std::ofstream(dir.path() / "secret.txt") << "secret";
    if (launchInSetUp) launch();
  }

  // Starts the program; a descriptor limit above 0 is set for it alone.
  void launch(rlim_t descriptorLimit = 0) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      if (descriptorLimit > 0) {
        const rlimit limit{descriptorLimit, descriptorLimit};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      const std::string dataDir = data.string(), uiDir = ui.string();
      ::execl(QUILLMARK_WEB_BIN, "quillmark-web", "--listen", "127.0.0.1:0", "--data-dir",
              dataDir.c_str(), "--ui-dir", uiDir.c_str(), "--test-methods", "--check-answers",
              static_cast<char*>(nullptr));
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

  bool serverAlive() const { return pid > 0 && ::kill(pid, 0) == 0 && !exited(); }
  bool exited() const {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
  }

  // The server's open descriptors.
  std::size_t openDescriptors() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
      ++n;
    }
    return n;
  }

  // Loads the page like a browser's first visit and returns the device cookie.
  std::string deviceCookie() {
    LoopbackConnection c(port);
    const HttpResponse res = c.get("/", host);
    const std::string set = res.header("set-cookie");
    return set.substr(0, set.find(';'));
  }

  // A page's socket, its handshake accepted.
  std::unique_ptr<LoopbackConnection> connectPage(const std::string& cookie) {
    auto ws = std::make_unique<LoopbackConnection>(port);
    const HttpResponse res =
        ws->upgrade(host, "Origin: " + origin + "\r\nCookie: " + cookie + "\r\n");
    EXPECT_EQ(res.status, 101);
    return ws;
  }

  // A page's socket that has seen its session open.
  std::unique_ptr<LoopbackConnection> openPage(const std::string& cookie,
                                               std::string expectedScreen = "open") {
    auto ws = connectPage(cookie);
    ws->sendText(json{{"id", "start"}, {"method", "getSession"}}.dump());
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

  // The device folders in the data folder.
  std::vector<std::string> deviceFolders() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(data / "devices", ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  bool launchInSetUp = true;
  TempDir dir;
  std::filesystem::path ui, data;
  pid_t pid = -1;
  unsigned short port = 0;
  std::string host, origin;
  int nextId = 0;
};

// The same program, started by the test itself (after preparing its data folder or limits).
class WebServerLaunchTest : public WebServerTest {
 protected:
  WebServerLaunchTest() { launchInSetUp = false; }
};

}  // namespace qm::testing
