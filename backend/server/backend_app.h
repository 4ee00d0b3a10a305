#pragma once
// One quillmark-backend instance without its network layer: configuration, keys, the
// connection pool and the four services, and the routing of HTTP requests between them.
#include <memory>

#include "auth_service.h"
#include "backend_config.h"
#include "http_message.h"
#include "jwt.h"
#include "pg.h"
#include "rest_service.h"
#include "storage_service.h"

namespace qm::backend {

class BackendApp {
 public:
  BackendApp(BackendConfig config, std::string conninfo, int poolSize);
  // The address clients use, known once the port is bound; set before start().
  void setBaseUrl(const std::string& url);
  // Applies the migrations and opens the pool.
  Status start();

  // Any HTTP request except the Realtime WebSocket upgrade. Thread-safe.
  HttpResponse handle(const HttpRequest& req);

  // Decided from the request line and headers alone, before any of the body is read.
  struct BodyPlan {
    size_t limit = 0;     // largest body accepted (answered 413 beyond it)
    bool toFile = false;  // streamed to a file in the data folder, not held in memory
  };
  // An answer that needs no body (a missing or invalid key, a refused upload), or none.
  std::optional<HttpResponse> refuseBeforeBody(const HttpRequest& req);
  BodyPlan bodyPlan(const HttpRequest& req) const;
  // 413, in the form of the service the request was for.
  HttpResponse payloadTooLarge(const HttpRequest& req) const;
  // Where a streamed body goes (removed by the network layer when nobody took it).
  std::string newUploadPath() const;
  // Answers that need neither a body nor the database, given on the serving thread.
  bool answersAtOnce(const HttpRequest& req) const;
  // Is this one of this instance's project keys (anon or service role)?
  bool validApiKey(const std::string& key) const;

  const BackendConfig& config() const { return config_; }
  const Jwt& jwt() const { return jwt_; }
  const std::string& conninfo() const { return conninfo_; }

 private:
  HttpResponse route(const HttpRequest& req);
  std::optional<HttpResponse> checkKey(const HttpRequest& req) const;

  BackendConfig config_;
  std::string conninfo_;
  Jwt jwt_;
  PgPool pool_;
  AuthService auth_;
  RestService rest_;
  StorageService storage_;
};

// Reads the instance's secret and keys from the data folder, making them on first start.
Status loadOrCreateKeys(BackendConfig& config);

}  // namespace qm::backend
