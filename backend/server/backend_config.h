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
  // The local consent page standing in for Google and Apple: anyone who reaches it can sign in
  // to a provider-linked test account, so it exists only when asked for, on loopback only.
  bool devProviders = false;
  int signInAttemptsPerMinute = 30;  // failed password sign-ins per client address
  int mailRequestsPer5Min = 30;      // sign-ups, resends and recoveries per client address
  int mailIntervalSeconds = 60;      // between two mails of one kind to one address
  size_t maxUploadBytes = 50u * 1024 * 1024;
  size_t maxJsonBodyBytes = 16u * 1024 * 1024;  // REST bodies; Auth's are far smaller
  long long accessTokenSeconds = 3600;
  int maxConnections = 0;  // open HTTP and WebSocket connections; 0: from the descriptor limit

  std::filesystem::path outboxDir() const { return dataDir / "outbox"; }
  std::filesystem::path storageDir() const { return dataDir / "storage"; }
};

}  // namespace qm::backend
