/*
 * Serves the token-based sign-in protocol under /auth/v1: handle dispatches on the sub-path and
 * method, and each handler checks its input, consults in-memory limiters, leases a pooled database
 * connection and commits its own transaction. RateLimiter and SignInBackoff keep per-key
 * timestamps and failure counts in this process, each behind its own mutex, so their limits reset
 * on restart. Accounts, identities, sessions, refresh tokens, mailed one-time tokens and PKCE flow
 * states live in auth schema tables, and refresh and mail tokens are stored only as SHA-256
 * hashes. Mail is written as files into an outbox directory rather than sent. Every successful
 * sign-in path ends in issueSession, which must run inside the caller's open transaction; the
 * caller commits only when the answer's status is 200.
 */
#include "auth_service.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <regex>

#include "caller.h"
#include "core/json_read.h"
#include "crypto_util.h"
#include "password.h"
#include "redirect_rule.h"

namespace qm::backend {

using nlohmann::json;

using Clock = std::chrono::steady_clock;

// Drops timestamps at least window_ old from the front. allow appends at the back, so the deque
// stays in arrival order and the first fresh entry ends the loop.
void RateLimiter::trim(std::deque<Clock::time_point>& q, Clock::time_point now) const {
  while (!q.empty() && now - q.front() >= window_) q.pop_front();
}

// Housekeeping runs only once the map holds 4096 keys; below that, idle keys are kept. Each key is
// trimmed and erased when its queue empties, so keys with no request inside the window are
// released.
void RateLimiter::prune(Clock::time_point now) {
  if (seen_.size() < 4096) return;
  for (auto it = seen_.begin(); it != seen_.end();) {
    trim(it->second, now);
    it = it->second.empty() ? seen_.erase(it) : std::next(it);
  }
}

// Records one request for key and says whether it fits: refused when the queue already holds
// limit_ timestamps inside the window. A refused request is not recorded, so a client that keeps
// retrying is freed as its older entries age out. Example: limit 1, window 60 s, calls at 0 s and
// 30 s: the second is refused, and a call at 61 s passes.
bool RateLimiter::allow(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  prune(now);
  auto& q = seen_[key];
  trim(q, now);
  if (static_cast<int>(q.size()) >= limit_) return false;
  // With a zero window nothing is kept, since trim would drop every entry anyway (now - front >=
  // 0); such a limiter allows every call when limit_ is positive.
  if (window_.count() > 0) q.push_back(now);
  return true;
}

// Asks the same question as allow without recording anything; an unknown key is never full.
// passwordGrant checks the per-client ceiling this way and calls allow only on failures, so
// successful sign-ins use none of the budget.
bool RateLimiter::full(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = seen_.find(key);
  if (it == seen_.end()) return false;
  trim(it->second, now);
  return static_cast<int>(it->second.size()) >= limit_;
}

namespace {
// How long a key's failure history is remembered after its latest failure; older histories count
// as clean.
constexpr auto kBackoffMemory = std::chrono::minutes(15);
}

// Seconds the key must still wait before another password attempt, rounded up; 0 when it may try
// now. A history whose last failure is kBackoffMemory old is erased here.
long long SignInBackoff::wait(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return 0;
  if (now - it->second.last >= kBackoffMemory) {
    entries_.erase(it);
    return 0;
  }
  // Example: with failures equal to kFreeFailures, over is 0 and the delay is 2^0 = 1 s; over = 3
  // gives 8 s. over is clamped to 9 so the shift stays small, and 2^9 = 512 is then cut to 300 s.
  int over = it->second.failures - kFreeFailures;
  if (over < 0) return 0;
  auto delay = std::chrono::seconds(std::min(300LL, 1LL << std::min(over, 9)));
  auto ready = it->second.last + delay;
  // The delay runs from the last failure; 1.2 s remaining reads as 2.
  return ready <= now ? 0 : std::chrono::ceil<std::chrono::seconds>(ready - now).count();
}

// Counts one failure for key. Once the map reaches 4096 entries, entries idle for kBackoffMemory
// are swept first. A stale history is reset before counting, so a failure after 15 quiet minutes
// starts again at one.
void SignInBackoff::failed(const std::string& key, Clock::time_point now) {
  std::lock_guard lock(mu_);
  if (entries_.size() >= 4096)
    for (auto it = entries_.begin(); it != entries_.end();)
      it = now - it->second.last >= kBackoffMemory ? entries_.erase(it) : std::next(it);
  auto& e = entries_[key];
  if (e.failures > 0 && now - e.last >= kBackoffMemory) e.failures = 0;
  ++e.failures;
  e.last = now;
}

// A correct password clears only the history for this client-and-address key.
void SignInBackoff::succeeded(const std::string& key) {
  std::lock_guard lock(mu_);
  entries_.erase(key);
}

namespace {

// Every auth error has this shape: the code in both "code" and "error_code", the message, any
// extra fields, and the code repeated in a header so a client can read it without parsing the
// body.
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

// All database trouble gets this same answer, with no detail for the client.
HttpResponse dbUnavailable() {
  return authError(500, "unexpected_failure", "Database error");
}

// A failed statement: logged (without parameters, which may hold secrets) and answered as 500.
HttpResponse dbFailed(const PgResult& r) {
  std::fprintf(stderr, "[auth] database error %s: %s\n", r.sqlstate().c_str(), r.message().c_str());
  return dbUnavailable();
}

// Trims spaces and tabs at both ends and lowercases with ::tolower, so lookups match however the
// address was typed. An all-blank input becomes empty: find_first_not_of yields npos and
// everything is erased, then find_last_not_of's npos + 1 wraps to 0.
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

// A PKCE code challenge: 43 to 128 characters of letters, digits and ". _ ~ -". An unpadded
// base64url SHA-256 digest is exactly 43 characters, the shortest length accepted.
bool validChallenge(const std::string& c) {
  if (c.size() < 43 || c.size() > 128) return false;
  return std::all_of(c.begin(), c.end(), [](char ch) {
    return std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '_' || ch == '~' ||
           ch == '-';
  });
}

// Escapes the five characters that could close a quoted attribute or open markup, so a value can
// sit inside an HTML attribute.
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

// A 302 with no body; the browser follows Location.
HttpResponse redirect(const std::string& location) {
  auto r = HttpResponse::empty(302);
  r.set("Location", location);
  return r;
}

// The body as an object; null when it is not JSON, nested too deep, or not an object.
json parseBody(const HttpRequest& req) {
  // An empty body counts as an empty object, so a request without one reaches the field checks,
  // such as a missing email, rather than bad_json.
  if (req.body.empty()) return json::object();
  auto j = qm::readJson(req.body);
  return j && j->is_object() ? std::move(*j) : json();
}

// User metadata kept in the account and copied into every access token: a small flat object.
bool validMetadata(const json& data) {
  // Measured on the serialised text: at most 4096 bytes and nesting depth within 8, so a large or
  // deep object is refused before it reaches the database.
  if (!data.is_object()) return false;
  std::string text = data.dump();
  return text.size() <= 4096 && qm::jsonDepthWithin(text, 8);
}

// Long enough for any passphrase; longer ones are refused before hashing.
constexpr size_t kMaxPassword = 1024;

// Shared answer for the per-client limits: mail requests, the sign-in ceiling and the cap on
// pending flows.
HttpResponse overRequestLimit() {
  return authError(429, "over_request_rate_limit", "Request rate limit reached");
}

// A missing key and a non-string value both read as "", so callers test only for empty.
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

// One row per user: column 0 is the user object as text, then whether a ban is in force (null when
// banned_until is null), whether the address is confirmed, and the password hash or ''. Identities
// are listed oldest first, and an account with none gets []. userJson reads only column 0.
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

// An account as findUser fills it; hash is '' for an account stored without a password, and such
// an account always fails a password sign-in.
struct UserRow {
  std::string id;
  std::string hash;
  bool confirmed = false;
  bool banned = false;
  std::optional<std::string> confirmationSentAgo;  // seconds since, when set
};

// What a sign-up answers: the new account's user object. Built from the values, so that the
// answer for an address that already has an account (made up, with a random id) cannot be told
// apart from a real one.
std::optional<json> signupAnswer(PgConnection& db, const std::string& userId,
                                 const std::string& identityId, const std::string& email,
                                 const json& userMeta, const json& identityData) {
  // The database builds the object so its timestamps come from now() as a stored account's would.
  // The same query serves a real sign-up and a made-up one with fresh ids; it always shows the
  // fixed app metadata of an email account and a single email identity.
  auto r = db.exec(
      "SELECT jsonb_build_object('id', $1::uuid, 'aud', 'authenticated', 'role', "
      "'authenticated', 'email', $2::text, 'phone', '', 'confirmation_sent_at', now(), "
      "'app_metadata', '{\"provider\": \"email\", \"providers\": [\"email\"]}'::jsonb, "
      "'user_metadata', $3::jsonb, 'identities', jsonb_build_array(jsonb_build_object("
      "'identity_id', $4::uuid, 'id', $1::text, 'user_id', $1::uuid, 'identity_data', $5::jsonb, "
      "'provider', 'email', 'last_sign_in_at', null, 'created_at', now(), 'updated_at', now(), "
      "'email', $2::text)), 'created_at', now(), 'updated_at', now(), 'is_anonymous', false)::text",
      {userId, email, userMeta.dump(), identityId, identityData.dump()});
  // A failed statement or an unexpected row count yields nullopt, which callers answer as 500.
  if (!r.ok() || r.rows() != 1) return std::nullopt;
  return qm::readJson(r.get(0, 0));
}

// Exact match on the stored address, so callers pass it through normaliseEmail first; only the
// first row is read, and the ban flag is false when no ban is set.
std::optional<UserRow> findUser(PgConnection& db, const std::string& email) {
  auto r = db.exec(
      "SELECT id::text, coalesce(encrypted_password, ''), email_confirmed_at IS NOT NULL, "
      "coalesce(banned_until > now(), false) FROM auth.users WHERE email = $1",
      {email});
  if (!r.ok() || r.rows() == 0) return std::nullopt;
  return UserRow{r.get(0, 0), r.get(0, 1), r.get(0, 2) == "t", r.get(0, 3) == "t", std::nullopt};
}

}  // namespace

// signInFailures_ caps failed sign-ins per client address; mailClients_ allows mailRequestsPer5Min
// mail-producing requests per client in any 5 minutes; mailAddresses_ allows one mail per kind and
// address every mailIntervalSeconds.
AuthService::AuthService(const BackendConfig& config, PgPool& pool, const Jwt& jwt)
    : config_(config),
      pool_(pool),
      jwt_(jwt),
      signInFailures_(config.signInAttemptsPerMinute),
      mailClients_(config.mailRequestsPer5Min, std::chrono::minutes(5)),
      mailAddresses_(1, std::chrono::seconds(config.mailIntervalSeconds)) {}

// The site URL is always allowed beside the configured list. A missing, empty or refused redirect
// falls back to the site URL, so a bad redirect_to never produces an error answer.
std::string AuthService::allowedRedirect(const std::optional<std::string>& requested) const {
  if (!requested || requested->empty()) return config_.siteUrl;
  std::vector<std::string> allowed = config_.redirectAllow;
  allowed.push_back(config_.siteUrl);
  return redirectAllowed(*requested, allowed) ? *requested : config_.siteUrl;
}

// Checks two budgets in order, the client's and then one per kind and address. A client already
// over its budget never touches the address budget; a request that passes the client check but
// fails the address check has still used a slot of the client's budget. nullopt means the mail may
// go.
std::optional<HttpResponse> AuthService::admitMail(const HttpRequest& req, const std::string& kind,
                                                   const std::string& email) {
  auto now = Clock::now();
  if (!mailClients_.allow(req.peer, now)) return overRequestLimit();
  // The same answer whether or not the address has an account, so it tells nobody anything.
  if (!mailAddresses_.allow(kind + ":" + email, now))
    return authError(429, "over_email_send_rate_limit",
                     "Email rate limit exceeded: for security purposes, you can only request "
                     "this after " +
                         std::to_string(config_.mailIntervalSeconds) + " seconds.");
  return std::nullopt;
}

// Grants administrator rights to configured addresses whose accounts qualify; it can run
// repeatedly because ON CONFLICT skips existing grants. Its result is ignored, so a failed grant
// does not fail the caller.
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
  // Only an account whose address was proven through a mailed link: a made-up provider identity
  // or a pending sign-up under the administrator's address must not become an administrator.
  db.exec(
      "INSERT INTO public.app_admins (user_id) SELECT u.id FROM auth.users u "
      "WHERE u.email = ANY($1::text[]) AND u.email_confirmed_at IS NOT NULL "
      "AND coalesce(u.raw_user_meta_data ->> 'email_verified', '') = 'true' "
      "AND EXISTS (SELECT 1 FROM auth.identities i WHERE i.user_id = u.id AND i.provider = "
      "'email') "
      "ON CONFLICT DO NOTHING",
      {list});
}

// The user object as clients see it, null fields removed; nullopt when the id has no row or the
// text does not parse.
std::optional<json> AuthService::userJson(PgConnection& db, const std::string& userId) {
  auto r = db.exec(kUserJsonSql, {userId});
  if (!r.ok() || r.rows() == 0) return std::nullopt;
  auto user = qm::readJson(r.get(0, 0));
  if (!user) return std::nullopt;
  return dropNulls(std::move(*user));
}

// Issues one mailed link for userId. Any earlier unused token of the same type is deleted first,
// so only the newest link works; kind "recovery" maps to a recovery token and every other kind to
// a confirmation one. Runs inside the caller's transaction and returns false on a database or file
// failure, after which callers answer 500 without committing.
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
  // Result ignored: this timestamp only feeds the user object.
  db.exec(kind == "recovery" ? "UPDATE auth.users SET recovery_sent_at = now() WHERE id = $1"
                             : "UPDATE auth.users SET confirmation_sent_at = now() WHERE id = $1",
          {userId});
  // The raw token goes into the link as token_hash; verify hashes what comes back and matches it
  // against the stored digest.
  std::string link = withQuery(redirectTo, "token_hash=" + token + "&type=" + kind);
  std::string subject = kind == "recovery" ? "Paroles atjaunošana — Quillmark"
                                           : "Apstiprini savu e-pasta adresi — Quillmark";
  std::string text = kind == "recovery"
                         ? "Lai izvēlētos jaunu paroli, atver šo saiti:\n\n" + link + "\n"
                         : "Lai aktivizētu savu Quillmark kontu, atver šo saiti:\n\n" + link + "\n";
  std::error_code ec;
  // A directory error is ignored here; it surfaces as the write or the rename failing.
  std::filesystem::create_directories(config_.outboxDir(), ec);
  // Milliseconds since the epoch, the kind and a random hex suffix, so names sort by time and two
  // mails in one millisecond do not collide.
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
    // Checked after all writes, so a failed open or write is caught before the stream closes at
    // the brace.
    if (!out) return false;
  }
  // Renamed into place so that a reader never sees half a mail.
  std::filesystem::rename(tmp, config_.outboxDir() / name, ec);
  if (ec) return false;
  std::fprintf(stderr, "[auth] %s mail written to the outbox\n", kind.c_str());
  return true;
}

// Opens a new session, or renews existingSession, then stores a fresh refresh token and answers
// with a signed access token. It commits nothing itself.
HttpResponse AuthService::issueSession(PgConnection& db, const std::string& userId,
                                       const std::string& method, const HttpRequest& req,
                                       const std::string& existingSession) {
  std::string sessionId = existingSession.empty() ? randomUuid() : existingSession;
  // The client address is stored only when it looks like an IP literal (hex digits, ':' and '.');
  // any other peer string is stored as null rather than failing the cast.
  std::string ua = req.header("user-agent").value_or("");
  if (existingSession.empty()) {
    auto s = db.exec(
        "INSERT INTO auth.sessions (id, user_id, user_agent, ip) VALUES ($1, $2, nullif($3, ''), "
        "CASE WHEN $4 ~ '^[0-9a-fA-F:.]+$' THEN $4::inet END)",
        {sessionId, userId, ua, req.peer});
    if (!s.ok()) return dbFailed(s);
  } else {
    // Renewal keeps the stored user agent and address when this request lacks them.
    auto s = db.exec(
        "UPDATE auth.sessions SET refreshed_at = now() AT TIME ZONE 'UTC', updated_at = now(), "
        "user_agent = coalesce(nullif($2, ''), user_agent), "
        "ip = coalesce(CASE WHEN $3 ~ '^[0-9a-fA-F:.]+$' THEN $3::inet END, ip) WHERE id = $1",
        {sessionId, ua, req.peer});
    if (!s.ok()) return dbFailed(s);
  }
  // 24 random bytes encode to 32 base64url characters; only their SHA-256 is stored, so the clear
  // token exists only in this answer.
  std::string refresh = base64UrlEncode(randomBytes(24));
  if (!db.exec("INSERT INTO auth.refresh_tokens (token, user_id, session_id) VALUES ($1, $2, $3)",
               {sha256Hex(refresh), userId, sessionId})
           .ok())
    return dbUnavailable();
  // Read after the writes, in the same transaction, so the claims carry current metadata.
  auto user = userJson(db, userId);
  if (!user) return dbUnavailable();
  // Example: with accessTokenSeconds 3600 and now 1000, exp and expires_at are 4600 and expires_in
  // is 3600.
  long long now = unixNow();
  // Both metadata objects are copied whole into every access token, which is why metadata size is
  // limited at sign-up and in user.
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

// Routes on the path after the auth prefix and the method; any other pair, including a known path
// with the wrong method, gets 404.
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
  // Tells clients which sign-in kinds exist: email always, the two test providers only when
  // devProviders is on.
  if (rest == "settings" && req.method == "GET")
    return HttpResponse::json(
        200,
        {{"external",
          {{"email", true}, {"google", config_.devProviders}, {"apple", config_.devProviders}}},
         {"disable_signup", false},
         {"mailer_autoconfirm", config_.autoconfirm}});
  return authError(404, "not_found", "Not found");
}

HttpResponse AuthService::signup(const HttpRequest& req) {
  json body = parseBody(req);
  // A body that is not a JSON object is refused before any field is read.
  if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
  std::string email = normaliseEmail(str(body, "email"));
  std::string password = str(body, "password");
  if (email.empty())
    return authError(400, "validation_failed", "To signup, please provide your email");
  if (!validEmail(email))
    return authError(400, "email_address_invalid",
                     "Unable to validate email address: invalid format");
  // Lengths are bytes of the UTF-8 text, so three 2-byte letters pass the 6 minimum.
  if (password.size() < 6)
    return authError(422, "weak_password", "Password should be at least 6 characters.",
                     {{"weak_password", {{"reasons", {"length"}}}}});
  if (password.size() > kMaxPassword)
    return authError(422, "validation_failed", "Password is too long");
  // A missing or null "data" means no metadata; any other non-object is refused by validMetadata.
  json data = body.contains("data") && !body["data"].is_null() ? body["data"] : json::object();
  if (!validMetadata(data))
    return authError(422, "validation_failed", "User metadata must be a small object");
  std::string redirectTo = allowedRedirect(req.param("redirect_to"));
  // Sign-ups count against the client's budget of mail requests even when no mail goes out.
  std::optional<HttpResponse> refused;
  // With autoconfirm no mail goes out, so only the client budget applies; otherwise the address
  // budget too. Both are checked before the address is looked up, so a refusal does not depend on
  // whether the account exists.
  if (!config_.autoconfirm)
    refused = admitMail(req, "confirmation", email);
  else if (!mailClients_.allow(req.peer, Clock::now()))
    refused = overRequestLimit();
  if (refused) return *refused;
  // Hashed before anything is looked up, so that every answer takes as long.
  auto hash = hashPassword(password);
  if (!hash) return dbUnavailable();

  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  // Everything below runs in one transaction; changes take effect only through commit.
  if (!db.exec("BEGIN").ok()) return dbUnavailable();
  // One sign-up per address at a time.
  db.exec("SELECT pg_advisory_xact_lock(hashtext('signup:' || $1))", {email});
  auto existing = findUser(db, email);
  // metaFor and identityFor give the same shapes for the real and the made-up answers; sub is the
  // account id and both start unverified until verify marks them.
  auto metaFor = [&](const std::string& id) {
    json meta = data;
    meta["email"] = email;
    meta["email_verified"] = false;
    meta["phone_verified"] = false;
    meta["sub"] = id;
    return meta;
  };
  auto identityFor = [&](const std::string& id) {
    return json{
        {"sub", id}, {"email", email}, {"email_verified", false}, {"phone_verified", false}};
  };
  if (existing && (existing->confirmed || existing->banned)) {
    db.exec("ROLLBACK");
    // With autoconfirm a real sign-up answers with a session, so here the existing account is
    // reported plainly.
    if (config_.autoconfirm)
      return authError(422, "user_already_exists", "User already registered");
    // A made-up account in the shape of a new one: the answer does not tell who has an account.
    std::string fakeId = randomUuid();
    auto fake = signupAnswer(db, fakeId, randomUuid(), email, metaFor(fakeId), identityFor(fakeId));
    if (!fake) return dbUnavailable();
    return HttpResponse::json(200, *fake);
  }
  if (existing) {
    // Not confirmed yet: whoever signed up before may not have been the address's owner. The
    // pending account is replaced, and with it the earlier password, metadata, id and links; the
    // newest sign-up's link is the only one that confirms.
    auto gone = db.exec("DELETE FROM auth.users WHERE id = $1::uuid", {existing->id});
    if (!gone.ok()) return dbFailed(gone);
  }
  // A fresh id each time, even when replacing a pending account.
  std::string userId = randomUuid();
  auto ins = db.exec(
      "INSERT INTO auth.users (id, email, encrypted_password, raw_app_meta_data, "
      "raw_user_meta_data) VALUES ($1, $2, $3, $4::jsonb, $5::jsonb)",
      {userId, email, *hash, json{{"provider", "email"}, {"providers", {"email"}}}.dump(),
       metaFor(userId).dump()});
  if (!ins.ok()) return dbFailed(ins);
  // provider_id is the account id; RETURNING gives the identity's own id for the answer.
  auto ident = db.exec(
      "INSERT INTO auth.identities (provider_id, user_id, identity_data, provider) "
      "VALUES ($1, $2::uuid, $3::jsonb, 'email') RETURNING id::text",
      {userId, userId, identityFor(userId).dump()});
  if (!ident.ok() || ident.rows() != 1) return dbFailed(ident);
  // Autoconfirm: confirmed at once and signed in, with the session issued in this transaction so
  // both commit together.
  if (config_.autoconfirm) {
    db.exec(
        "UPDATE auth.users SET email_confirmed_at = now(), last_sign_in_at = now() WHERE id = $1",
        {userId});
    auto session = issueSession(db, userId, "password", req);
    if (session.status != 200 || !commit(db).ok()) return dbUnavailable();
    return session;
  }
  // Mail token and answer are made before commit; if either fails, the answer is 500 and the
  // account is not committed.
  if (!sendMail(db, userId, email, "signup", redirectTo)) return dbUnavailable();
  auto answer =
      signupAnswer(db, userId, ident.get(0, 0), email, metaFor(userId), identityFor(userId));
  if (!answer || !commit(db).ok()) return dbUnavailable();
  return HttpResponse::json(200, *answer);
}

// The grant type comes from the query string and its fields from the body; an unparseable body is
// refused before the grant is looked at.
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
  std::string email = normaliseEmail(str(body, "email"));
  std::string password = str(body, "password");
  auto now = Clock::now();
  // Guessing is slowed per account and client, so that an attacker's failures do not lock the
  // owner (or anyone else behind the same address) out; a ceiling per client address bounds
  // guessing across many accounts.
  std::string key = req.peer + "|" + email;
  // The backoff is checked first and needs no database; a waiting key is told the remaining
  // seconds.
  if (long long wait = signInBackoff_.wait(key, now); wait > 0)
    return authError(429, "over_request_rate_limit",
                     "Request rate limit reached: too many failed sign-ins, try again in " +
                         std::to_string(wait) + " s");
  // full only looks; the ceiling fills only through the failures recorded below.
  if (signInFailures_.full(req.peer, now)) return overRequestLimit();
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  // An empty address skips the lookup and is treated as unknown.
  auto user = email.empty() ? std::nullopt : findUser(db, email);
  // Unknown accounts take as long as wrong passwords.
  static const std::string dummy = hashPassword(randomHex(16)).value_or("");
  // A real check happens only when the password is within kMaxPassword and the account has a hash.
  // Otherwise the dummy is checked against the password cut to kMaxPassword, its result is
  // dropped, and the comma expression yields false.
  bool ok = password.size() <= kMaxPassword && user && !user->hash.empty()
                ? verifyPassword(user->hash, password)
                : (verifyPassword(dummy, password.substr(0, kMaxPassword)), false);
  // Unknown address, wrong password and too long password all record both failures and get the
  // same answer.
  if (!ok) {
    signInBackoff_.failed(key, now);
    signInFailures_.allow(req.peer, now);
    return authError(400, "invalid_credentials", "Invalid login credentials");
  }
  // Ban and confirmation are reported only after a correct password, so these answers reveal
  // nothing to anyone without it.
  signInBackoff_.succeeded(key);
  if (user->banned) return authError(400, "user_banned", "User is banned");
  if (!user->confirmed) return authError(400, "email_not_confirmed", "Email not confirmed");
  // The sign-in time and the new session commit together.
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
  // Nothing was spent: the token either never existed or was already revoked; the lookup below
  // tells which.
  if (spent.rows() == 0) {
    auto used = db.exec("SELECT session_id::text FROM auth.refresh_tokens WHERE token = $1",
                        {sha256Hex(refresh)});
    if (used.ok() && used.rows() > 0) {
      // A spent token came back: a copy of it is in other hands, or the chain forked. Either
      // way nobody can tell which holder is genuine, so the whole session ends, including the
      // token issued in exchange for this one.
      if (!used.get(0, 0).empty())
        db.exec("DELETE FROM auth.sessions WHERE id = $1::uuid", {used.get(0, 0)});
      // Commits the session deletion although the answer is an error.
      commit(db);
      std::fprintf(stderr, "[auth] a spent refresh token was presented again; its session ended\n");
      return authError(400, "refresh_token_already_used", "Invalid Refresh Token: Already Used");
    }
    return authError(400, "refresh_token_not_found",
                     "Invalid Refresh Token: Refresh Token Not Found");
  }
  std::string userId = spent.get(0, 0), sessionId = spent.get(0, 1);
  // Column 1 is true only while the session row exists and has not passed not_after, so a session
  // ended by logout or reuse detection stops its chain here; no row at all means the user is gone.
  auto state = db.exec(
      "SELECT coalesce(u.banned_until > now(), false), "
      "EXISTS (SELECT 1 FROM auth.sessions s WHERE s.id = $2::uuid AND "
      "(s.not_after IS NULL OR s.not_after > now())) FROM auth.users u WHERE u.id = $1::uuid",
      {userId, sessionId});
  if (!state.ok()) return dbUnavailable();
  if (state.rows() == 0 || state.get(0, 1) != "t")
    return authError(400, "session_expired", "Invalid Refresh Token: Session Expired");
  if (state.get(0, 0) == "t") return authError(400, "user_banned", "User is banned");
  // Renews the same session, so session_id stays stable across refreshes; amr always says password
  // on this path.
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
  // Deleting the row spends the code: a second exchange with it finds nothing. Only flows finished
  // by consent ('oauth') qualify, and column 3 says whether the flow is older than 300 seconds,
  // counted from consent, which resets created_at.
  auto flow = db.exec(
      "DELETE FROM auth.flow_state WHERE auth_code = $1 AND authentication_method = 'oauth' "
      "RETURNING user_id::text, code_challenge, code_challenge_method, "
      "created_at < now() - interval '300 seconds'",
      {code});
  if (!flow.ok()) return dbUnavailable();
  if (flow.rows() == 0)
    return authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  // The expired flow is still committed as deleted.
  if (flow.get(0, 3) == "t") {
    commit(db);
    return authError(422, "flow_state_expired", "invalid flow state, flow state has expired");
  }
  std::string challenge = flow.get(0, 1), method = flow.get(0, 2);
  // Anything but "plain" is treated as S256: the verifier's SHA-256 in unpadded base64url must
  // equal the stored challenge.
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
  // Sessions from the test providers carry amr method "oauth".
  auto session = issueSession(db, userId, "oauth", req);
  if (session.status != 200 || !commit(db).ok()) return dbUnavailable();
  return session;
}

HttpResponse AuthService::verify(const HttpRequest& req) {
  json body = parseBody(req);
  if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
  std::string hash = str(body, "token_hash"), type = str(body, "type");
  std::string tokenType;
  // The four link types that confirm an address share one token type; any other type is refused
  // before a lookup.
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
  // Spent on first use by DELETE ... RETURNING. Tokens older than 24 hours are not matched and
  // stay until the next sendMail for that user and type deletes them.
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
  // Runs after the address is marked verified in this transaction, so a configured administrator
  // is granted on first confirmation.
  ensureAdmins(db);
  auto banned = db.exec(
      "SELECT coalesce(banned_until > now(), false) FROM auth.users WHERE id = $1", {userId});
  // For a banned account the token is still spent and the address confirmed: commit, then refuse.
  if (banned.ok() && banned.rows() && banned.get(0, 0) == "t") {
    commit(db);
    return authError(400, "user_banned", "User is banned");
  }
  // Recovery links sign in with amr "recovery", the others with "otp"; a recovered session can
  // then set a new password through user.
  auto session = issueSession(db, userId, tokenType == "recovery" ? "recovery" : "otp", req);
  if (session.status != 200 || !commit(db).ok()) return dbUnavailable();
  return session;
}

HttpResponse AuthService::resend(const HttpRequest& req) {
  json body = parseBody(req);
  if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
  std::string email = normaliseEmail(str(body, "email")), type = str(body, "type");
  // Only sign-up confirmations can be resent.
  if (type != "signup")
    return authError(400, "validation_failed", "Missing one of these types: signup, email_change");
  if (!validEmail(email))
    return authError(400, "email_address_invalid",
                     "Unable to validate email address: invalid format");
  // Limited like a mail whether or not one goes out: the answers tell nobody who has an account.
  if (auto refused = admitMail(req, "confirmation", email)) return *refused;
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  // Only unconfirmed, unbanned accounts get a new link; the answer is {} in every case.
  auto r = db.exec(
      "SELECT id::text FROM auth.users WHERE email = $1 AND email_confirmed_at IS NULL "
      "AND NOT coalesce(banned_until > now(), false)",
      {email});
  if (r.ok() && r.rows() == 1) {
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
  if (auto refused = admitMail(req, "recovery", email)) return *refused;
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  // Any account, confirmed or not, banned or not, gets a recovery link; verify refuses a banned
  // one later.
  auto r = db.exec("SELECT id::text FROM auth.users WHERE email = $1", {email});
  // The answer is the same whether or not the account exists.
  if (r.ok() && r.rows() == 1) {
    if (!db.exec("BEGIN").ok()) return dbUnavailable();
    if (!sendMail(db, r.get(0, 0), email, "recovery", allowedRedirect(req.param("redirect_to"))) ||
        !commit(db).ok())
      return dbUnavailable();
  }
  return HttpResponse::json(200, json::object());
}

HttpResponse AuthService::user(const HttpRequest& req) {
  // No caller means the token failed verification (403 with its reason); a caller with an empty
  // token means no bearer token was sent (401).
  auto who = callerOf(req, jwt_);
  if (!who.caller || who.caller->token.empty())
    return who.caller
               ? authError(401, "no_authorization", "This endpoint requires a valid Bearer token")
               : authError(
                     403, "bad_jwt",
                     "invalid JWT: unable to parse or verify signature, " + who.failure.message);
  const Caller& caller = *who.caller;
  // Only user tokens with a subject pass; other roles are refused.
  if (caller.role != "authenticated" || caller.userId().empty())
    return authError(403, "bad_jwt", "invalid claim: missing sub claim");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  std::string sessionId = caller.claims.value("session_id", "");
  // An access token works here only while its session row exists, so logout and reuse detection
  // take effect before the token's exp.
  auto live = db.exec("SELECT 1 FROM auth.sessions WHERE id::text = $1 AND user_id::text = $2",
                      {sessionId, caller.userId()});
  if (!live.ok()) return dbUnavailable();
  if (live.rows() == 0)
    return authError(403, "session_not_found",
                     "Session from session_id claim in JWT does not exist");
  // Result ignored; it only records activity.
  db.exec("UPDATE auth.sessions SET updated_at = now() WHERE id::text = $1", {sessionId});
  if (req.method == "PUT") {
    json body = parseBody(req);
    if (body.is_null()) return authError(400, "bad_json", "Could not parse request body as JSON");
    if (body.contains("email") && body["email"].is_string())
      return authError(422, "email_change_not_supported",
                       "Changing the e-mail address is not supported by this server");
    // data is checked before any write, so a bad data field refuses the whole update before the
    // password changes.
    if (body.contains("data") && !body["data"].is_null() && !validMetadata(body["data"]))
      return authError(422, "validation_failed", "User metadata must be a small object");
    if (body.contains("password") && body["password"].is_string()) {
      std::string password = body["password"];
      if (password.size() < 6)
        return authError(422, "weak_password", "Password should be at least 6 characters.",
                         {{"weak_password", {{"reasons", {"length"}}}}});
      if (password.size() > kMaxPassword)
        return authError(422, "validation_failed", "Password is too long");
      auto old = db.exec("SELECT coalesce(encrypted_password, '') FROM auth.users WHERE id = $1",
                         {caller.userId()});
      // If the old hash cannot be read, the same-password check is skipped and the change
      // proceeds.
      if (old.ok() && old.rows() && verifyPassword(old.get(0, 0), password))
        return authError(422, "same_password",
                         "New password should be different from the old password.");
      auto hash = hashPassword(password);
      if (!hash) return dbUnavailable();
      db.exec("UPDATE auth.users SET encrypted_password = $2, updated_at = now() WHERE id = $1",
              {caller.userId(), *hash});
    }
    // jsonb || merges at the top level: keys in data replace stored ones, the rest stay. The WHERE
    // refuses a merge whose result exceeds 8192 bytes, and 0 rows changed is answered 422.
    if (body.contains("data") && body["data"].is_object()) {
      // Merged metadata travels in every access token: it stays small.
      auto merged = db.exec(
          "UPDATE auth.users SET raw_user_meta_data = raw_user_meta_data || $2::jsonb, "
          "updated_at = now() WHERE id = $1 "
          "AND octet_length((raw_user_meta_data || $2::jsonb)::text) <= 8192",
          {caller.userId(), body["data"].dump()});
      if (merged.ok() && merged.affected() == 0)
        return authError(422, "validation_failed", "User metadata must be a small object");
    }
  }
  // Answers with the account as stored after any changes.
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
  // Defaults to global. local ends this token's session, others ends every session but this one,
  // global ends all sessions and deletes all the user's refresh tokens. Statement results are
  // ignored, so the answer is 204 whenever the scope is known.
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
  // Only the two test providers exist, and only with devProviders on.
  std::string provider = req.param("provider").value_or("");
  if (provider != "google" && provider != "apple")
    return authError(400, "validation_failed",
                     "Unsupported provider: Provider " + provider + " could not be found");
  // No real identity provider stands behind this server: the test page runs only when asked for.
  if (!config_.devProviders)
    return authError(400, "validation_failed", "Unsupported provider: provider is not enabled");
  std::string redirectTo = allowedRedirect(req.param("redirect_to"));
  std::string challenge = req.param("code_challenge").value_or("");
  std::string method = req.param("code_challenge_method").value_or("");
  // Compared case-insensitively, so "S256" reads as "s256".
  std::transform(method.begin(), method.end(), method.begin(), ::tolower);
  // Without a challenge the error goes back to the redirect target in the query, not as a 400.
  if (challenge.empty())
    return redirect(withQuery(
        redirectTo, "error=invalid_request&error_code=validation_failed&error_description=" +
                        percentEncode("This server supports the PKCE flow only")));
  if (!validChallenge(challenge) || (method != "s256" && method != "plain"))
    return authError(400, "validation_failed", "Code challenge or method is invalid");
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  // Unfinished sign-ins expire after five minutes; a flood of new ones is refused.
  db.exec("DELETE FROM auth.flow_state WHERE created_at < now() - interval '300 seconds'");
  auto pending = db.exec("SELECT count(*) FROM auth.flow_state");
  if (pending.ok() && pending.rows() == 1 && std::stoll(pending.get(0, 0)) >= 1000)
    return overRequestLimit();
  std::string flowId = randomUuid();
  // The row starts with a placeholder auth_code and method 'pending'. consent finds it by flowId
  // and only then gives it a real code and 'oauth', which pkceGrant requires. The stored method is
  // normalised to "s256" or "plain".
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
  // A browser checks form-action against the redirect that answers the form too: the allowed
  // address the flow returns to must be listed beside this server.
  std::string returnOrigin;
  // Only a host of letters, digits and ". - : [ ]" goes into the header; any other host leaves
  // form-action at 'self'. The origin is written as scheme, host and the parsed port, always with
  // a port.
  auto back = parseWebAddress(redirectTo);
  const bool plainHost =
      back && std::all_of(back->host.begin(), back->host.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
      });
  if (plainHost) {
    returnOrigin = " " + back->scheme + "://" + back->host + ":" + std::to_string(back->port);
  }
  r.set("Content-Security-Policy",
        "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'" + returnOrigin +
            "; frame-ancestors 'none'");
  r.set("Cache-Control", "no-store");
  // The flow id travels in an escaped hidden field. Allow submits the address; deny skips browser
  // validation so the form can be cancelled with the field empty.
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
  if (!config_.devProviders)
    return authError(400, "validation_failed", "Unsupported provider: provider is not enabled");
  std::vector<std::pair<std::string, std::string>> form;
  std::string ignored;
  // The form body is parsed with the query parser by prefixing "?"; the path output is discarded.
  parseTarget("?" + req.body, ignored, form);
  // The first value for a name wins; a missing name reads as "".
  auto field = [&](const std::string& k) {
    for (const auto& [n, v] : form)
      if (n == k) return v;
    return std::string();
  };
  auto lease = pool_.acquire();
  if (!lease) return dbUnavailable();
  PgConnection& db = **lease;
  if (!db.exec("BEGIN").ok()) return dbUnavailable();
  // Only a still-pending flow under 300 s old. FOR UPDATE holds the row until commit, so a second
  // submit of the same form waits and then finds it no longer pending.
  auto flow = db.exec(
      "SELECT provider_type, redirect_to FROM auth.flow_state WHERE id::text = $1 "
      "AND authentication_method = 'pending' AND created_at > now() - interval '300 seconds' "
      "FOR UPDATE",
      {field("flow")});
  if (!flow.ok()) return dbUnavailable();
  if (flow.rows() == 0)
    return authError(404, "flow_state_not_found", "invalid flow state, no valid flow state found");
  std::string provider = flow.get(0, 0), redirectTo = flow.get(0, 1);
  // Every refusal ends the flow: the row is deleted and committed, and the error returns to the
  // redirect target in both query and fragment.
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

  // Same lock key as signup, so a sign-up and a test sign-in for one address run one after the
  // other.
  db.exec("SELECT pg_advisory_xact_lock(hashtext('signup:' || $1))", {email});
  // The page proves nothing about the address, unlike a real provider: it signs in only to the
  // test identity of this provider made here before, or makes a new account for an address that
  // has none. An account made any other way is never entered through it.
  auto linked = db.exec(
      "SELECT i.user_id::text, coalesce(u.banned_until > now(), false) FROM auth.identities i "
      "JOIN auth.users u ON u.id = i.user_id WHERE i.provider = $1 AND i.provider_id = $2",
      {provider, email});
  if (!linked.ok()) return dbUnavailable();
  std::string userId;
  if (linked.rows() == 1) {
    userId = linked.get(0, 0);
    if (linked.get(0, 1) == "t") return fail("user_banned", "User is banned");
  } else if (findUser(db, email)) {
    std::fprintf(stderr,
                 "[auth] the %s test page refused an address whose account it did not make\n",
                 provider.c_str());
    return fail("email_exists",
                "An account with this e-mail address already exists and is not linked to this "
                "provider");
  } else {
    // A new account is confirmed at once, has no password, and carries the provider in its app
    // metadata.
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
  // For a linked account this only updates last_sign_in_at; for a new one it creates the identity.
  db.exec(
      "INSERT INTO auth.identities (provider_id, user_id, identity_data, provider, "
      "last_sign_in_at) "
      "VALUES ($1, $2, $3::jsonb, $4, now()) ON CONFLICT (provider_id, provider) "
      "DO UPDATE SET last_sign_in_at = now()",
      {email, userId, json{{"sub", email}, {"email", email}, {"email_verified", true}}.dump(),
       provider});
  std::string code = randomUuid();
  // The flow gets the user and a fresh code, becomes 'oauth' for pkceGrant, and its created_at
  // restarts the 300-second window for the exchange.
  auto upd = db.exec(
      "UPDATE auth.flow_state SET user_id = $2, auth_code = $3, authentication_method = 'oauth', "
      "created_at = now() WHERE id::text = $1",
      {field("flow"), userId, code});
  if (!upd.ok() || !commit(db).ok()) return dbUnavailable();
  // The browser returns with the code, which the client exchanges at token with grant_type pkce
  // and its verifier.
  return redirect(withQuery(redirectTo, "code=" + code));
}

}  // namespace qm::backend
