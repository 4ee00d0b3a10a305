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

// At most `limit` events per key within a sliding window. Keys whose window is empty are
// forgotten, so that many distinct keys do not pile up.
class RateLimiter {
 public:
  explicit RateLimiter(int limit, std::chrono::seconds window = std::chrono::minutes(1))
      : limit_(limit), window_(window) {}
  // Records the event and says whether it was within the limit (refused ones are not recorded).
  bool allow(const std::string& key, std::chrono::steady_clock::time_point now);
  // Whether one more event would be refused now, without recording anything.
  bool full(const std::string& key, std::chrono::steady_clock::time_point now);

 private:
  void trim(std::deque<std::chrono::steady_clock::time_point>& q,
            std::chrono::steady_clock::time_point now) const;
  void prune(std::chrono::steady_clock::time_point now);
  int limit_;
  std::chrono::seconds window_;
  std::mutex mu_;
  std::map<std::string, std::deque<std::chrono::steady_clock::time_point>> seen_;
};

// Failed password sign-ins per (client address, account): a few are free, then each further
// attempt must wait twice as long as the one before (up to five minutes). Attempts refused
// while waiting are not checked and do not count. A success, or a quarter of an hour without
// failures, starts over.
class SignInBackoff {
 public:
  static constexpr int kFreeFailures = 5;
  // Seconds to wait before the next attempt may be checked; 0 when it may be now.
  long long wait(const std::string& key, std::chrono::steady_clock::time_point now);
  void failed(const std::string& key, std::chrono::steady_clock::time_point now);
  void succeeded(const std::string& key);

 private:
  struct Entry {
    int failures = 0;
    std::chrono::steady_clock::time_point last;
  };
  std::mutex mu_;
  std::map<std::string, Entry> entries_;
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
  // Admits one mail-sending request (sign-up, resend, recovery) from this client to this
  // address; an error answer when over a limit.
  std::optional<HttpResponse> admitMail(const HttpRequest& req, const std::string& kind,
                                        const std::string& email);

  const BackendConfig& config_;
  PgPool& pool_;
  const Jwt& jwt_;
  RateLimiter signInFailures_;   // per client address
  SignInBackoff signInBackoff_;  // per client address and account
  RateLimiter mailClients_;      // mail-sending requests per client address
  RateLimiter mailAddresses_;    // mails per address and kind
};

}  // namespace qm::backend
