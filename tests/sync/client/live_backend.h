#pragma once
// quillmark-backend in this process, serving a real loopback port over the shared test
// cluster, with settings a test chooses. It can be stopped and started again on the same port
// (the data stays), as a restarted server would be.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "backend/database.h"
#include "backend_app.h"
#include "crypto_util.h"
#include "http_server.h"

namespace qm::testing {

class LiveBackend {
 public:
  explicit LiveBackend(const std::function<void(backend::BackendConfig&)>& tweak = {}) {
    dir_ = std::filesystem::temp_directory_path() / ("qm-live-backend-" + backend::randomHex(6));
    backend::BackendConfig config;
    config.dataDir = dir_;
    config.signInAttemptsPerMinute = 100000;
    config.mailRequestsPer5Min = 100000;
    config.mailIntervalSeconds = 0;
    if (tweak) tweak(config);
    EXPECT_TRUE(backend::loadOrCreateKeys(config).ok());
    app_ = std::make_unique<backend::BackendApp>(config, backend::testing::conninfo(), 4);
    startServer(0);
    app_->setBaseUrl(url());
    auto s = app_->start();
    EXPECT_TRUE(s.ok()) << s.message();
  }
  ~LiveBackend() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  unsigned short port() const { return port_; }
  const std::string& anonKey() const { return app_->config().anonKey; }
  backend::BackendApp& app() { return *app_; }

  void stop() {
    if (!server_) return;
    server_->stop();
    thread_.join();
    server_.reset();
  }
  // Serves again on the same port.
  void restart() {
    stop();
    startServer(port_);
  }

  // The token_hash of the newest mail of `kind` ("signup", "recovery") sent to `email`.
  std::string mailedTokenHash(const std::string& email, const std::string& kind) {
    std::string found;
    std::filesystem::path newest;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "outbox", ec)) {
      std::string name = e.path().filename().string();
      if (name.find("-" + kind + "-") == std::string::npos || name.size() < 4 ||
          name.substr(name.size() - 4) != ".eml")
        continue;
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find("To: " + email + "\r\n") == std::string::npos) continue;
      if (!newest.empty() && e.path().filename() < newest.filename()) continue;
      newest = e.path();
      auto at = text.find("token_hash=");
      if (at == std::string::npos) continue;
      auto end = text.find_first_of("&\r\n", at);
      found = text.substr(at + 11, end - at - 11);
    }
    return found;
  }

 private:
  void startServer(unsigned short port) {
    server_ = std::make_unique<backend::HttpServer>(*app_, 2);
    auto bound = server_->listen("127.0.0.1", port);
    ASSERT_TRUE(bound.ok()) << bound.message();
    port_ = *bound;
    thread_ = std::thread([s = server_.get()] { s->run(); });
  }

  std::filesystem::path dir_;
  std::unique_ptr<backend::BackendApp> app_;
  std::unique_ptr<backend::HttpServer> server_;
  std::thread thread_;
  unsigned short port_ = 0;
};

}  // namespace qm::testing

#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qm::testing {

// quillmark-backend as its own process over the shared test cluster, for cases that stop and
// start the server while clients hold connections to it (a process exit drops them all).
class ChildBackend {
 public:
  ChildBackend() {
    dir_ = std::filesystem::temp_directory_path() / ("qm-child-backend-" + backend::randomHex(6));
    std::filesystem::create_directories(dir_);
    start(0);
  }
  ~ChildBackend() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::string& anonKey() const { return anonKey_; }
  bool running() const { return pid_ > 0; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a frozen server must run to end
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  void restart() {
    stop();
    start(port_);
  }
  // The server dies at once (kill -9): no request in flight is finished or answered.
  void crash() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  // Serves again on the port it had (after stop() or crash()).
  void startAgain() { start(port_); }
  // A hung server: connections stay open, nothing is answered.
  // (Never kill(-1, …): that would signal every process of this user.)
  void freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

 private:
  void start(unsigned short port) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    std::string data = dir_.string(), db = backend::testing::conninfo(),
                portText = std::to_string(port);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Goes with the test: a crashed test must not leave a server holding its output open.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      ::execl(QUILLMARK_BACKEND_BIN, "quillmark-backend", "--data", data.c_str(), "--db",
              db.c_str(), "--listen", "127.0.0.1", "--port", portText.c_str(), "--autoconfirm",
              "--workers", "2", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[512];
    while (text.find("QUILLMARK_ANON_KEY=") == std::string::npos ||
           text.find('\n', text.find("QUILLMARK_ANON_KEY=")) == std::string::npos) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    auto url = text.find("QUILLMARK_BACKEND_URL=http://127.0.0.1:");
    auto key = text.find("QUILLMARK_ANON_KEY=");
    ASSERT_NE(url, std::string::npos) << text;
    ASSERT_NE(key, std::string::npos) << text;
    port_ = static_cast<unsigned short>(std::stoi(text.substr(url + 39)));
    anonKey_ = text.substr(key + 19, text.find('\n', key) - key - 19);
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  std::string anonKey_;
};

}  // namespace qm::testing
