#include "auth_service.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>

#include "caller.h"
#include "crypto_util.h"
#include "password.h"

namespace qm::backend {

using nlohmann::json;

bool RateLimiter::allow(const std::string& key, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(mu_);
  auto& q = seen_[key];
  while (!q.empty() && now - q.front() > std::chrono::minutes(1)) q.pop_front();
  if (static_cast<int>(q.size()) >= limit_) return false;
  q.push_back(now);
  return true;
}

namespace {

HttpResponse authError(int status, const std::string& code, const std::string& message,
                       json extra = json::object()) {
  extra["code"] = code;
  extra["error_code"] = code;
  extra["message"] = message;
  auto r = HttpResponse::json(status, extra);
  r.set("X-Supabase-Api-Version", "2024-01-01");
  r.set("x-sb-error-code", code);
  return r;
}

HttpResponse dbUnavailable() {
  return authError(500, "unexpected_failure", "Database error");
}

// A failed statement: logged (without parameters, which may hold secrets) and answered as 500.
HttpResponse dbFailed(const PgResult& r) {
  std::fprintf(stderr, "[auth] database error %s: %s\n", r.sqlstate().c_str(), r.message().c_str());
  return dbUnavailable();
}

std::string normaliseEmail(std::string email) {
  email.erase(0, email.find_first_not_of(" \t"));
  email.erase(email.find_last_not_of(" \t") + 1);
  std::transform(email.begin(), email.end(), email.begin(), ::tolower);
  return email;
}

bool validEmail(const std::string& email) {
  static const std::regex re(R"(^[^@\s"<>]+@[^@\s"<>]+\.[^@\s"<>]+$)");
  return email.size() <= 255 && std::regex_match(email, re);
}

bool validChallenge(const std::string& c) {
  if (c.size() < 43 || c.size() > 128) return false;
  return std::all_of(c.begin(), c.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '~' ||
           ch == '-';
  });
}

std::string htmlEscape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string withQuery(const std::string& url, const std::string& query) {
  size_t hash = url.find('#');
  std::string base = url.substr(0, hash), frag = hash == std::string::npos ? "" : url.substr(hash);
  return base + (base.find('?') == std::string::npos ? "?" : "&") + query + frag;
}

HttpResponse redirect(const std::string& location) {
  auto r = HttpResponse::empty(302);
  r.set("Location", location);
  return r;
}

json parseBody(const HttpRequest& req) {
  if (req.body.empty()) return json::object();
  auto j = json::parse(req.body, nullptr, false);
  return j.is_object() ? j : json();
}

std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Removes keys whose value is null, as GoTrue omits empty optional user fields.
json dropNulls(json j) {
  for (auto it = j.begin(); it != j.end();) {
    if (it->is_null())
      it = j.erase(it);
    else
      ++it;
  }
  return j;
}

const char* kUserJsonSql = R"SQL(
SELECT jsonb_build_object(
  'id', u.id, 'aud', u.aud, 'role', u.role, 'email', coalesce(u.email, ''), 'phone', '',
  'email_confirmed_at', u.email_confirmed_at, 'confirmed_at', u.email_confirmed_at,
  'confirmation_sent_at', u.confirmation_sent_at, 'recovery_sent_at', u.recovery_sent_at,
  'last_sign_in_at', u.last_sign_in_at, 'banned_until', u.banned_until,
  'app_metadata', u.raw_app_meta_data, 'user_metadata', u.raw_user_meta_data,
  'identities', coalesce((SELECT jsonb_agg(jsonb_build_object(
      'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id,
      'identity_data', i.identity_data, 'provider', i.provider,
      'last_sign_in_at', i.last_sign_in_at, 'created_at', i.created_at,
      'updated_at', i.updated_at, 'email', i.identity_data ->> 'email') ORDER BY i.created_at)
    FROM auth.identities i WHERE i.user_id = u.id), '[]'::jsonb),
  'created_at', u.created_at, 'updated_at', u.updated_at, 'is_anonymous', u.is_anonymous
)::text, u.banned_until > now(), u.email_confirmed_at IS NOT NULL, coalesce(u.encrypted_password, '')
FROM auth.users u WHERE u.id = $1::uuid
)SQL";

struct UserRow {
  std::string id;
  std::string hash;
  bool confirmed = false;
  bool banned = false;
  std::optional<std::string> confirmationSentAgo;  // seconds since, when set
};

std::optional<UserRow> findUser(PgConnection& db, const std::string& email) {
  auto r = db.exec(
      "SELECT id::text, coalesce(encrypted_password, ''), email_confirmed_at IS NOT NULL, "
      "coalesce(banned_until > now(), false) FROM auth.users WHERE email = $1",
      {email});
  if (!r.ok() || r.rows() == 0) return std::nullopt;
  return UserRow{r.get(0, 0), r.get(0, 1), r.get(0, 2) == "t", r.get(0, 3) == "t", std::nullopt};
}

}  // namespace

AuthService::AuthService(const BackendConfig& config, PgPool& pool, const Jwt& jwt)
    : config_(config), pool_(pool), jwt_(jwt), signInLimiter_(config.signInAttemptsPerMinute) {}

std::string AuthService::allowedRedirect(const std::optional<std::string>& requested) const {
  if (!requested || requested->empty()) return config_.siteUrl;
  const std::string& url = *requested;
  if (url.find_first_of("\r\n\t ") != std::string::npos) return config_.siteUrl;
  static const std::regex loopback(
      R"(^https?://(127\.0\.0\.1|localhost|\[::1\])(:[0-9]{1,5})?(/.*)?$)");
  if (std::regex_match(url, loopback)) return url;
  for (const auto& prefix : config_.redirectAllow)
    if (!prefix.empty() && url.rfind(prefix, 0) == 0) return url;
  if (url.rfind(config_.siteUrl, 0) == 0) return url;
  return config_.siteUrl;
}

void AuthService::ensureAdmins(PgConnection& db) {
  if (config_.adminEmails.empty()) return;
  std::string list = "{";
  for (size_t i = 0; i < config_.adminEmails.size(); ++i) {
    list += (i ? "," : "") + std::string("\"");
    for (char c : normaliseEmail(config_.adminEmails[i]))
      if (c != '"' && c != '\\') list += c;
    list += "\"";
  }
  list += "}";
  db.exec(
      "INSERT INTO public.app_admins (user_id) SELECT id FROM auth.users "
      "WHERE email = ANY($1::text[]) ON CONFLICT DO NOTHING",
      {list});
}

std::optional<json> AuthService::userJson(PgConnection& db, const std::string& userId) {
  auto r = db.exec(kUserJsonSql, {userId});
  if (!r.ok() || r.rows() == 0) return std::nullopt;
  return dropNulls(json::parse(r.get(0, 0)));
}

bool AuthService::sendMail(PgConnection& db, const std::string& userId, const std::string& email,
                           const std::string& kind, const std::string& redirectTo) {
  // The link carries the token; only its hash is stored.
  std::string token = randomHex(28);
  std::string tokenType = kind == "recovery" ? "recovery" : "confirmation";
  if (!db.exec("DELETE FROM auth.one_time_tokens WHERE user_id = $1 AND token_type = $2",
               {userId, tokenType})
           .ok())
    return false;
  if (!db.exec("INSERT INTO auth.one_time_tokens (user_id, token_type, token_hash) "
               "VALUES ($1, $2, $3)",
               {userId, tokenType, sha256Hex(token)})
           .ok())
    return false;
  db.exec(kind == "recovery" ? "UPDATE auth.users SET recovery_sent_at = now() WHERE id = $1"
                             : "UPDATE auth.users SET confirmation_sent_at = now() WHERE id = $1",
          {userId});
  std::string link = withQuery(redirectTo, "token_hash=" + token + "&type=" + kind);
  std::string subject = kind == "recovery" ? "Paroles atjaunošana — Quillmark"
                                           : "Apstiprini savu e-pasta adresi — Quillmark";
  std::string text = kind == "recovery"
                         ? "Lai izvēlētos jaunu paroli, atver šo saiti:\n\n" + link + "\n"
                         : "Lai aktivizētu savu Quillmark kontu, atver šo saiti:\n\n" + link + "\n";
  std::error_code ec;
  std::filesystem::create_directories(config_.outboxDir(), ec);
  auto name = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count()) +
              "-" + kind + "-" + randomHex(4) + ".eml";
  auto tmp = config_.outboxDir() / (name + ".tmp");
  {
    std::ofstream out(tmp, std::ios::binary);
    out << "To: " << email << "\r\nSubject: " << subject
        << "\r\nContent-Type: text/plain; charset=utf-8\r\nX-Quillmark-Link: " << link << "\r\n\r\n"
        << text;
    if (!out) return false;
  }
  // Renamed into place so that a reader never sees half a mail.
  std::filesystem::rename(tmp, config_.outboxDir() / name, ec);
  if (ec) return false;
  std::fprintf(stderr, "[auth] %s mail written to the outbox\n", kind.c_str());
  return true;
}

HttpResponse AuthService::issueSession(PgConnection& db, const std::string& userId,
                                       const std::string& method, const HttpRequest& req,
                                       const std::string& existingSession) {
  std::string sessionId = existingSession.empty() ? randomUuid() : existingSession;
  std::string ua = req.header("user-agent").value_or("");
  if (existingSession.empty()) {
    auto s = db.exec(
        "INSERT INTO auth.sessions (id, user_id, user_agent, ip) VALUES ($1, $2, nullif($3, ''), "
        "CASE WHEN $4 ~ '^[0-9a-fA-F:.]+$' THEN $4::inet END)",
        {sessionId, userId, ua, req.peer});
    if (!s.ok()) return dbFailed(s);
  } else {
    auto s = db.exec(
        "UPDATE auth.sessions SET refreshed_at = now() AT TIME ZONE 'UTC', updated_at = now(), "
        "user_agent = coalesce(nullif($2, ''), user_agent), "
        "ip = coalesce(CASE WHEN $3 ~ '^[0-9a-fA-F:.]+$' THEN $3::inet END, ip) WHERE id = $1",
        {sessionId, ua, req.peer});
    if (!s.ok()) return dbFailed(s);
  }
  std::string refresh = base64UrlEncode(randomBytes(24));
  if (!db.exec("INSERT INTO auth.refresh_tokens (token, user_id, session_id) VALUES ($1, $2, $3)",
               {sha256Hex(refresh), userId, sessionId})
           .ok())
    return dbUnavailable();
  auto user = userJson(db, userId);
  if (!user) return dbUnavailable();
  long long now = unixNow();
  json claims = {{"iss", config_.baseUrl + "/auth/v1"},
                 {"aud", "authenticated"},
                 {"exp", now + config_.accessTokenSeconds},
                 {"iat", now},
                 {"sub", userId},
                 {"email", (*user).value("email", "")},
                 {"phone", ""},
                 {"app_metadata", (*user)["app_metadata"]},
                 {"user_metadata", (*user)["user_metadata"]},
                 {"role", "authenticated"},
                 {"aal", "aal1"},
                 {"amr", json::array({{{"method", method}, {"timestamp", now}}})},
                 {"session_id", sessionId},
                 {"is_anonymous", false}};
  return HttpResponse::json(200, {{"access_token", jwt_.sign(claims)},
                                  {"token_type", "bearer"},
                                  {"expires_in", config_.accessTokenSeconds},
                                  {"expires_at", now + config_.accessTokenSeconds},
                                  {"refresh_token", refresh},
                                  {"user", *user}});
}

HttpResponse AuthService::handle(const HttpRequest& req, const std::string& rest) {
  if (rest == "signup" && req.method == "POST") return signup(req);
  if (rest == "token" && req.method == "POST") return token(req);
  if (rest == "verify" && req.method == "POST") return verify(req);
  if (rest == "resend" && req.method == "POST") return resend(req);
  if (rest == "recover" && req.method == "POST") return recover(req);
  if (rest == "user" && (req.method == "GET" || req.method == "PUT")) return user(req);
  if (rest == "logout" && req.method == "POST") return logout(req);
  if (rest == "authorize" && req.method == "GET") return authorize(req);
  if (rest == "authorize/consent" && req.method == "POST") return consent(req);
  if (rest == "health" && req.method == "GET")
    return HttpResponse::json(200, {{"name", "quillmark-backend auth"}, {"description", "ok"}});
  if (rest == "settings" && req.method == "GET")
    return HttpResponse::json(200,
                              {{"external", {{"email", true}, {"google", true}, {"apple", true}}},
                               {"disable_signup", false},
                               {"mailer_autoconfirm", config_.autoconfirm}});
  return authError(404, "not_found", "Not found");
}

HttpResponse AuthService::signup(const HttpRequest& req) {
  json body = parseBody(req);
  if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
  std::string email = normaliseEmail(str(body, "email"));
  std::string password = str(body, "password");
  if (email.empty())
    return authError(400, "validation_failed", "To signup, please provide your email");
  if (!validEmail(email))
    return authError(400, "email_address_invalid",
                     "Unable to validate email address: invalid format");
  if (password.size() < 6)
    return authError(422, "weak_password", "Password should be at least 6 characters.",
                     {{"weak_password", {{"reasons", {"length"}}}}});
  std::string redirectTo = allowedRedirect(req.param("redirect_to"));

  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  if (!db.exec("BEGIN").ok()) return dbUnavailable();
  // One sign-up per address at a time.
  db.exec("SELECT pg_advisory_xact_lock(hashtext('signup:' || $1))", {email});
  auto existing = findUser(db, email);
  std::string userId;
  if (existing && existing->confirmed) {
    db.exec("ROLLBACK");
    if (config_.autoconfirm)
      return authError(422, "user_already_exists", "User already registered");
    // Same answer shape as for a new account, so that the answer does not tell who has one.
    return HttpResponse::json(200,
                              {{"id", randomUuid()},
                               {"aud", "authenticated"},
                               {"role", "authenticated"},
                               {"email", email},
                               {"phone", ""},
                               {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
                               {"user_metadata", json::object()},
                               {"identities", json::array()},
                               {"is_anonymous", false}});
  }
  auto hash = hashPassword(password);
  if (!hash) return dbUnavailable();
  if (existing) {
    // Not confirmed yet: send the link again. The password stays as first chosen, so that a
    // second sign-up with someone else's address cannot set the password of their account.
    userId = existing->id;
  } else {
    userId = randomUuid();
    json data = body.contains("data") && body["data"].is_object() ? body["data"] : json::object();
    data["email"] = email;
    data["email_verified"] = false;
    data["phone_verified"] = false;
    data["sub"] = userId;
    auto ins = db.exec(
        "INSERT INTO auth.users (id, email, encrypted_password, raw_app_meta_data, "
        "raw_user_meta_data) VALUES ($1, $2, $3, $4::jsonb, $5::jsonb)",
        {userId, email, *hash, json{{"provider", "email"}, {"providers", {"email"}}}.dump(),
         data.dump()});
    if (!ins.ok()) return dbFailed(ins);
    auto ident = db.exec(
        "INSERT INTO auth.identities (provider_id, user_id, identity_data, provider) "
        "VALUES ($1, $2::uuid, $3::jsonb, 'email')",
        {userId, userId,
         json{{"sub", userId},
              {"email", email},
              {"email_verified", false},
              {"phone_verified", false}}
             .dump()});
    if (!ident.ok()) return dbFailed(ident);
  }
  if (config_.autoconfirm) {
    db.exec(
        "UPDATE auth.users SET email_confirmed_at = now(), last_sign_in_at = now() WHERE id = $1",
        {userId});
    ensureAdmins(db);
    auto session = issueSession(db, userId, "password", req);
    if (session.status != 200 || !commit(db).ok()) return dbUnavailable();
    return session;
  }
  if (!sendMail(db, userId, email, "signup", redirectTo)) return dbUnavailable();
  ensureAdmins(db);
  auto user = userJson(db, userId);
  if (!user || !commit(db).ok()) return dbUnavailable();
  return HttpResponse::json(200, *user);
}

HttpResponse AuthService::token(const HttpRequest& req) {
  json body = parseBody(req);
  if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
  std::string grant = req.param("grant_type").value_or("");
  if (grant == "password") return passwordGrant(req, body);
  if (grant == "refresh_token") return refreshGrant(req, body);
  if (grant == "pkce") return pkceGrant(req, body);
  return authError(400, "unsupported_grant_type",
                   "unsupported_grant_type: " + (grant.empty() ? std::string("missing") : grant));
}

HttpResponse AuthService::passwordGrant(const HttpRequest& req, const json& body) {
  if (!signInLimiter_.allow(req.peer, std::chrono::steady_clock::now()))
    return authError(429, "over_request_rate_limit", "Request rate limit reached");
  std::string email = normaliseEmail(str(body, "email"));
  std::string password = str(body, "password");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  auto user = email.empty() ? std::nullopt : findUser(db, email);
  // Unknown accounts take as long as wrong passwords.
  static const std::string dummy = hashPassword(randomHex(16)).value_or("");
  bool ok = user && !user->hash.empty() ? verifyPassword(user->hash, password)
                                        : (verifyPassword(dummy, password), false);
  if (!ok) return authError(400, "invalid_credentials", "Invalid login credentials");
  if (user->banned) return authError(400, "user_banned", "User is banned");
  if (!user->confirmed) return authError(400, "email_not_confirmed", "Email not confirmed");
  if (!db.exec("BEGIN").ok()) return dbUnavailable();
  db.exec("UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1", {user->id});
  auto session = issueSession(db, user->id, "password", req);
  if (session.status != 200 || !commit(db).ok()) return dbUnavailable();
  return session;
}

HttpResponse AuthService::refreshGrant(const HttpRequest& req, const json& body) {
  std::string refresh = str(body, "refresh_token");
  if (refresh.empty())
    return authError(400, "refresh_token_not_found",
                     "Invalid Refresh Token: Refresh Token Not Found");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  if (!db.exec("BEGIN").ok()) return dbUnavailable();
  // Spends the token atomically: of two refreshes with one token only one succeeds.
  auto spent = db.exec(
      "UPDATE auth.refresh_tokens SET revoked = true, updated_at = now() "
      "WHERE token = $1 AND NOT revoked RETURNING user_id, session_id::text",
      {sha256Hex(refresh)});
  if (!spent.ok()) return dbUnavailable();
  if (spent.rows() == 0) {
    auto used = db.exec("SELECT 1 FROM auth.refresh_tokens WHERE token = $1", {sha256Hex(refresh)});
    if (used.ok() && used.rows() > 0)
      return authError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    return authError(400, "refresh_token_not_found",
                     "Invalid Refresh Token: Refresh Token Not Found");
  }
  std::string userId = spent.get(0, 0), sessionId = spent.get(0, 1);
  auto state = db.exec(
      "SELECT coalesce(u.banned_until > now(), false), "
      "EXISTS (SELECT 1 FROM auth.sessions s WHERE s.id = $2::uuid AND "
      "(s.not_after IS NULL OR s.not_after > now())) FROM auth.users u WHERE u.id = $1::uuid",
      {userId, sessionId});
  if (!state.ok()) return dbUnavailable();
  if (state.rows() == 0 || state.get(0, 1) != "t")
    return authError(400, "session_expired", "Invalid Refresh Token: Session Expired");
  if (state.get(0, 0) == "t") return authError(400, "user_banned", "User is banned");
  auto session = issueSession(db, userId, "password", req, sessionId);
  if (session.status != 200 || !commit(db).ok()) return dbUnavailable();
  return session;
}

HttpResponse AuthService::pkceGrant(const HttpRequest& req, const json& body) {
  std::string code = str(body, "auth_code"), verifier = str(body, "code_verifier");
  if (code.empty() || verifier.empty())
    return authError(400, "validation_failed",
                     "invalid request: both auth code and code verifier should be non-empty");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  if (!db.exec("BEGIN").ok()) return dbUnavailable();
  auto flow = db.exec(
      "DELETE FROM auth.flow_state WHERE auth_code = $1 AND authentication_method = 'oauth' "
      "RETURNING user_id::text, code_challenge, code_challenge_method, "
      "created_at < now() - interval '300 seconds'",
      {code});
  if (!flow.ok()) return dbUnavailable();
  if (flow.rows() == 0)
    return authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  if (flow.get(0, 3) == "t") {
    commit(db);
    return authError(422, "flow_state_expired", "invalid flow state, flow state has expired");
  }
  std::string challenge = flow.get(0, 1), method = flow.get(0, 2);
  std::string computed = method == "plain" ? verifier : base64UrlEncode(sha256(verifier));
  if (!constantTimeEqual(computed, challenge)) {
    commit(db);  // the code is spent either way
    return authError(400, "bad_code_verifier",
                     "code challenge does not match previously saved code verifier");
  }
  std::string userId = flow.get(0, 0);
  auto banned = db.exec(
      "SELECT coalesce(banned_until > now(), false) FROM auth.users WHERE id = $1", {userId});
  if (!banned.ok() || banned.rows() == 0) return dbUnavailable();
  if (banned.get(0, 0) == "t") return authError(400, "user_banned", "User is banned");
  db.exec("UPDATE auth.users SET last_sign_in_at = now() WHERE id = $1", {userId});
  auto session = issueSession(db, userId, "oauth", req);
  if (session.status != 200 || !commit(db).ok()) return dbUnavailable();
  return session;
}

HttpResponse AuthService::verify(const HttpRequest& req) {
  json body = parseBody(req);
  if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
  std::string hash = str(body, "token_hash"), type = str(body, "type");
  std::string tokenType;
  if (type == "signup" || type == "email" || type == "magiclink" || type == "invite")
    tokenType = "confirmation";
  else if (type == "recovery")
    tokenType = "recovery";
  else
    return authError(400, "validation_failed", "Verify requires a verification type");
  if (hash.empty())
    return authError(400, "validation_failed", "Verify requires a token or a token hash");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  if (!db.exec("BEGIN").ok()) return dbUnavailable();
  auto used = db.exec(
      "DELETE FROM auth.one_time_tokens WHERE token_hash = $1 AND token_type = $2 "
      "AND created_at > now() - interval '24 hours' RETURNING user_id::text",
      {sha256Hex(hash), tokenType});
  if (!used.ok()) return dbUnavailable();
  if (used.rows() == 0)
    return authError(403, "otp_expired", "Email link is invalid or has expired");
  std::string userId = used.get(0, 0);
  // Following a mailed link proves the address, for recovery links too.
  db.exec(
      "UPDATE auth.users SET email_confirmed_at = coalesce(email_confirmed_at, now()), "
      "last_sign_in_at = now(), "
      "raw_user_meta_data = raw_user_meta_data || '{\"email_verified\": true}'::jsonb "
      "WHERE id = $1",
      {userId});
  db.exec(
      "UPDATE auth.identities SET identity_data = identity_data || "
      "'{\"email_verified\": true}'::jsonb WHERE user_id = $1 AND provider = 'email'",
      {userId});
  auto banned = db.exec(
      "SELECT coalesce(banned_until > now(), false) FROM auth.users WHERE id = $1", {userId});
  if (banned.ok() && banned.rows() && banned.get(0, 0) == "t") {
    commit(db);
    return authError(400, "user_banned", "User is banned");
  }
  auto session = issueSession(db, userId, tokenType == "recovery" ? "recovery" : "otp", req);
  if (session.status != 200 || !commit(db).ok()) return dbUnavailable();
  return session;
}

HttpResponse AuthService::resend(const HttpRequest& req) {
  json body = parseBody(req);
  if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
  std::string email = normaliseEmail(str(body, "email")), type = str(body, "type");
  if (type != "signup")
    return authError(400, "validation_failed", "Missing one of these types: signup, email_change");
  if (!validEmail(email))
    return authError(400, "email_address_invalid",
                     "Unable to validate email address: invalid format");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  auto r = db.exec(
      "SELECT id::text, confirmation_sent_at > now() - interval '60 seconds' FROM auth.users "
      "WHERE email = $1 AND email_confirmed_at IS NULL",
      {email});
  if (r.ok() && r.rows() == 1) {
    if (r.get(0, 1) == "t")
      return authError(429, "over_email_send_rate_limit",
                       "For security purposes, you can only request this after 60 seconds.");
    if (!db.exec("BEGIN").ok()) return dbUnavailable();
    if (!sendMail(db, r.get(0, 0), email, "signup", allowedRedirect(req.param("redirect_to"))) ||
        !commit(db).ok())
      return dbUnavailable();
  }
  return HttpResponse::json(200, json::object());
}

HttpResponse AuthService::recover(const HttpRequest& req) {
  json body = parseBody(req);
  if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
  std::string email = normaliseEmail(str(body, "email"));
  if (!validEmail(email))
    return authError(400, "email_address_invalid",
                     "Unable to validate email address: invalid format");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  auto r = db.exec(
      "SELECT id::text, coalesce(recovery_sent_at > now() - interval '60 seconds', false) "
      "FROM auth.users WHERE email = $1",
      {email});
  // The answer is the same whether or not the account exists.
  if (r.ok() && r.rows() == 1 && r.get(0, 1) != "t") {
    if (!db.exec("BEGIN").ok()) return dbUnavailable();
    if (!sendMail(db, r.get(0, 0), email, "recovery", allowedRedirect(req.param("redirect_to"))) ||
        !commit(db).ok())
      return dbUnavailable();
  }
  return HttpResponse::json(200, json::object());
}

HttpResponse AuthService::user(const HttpRequest& req) {
  auto who = callerOf(req, jwt_);
  if (!who.caller || who.caller->token.empty())
    return who.caller
               ? authError(401, "no_authorization", "This endpoint requires a valid Bearer token")
               : authError(
                     403, "bad_jwt",
                     "invalid JWT: unable to parse or verify signature, " + who.failure.message);
  const Caller& caller = *who.caller;
  if (caller.role != "authenticated" || caller.userId().empty())
    return authError(403, "bad_jwt", "invalid claim: missing sub claim");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  std::string sessionId = caller.claims.value("session_id", "");
  auto live = db.exec("SELECT 1 FROM auth.sessions WHERE id::text = $1 AND user_id::text = $2",
                      {sessionId, caller.userId()});
  if (!live.ok()) return dbUnavailable();
  if (live.rows() == 0)
    return authError(403, "session_not_found",
                     "Session from session_id claim in JWT does not exist");
  db.exec("UPDATE auth.sessions SET updated_at = now() WHERE id::text = $1", {sessionId});
  if (req.method == "PUT") {
    json body = parseBody(req);
    if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
    if (body.contains("email") && body["email"].is_string())
      return authError(422, "email_change_not_supported",
                       "Changing the e-mail address is not supported by this server");
    if (body.contains("password") && body["password"].is_string()) {
      std::string password = body["password"];
      if (password.size() < 6)
        return authError(422, "weak_password", "Password should be at least 6 characters.",
                         {{"weak_password", {{"reasons", {"length"}}}}});
      auto old = db.exec("SELECT coalesce(encrypted_password, '') FROM auth.users WHERE id = $1",
                         {caller.userId()});
      if (old.ok() && old.rows() && verifyPassword(old.get(0, 0), password))
        return authError(422, "same_password",
                         "New password should be different from the old password.");
      auto hash = hashPassword(password);
      if (!hash) return dbUnavailable();
      db.exec("UPDATE auth.users SET encrypted_password = $2, updated_at = now() WHERE id = $1",
              {caller.userId(), *hash});
    }
    if (body.contains("data") && body["data"].is_object())
      db.exec(
          "UPDATE auth.users SET raw_user_meta_data = raw_user_meta_data || $2::jsonb, "
          "updated_at = now() WHERE id = $1",
          {caller.userId(), body["data"].dump()});
  }
  auto u = userJson(db, caller.userId());
  if (!u) return authError(404, "user_not_found", "User from sub claim in JWT does not exist");
  return HttpResponse::json(200, *u);
}

HttpResponse AuthService::logout(const HttpRequest& req) {
  auto who = callerOf(req, jwt_);
  if (!who.caller || who.caller->token.empty())
    return who.caller
               ? authError(401, "no_authorization", "This endpoint requires a valid Bearer token")
               : authError(403, "bad_jwt", "invalid JWT: " + who.failure.message);
  const Caller& caller = *who.caller;
  std::string scope = req.param("scope").value_or("global");
  std::string sessionId = caller.claims.value("session_id", "");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  if (scope == "local") {
    db.exec("DELETE FROM auth.sessions WHERE id::text = $1 AND user_id::text = $2",
            {sessionId, caller.userId()});
  } else if (scope == "others") {
    db.exec("DELETE FROM auth.sessions WHERE user_id::text = $1 AND id::text <> $2",
            {caller.userId(), sessionId});
  } else if (scope == "global") {
    db.exec("DELETE FROM auth.sessions WHERE user_id::text = $1", {caller.userId()});
    db.exec("DELETE FROM auth.refresh_tokens WHERE user_id = $1", {caller.userId()});
  } else {
    return authError(400, "validation_failed", "Unsupported logout scope \"" + scope + "\"");
  }
  return HttpResponse::empty(204);
}

HttpResponse AuthService::authorize(const HttpRequest& req) {
  std::string provider = req.param("provider").value_or("");
  if (provider != "google" && provider != "apple")
    return authError(400, "validation_failed",
                     "Unsupported provider: Provider " + provider + " could not be found");
  std::string redirectTo = allowedRedirect(req.param("redirect_to"));
  std::string challenge = req.param("code_challenge").value_or("");
  std::string method = req.param("code_challenge_method").value_or("");
  std::transform(method.begin(), method.end(), method.begin(), ::tolower);
  if (challenge.empty())
    return redirect(withQuery(
        redirectTo, "error=invalid_request&error_code=validation_failed&error_description=" +
                        percentEncode("This server supports the PKCE flow only")));
  if (!validChallenge(challenge) || (method != "s256" && method != "plain"))
    return authError(400, "validation_failed", "Code challenge or method is invalid");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  std::string flowId = randomUuid();
  auto ins = db.exec(
      "INSERT INTO auth.flow_state (id, auth_code, code_challenge, code_challenge_method, "
      "provider_type, authentication_method, redirect_to) VALUES ($1, $2, $3, $4, $5, 'pending', "
      "$6)",
      {flowId, "pending-" + randomHex(16), challenge, method == "s256" ? "s256" : "plain", provider,
       redirectTo});
  if (!ins.ok()) return dbUnavailable();
  std::string label = provider == "google" ? "Google" : "Apple";
  HttpResponse r;
  r.set("Content-Type", "text/html; charset=utf-8");
  r.set(
      "Content-Security-Policy",
      "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; frame-ancestors 'none'");
  r.set("Cache-Control", "no-store");
  r.body =
      "<!doctype html><html lang=\"lv\"><head><meta charset=\"utf-8\"><title>" + label +
      " — Quillmark (lokālais serveris)</title><style>body{font-family:sans-serif;max-width:28em;"
      "margin:4em auto;padding:0 1em}input,button{font-size:1em;padding:.4em;margin:.3em 0}"
      "input{width:100%;box-sizing:border-box}</style></head><body><h1>" +
      label +
      "</h1><p>Lokālā pieteikšanās pārbaudēm: ievadi e-pasta adresi, ar kuru turpināt.</p>"
      "<form method=\"post\" action=\"/auth/v1/authorize/consent\">"
      "<input type=\"hidden\" name=\"flow\" value=\"" +
      htmlEscape(flowId) +
      "\">"
      "<label>E-pasts<input type=\"email\" name=\"email\" required autofocus></label>"
      "<button name=\"action\" value=\"allow\" type=\"submit\">Turpināt</button> "
      "<button name=\"action\" value=\"deny\" type=\"submit\" formnovalidate>Atcelt</button>"
      "</form></body></html>";
  return r;
}

HttpResponse AuthService::consent(const HttpRequest& req) {
  std::vector<std::pair<std::string, std::string>> form;
  std::string ignored;
  parseTarget("?" + req.body, ignored, form);
  auto field = [&](const std::string& k) {
    for (const auto& [n, v] : form)
      if (n == k) return v;
    return std::string();
  };
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  if (!db.exec("BEGIN").ok()) return dbUnavailable();
  auto flow = db.exec(
      "SELECT provider_type, redirect_to FROM auth.flow_state WHERE id::text = $1 "
      "AND authentication_method = 'pending' AND created_at > now() - interval '300 seconds' "
      "FOR UPDATE",
      {field("flow")});
  if (!flow.ok()) return dbUnavailable();
  if (flow.rows() == 0)
    return authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  std::string provider = flow.get(0, 0), redirectTo = flow.get(0, 1);
  auto fail = [&](const std::string& code, const std::string& text) {
    db.exec("DELETE FROM auth.flow_state WHERE id::text = $1", {field("flow")});
    commit(db);
    std::string q =
        "error=access_denied&error_code=" + code + "&error_description=" + percentEncode(text);
    return redirect(withQuery(redirectTo, q) + "#" + q + "&sb=");
  };
  if (field("action") != "allow") return fail("access_denied", "The user denied the request");
  std::string email = normaliseEmail(field("email"));
  if (!validEmail(email)) return fail("validation_failed", "Unable to validate email address");

  db.exec("SELECT pg_advisory_xact_lock(hashtext('signup:' || $1))", {email});
  auto user = findUser(db, email);
  std::string userId;
  if (user) {
    userId = user->id;
    if (user->banned) return fail("user_banned", "User is banned");
    db.exec(
        "UPDATE auth.users SET email_confirmed_at = coalesce(email_confirmed_at, now()), "
        "raw_app_meta_data = jsonb_set(raw_app_meta_data, '{providers}', "
        "(SELECT to_jsonb(array_agg(DISTINCT p)) FROM (SELECT jsonb_array_elements_text("
        "coalesce(raw_app_meta_data -> 'providers', '[]')) p UNION SELECT $2) x)) WHERE id = $1",
        {userId, provider});
  } else {
    userId = randomUuid();
    auto ins = db.exec(
        "INSERT INTO auth.users (id, email, email_confirmed_at, raw_app_meta_data, "
        "raw_user_meta_data) "
        "VALUES ($1, $2, now(), $3::jsonb, $4::jsonb)",
        {userId, email, json{{"provider", provider}, {"providers", {provider}}}.dump(),
         json{{"email", email}, {"email_verified", true}, {"sub", email}, {"iss", provider}}
             .dump()});
    if (!ins.ok()) return dbUnavailable();
  }
  db.exec(
      "INSERT INTO auth.identities (provider_id, user_id, identity_data, provider, "
      "last_sign_in_at) "
      "VALUES ($1, $2, $3::jsonb, $4, now()) ON CONFLICT (provider_id, provider) "
      "DO UPDATE SET last_sign_in_at = now()",
      {email, userId, json{{"sub", email}, {"email", email}, {"email_verified", true}}.dump(),
       provider});
  ensureAdmins(db);
  std::string code = randomUuid();
  auto upd = db.exec(
      "UPDATE auth.flow_state SET user_id = $2, auth_code = $3, authentication_method = 'oauth', "
      "created_at = now() WHERE id::text = $1",
      {field("flow"), userId, code});
  if (!upd.ok() || !commit(db).ok()) return dbUnavailable();
  return redirect(withQuery(redirectTo, "code=" + code));
}

}  // namespace qm::backend
