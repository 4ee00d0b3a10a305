#pragma once
// The Supabase Auth (GoTrue) subset under /auth/v1: sign-up with e-mail confirmation, password
// sign-in, refresh, PKCE provider sign-in through a local consent page, mail links (verify,
// resend, recover), the current user, and sign-out. Mails are written to the outbox folder.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>

#include "backend_config.h"
#include "http_message.h"
#include "jwt.h"
#include "pg.h"

namespace qm::backend {

// At most `limit` attempts per key within a sliding minute.
class RateLimiter {
 public:
  explicit RateLimiter(int limit) : limit_(limit) {}
  bool allow(const std::string& key, std::chrono::steady_clock::time_point now);

 private:
  int limit_;
  std::mutex mu_;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> seen_;
};

class AuthService {
 public:
  AuthService(const BackendConfig& config, PgPool& pool, const Jwt& jwt);
  // `rest` is the path after /auth/v1/.
  HttpResponse handle(const HttpRequest& req, const std::string& rest);
  // Makes the configured administrator accounts administrators (when they exist).
  void ensureAdmins(PgConnection& db);

 private:
  HttpResponse signup(const HttpRequest& req);
  HttpResponse token(const HttpRequest& req);
  HttpResponse passwordGrant(const HttpRequest& req, const nlohmann::json& body);
  HttpResponse refreshGrant(const HttpRequest& req, const nlohmann::json& body);
  HttpResponse pkceGrant(const HttpRequest& req, const nlohmann::json& body);
  HttpResponse verify(const HttpRequest& req);
  HttpResponse resend(const HttpRequest& req);
  HttpResponse recover(const HttpRequest& req);
  HttpResponse user(const HttpRequest& req);
  HttpResponse logout(const HttpRequest& req);
  HttpResponse authorize(const HttpRequest& req);
  HttpResponse consent(const HttpRequest& req);

  // A new session for the user: session row, refresh token, access token, session JSON.
  HttpResponse issueSession(PgConnection& db, const std::string& userId, const std::string& method,
                            const HttpRequest& req, const std::string& existingSession = "");
  std::optional<nlohmann::json> userJson(PgConnection& db, const std::string& userId);
  // Writes a mail with a link carrying token_hash and type; returns false on failure.
  bool sendMail(PgConnection& db, const std::string& userId, const std::string& email,
                const std::string& kind, const std::string& redirect);
  std::string allowedRedirect(const std::optional<std::string>& requested) const;

  const BackendConfig& config_;
  PgPool& pool_;
  const Jwt& jwt_;
  RateLimiter signInLimiter_;
};

}  // namespace qm::backend
