#pragma once
// Settings of one quillmark-backend instance, fixed at start.
#include <filesystem>
#include <string>
#include <vector>

namespace qm::backend {

struct BackendConfig {
  std::string baseUrl;                     // http://127.0.0.1:<port>
  std::string siteUrl;                     // where mail links lead when no redirect is allowed
  std::vector<std::string> redirectAllow;  // allowed redirect prefixes besides loopback origins
  std::filesystem::path dataDir;           // keys, outbox/, storage/
  std::string jwtSecret;
  std::string anonKey;
  std::string serviceKey;
  std::vector<std::string> adminEmails;  // accounts made administrators when they exist
  bool autoconfirm = false;              // sign-up without e-mail confirmation
  int signInAttemptsPerMinute = 30;      // per client address
  size_t maxUploadBytes = 50u * 1024 * 1024;
  long long accessTokenSeconds = 3600;

  std::filesystem::path outboxDir() const { return dataDir / "outbox"; }
  std::filesystem::path storageDir() const { return dataDir / "storage"; }
};

}  // namespace qm::backend
