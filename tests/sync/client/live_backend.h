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
