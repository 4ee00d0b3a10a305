/*
 * Implements the backend client over HTTP: Auth calls that sign in, refresh and sign out, REST
 * calls on tables and remote functions, Storage object calls, and Realtime change feeds. The
 * signed-in session lives in session_, is mirrored to device storage when there is one, and a
 * timer refreshes it a margin before it expires. Session-changing operations take sessionLock_, so
 * refreshes and sign-ins run one at a time. REST and Storage requests get their bearer token
 * through getSession, so an expiring token is refreshed first. Coroutines keep a copy of alive_
 * and return a closed error when the client was destroyed while they waited.
 */
#include "sync/backend_client.h"

#include <cmath>
#include <limits>

#include "core/log.h"
#include "core/record_codec.h"
#include "sync/pkce.h"
#include "sync/url.h"

namespace qm::sync {

using nlohmann::json;

// Text form of each AuthEvent; a value outside the enum gives empty text.
std::string_view authEventName(AuthEvent event) {
  switch (event) {
    case AuthEvent::SignedIn:
      return "SIGNED_IN";
    case AuthEvent::SignedOut:
      return "SIGNED_OUT";
    case AuthEvent::TokenRefreshed:
      return "TOKEN_REFRESHED";
    case AuthEvent::PasswordRecovery:
      return "PASSWORD_RECOVERY";
    case AuthEvent::UserUpdated:
      return "USER_UPDATED";
  }
  return "";
}

namespace {

// Only space, tab, newline and carriage return are trimmed, from both ends; an email made only of
// blanks becomes empty.
std::string trim(std::string s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && blank(s[i])) ++i;
  return s.substr(i);
}

// Returns the first key, in the order given, whose value is a string. A non-object body, or no
// string among the keys, gives empty text.
std::string firstText(const json& body, std::initializer_list<const char*> keys) {
  if (!body.is_object()) return {};
  for (const char* k : keys) {
    auto it = body.find(k);
    if (it != body.end() && it->is_string()) return it->get<std::string>();
  }
  return {};
}

bool success(int status) {
  return status >= 200 && status < 300;
}

// What an operation answers when its client went away while it waited: the rest of it must
// not touch the client.
Error closedError() {
  return Error{"The backend client was closed", "closed"};
}

// Parses an answer body; empty means null.
Result<json> parseBody(const std::string& text) {
  // An empty body parses to null rather than failing.
  if (text.empty()) return json();
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded())
    return Error{"The backend's answer is not valid JSON", std::string(kBadAnswer)};
  return j;
}

Error unsafePath(std::string_view path) {
  return Error{"Refused storage path: " + std::string(path), "invalid_path"};
}

// A path segment of a storage object name, percent-encoded where needed.
std::string encodePath(std::string_view path) {
  // Each '/'-separated segment is encoded on its own and the slashes are kept, so the object's
  // folders stay in the URL. Any '+' in an encoded segment becomes %20, because in a path '+' is
  // not a space.
  std::string out;
  std::size_t start = 0;
  // The loop runs while start <= size, so a path ending in '/' keeps its trailing slash. Callers
  // refuse such paths with isSafeStoragePath before this runs.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    std::string_view seg =
        path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    std::string enc = encodeQueryValue(seg);
    for (std::size_t i = 0; i < enc.size(); ++i)
      if (enc[i] == '+') enc.replace(i, 1, "%20");
    out += enc;
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// Builds the list of an in filter, "(a,b)". An id containing a comma, a parenthesis or a double
// quote is quoted, with '"' and '\' escaped by a backslash: the id a,b is written as "a,b" inside
// the list.
std::string inList(const std::vector<std::string>& ids) {
  std::string list = "(";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) list += ',';
    const std::string& v = ids[i];
    if (v.find_first_of(",()\"") != std::string::npos) {
      std::string quoted = "\"";
      for (char c : v) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
      }
      list += quoted + "\"";
    } else {
      list += v;
    }
  }
  return list + ")";
}

Result<std::vector<RecordPtr>> rowsOf(const json& answer) {
  if (!answer.is_array()) return Error{"Expected a list of rows", std::string(kBadAnswer)};
  std::vector<RecordPtr> rows;
  rows.reserve(answer.size());
  for (const auto& row : answer) {
    // Every row must be an object with a string id. A single bad row fails the whole page; it is
    // not skipped.
    if (!row.is_object() || !row.contains("id") || !row["id"].is_string())
      return Error{"A row without an id in the backend's answer", std::string(kBadAnswer)};
    rows.push_back(recordFromJson(row));
  }
  return rows;
}

// A server_seq: a whole number from 0 up to the largest bigint, as a number or decimal text.
// Anything else (negative, fractional, out of range) is not one.
std::optional<std::int64_t> seqOf(const json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0) return std::nullopt;
    return n;
  }
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // 2^63 is the first double past the range; the comparison also refuses NaN.
    if (!(d >= 0 && d < 9223372036854775808.0) || d != std::floor(d)) return std::nullopt;
    return static_cast<std::int64_t>(d);
  }
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // At most 18 digits keeps the value below 10^18, so n*10 never overflows int64. A longer
    // decimal text is refused even when it would fit.
    if (s.empty() || s.size() > 18) return std::nullopt;
    std::int64_t n = 0;
    for (char c : s) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return std::nullopt;
}

Result<PushAnswer> pushAnswerOf(const json& j) {
  Error bad{"The sync_push answer is malformed", std::string(kBadAnswer)};
  // accepted is required. conflicts and rejected may be missing or null, and then read as empty.
  if (!j.is_object() || !j.contains("accepted") || !j["accepted"].is_array()) return bad;
  PushAnswer out;
  for (const auto& a : j["accepted"]) {
    if (!a.is_object() || !a.contains("id") || !a["id"].is_string() || !a.contains("server_seq"))
      return bad;
    auto seq = seqOf(a["server_seq"]);
    if (!seq) return bad;
    out.accepted.push_back({a["id"].get<std::string>(), *seq});
  }
  if (j.contains("conflicts") && !j["conflicts"].is_null()) {
    if (!j["conflicts"].is_array()) return bad;
    for (const auto& c : j["conflicts"]) {
      if (!c.is_string()) return bad;
      out.conflicts.push_back(c.get<std::string>());
    }
  }
  if (j.contains("rejected") && !j["rejected"].is_null()) {
    if (!j["rejected"].is_array()) return bad;
    for (const auto& r : j["rejected"]) {
      if (!r.is_object() || !r.contains("id") || !r["id"].is_string()) return bad;
      // A rejection's code is taken from error, or else from code; when neither is text it is
      // empty.
      out.rejected.push_back({r["id"].get<std::string>(), firstText(r, {"error", "code"})});
    }
  }
  return out;
}

// Destroying the subscription stops its feed. The client keeps only weak references, so a dropped
// subscription's feed is freed, and the client also stops any feed still alive when it is
// destroyed.
struct Subscription final : FeedSubscription {
  explicit Subscription(std::shared_ptr<RealtimeFeed> f) : feed(std::move(f)) {}
  ~Subscription() override { feed->stop(); }
  std::shared_ptr<RealtimeFeed> feed;
};

}  // namespace

BackendClient::BackendClient(Scheduler& scheduler, KeyValueStorage* storage,
                             BackendSettings settings, BackendClientOptions options)
    : scheduler_(scheduler),
      storage_(storage),
      settings_(std::move(settings)),
      options_(std::move(options)),
      http_(scheduler.executor(), options_.http) {
  // A stored session is read once, at construction; unreadable text leaves no session.
  // scheduleRefresh then sets the timer for it, or, with no session, only clears the timer.
  if (storage_) {
    if (auto text = storage_->get(storageKey())) session_ = AuthSession::fromStored(*text);
  }
  scheduleRefresh();
}

// alive_ is cleared first. Pending coroutines hold their own copy of the flag, so they return
// closedError instead of touching this object.
BackendClient::~BackendClient() {
  *alive_ = false;
  scheduler_.cancel(refreshTimer_);
  for (auto& weak : feeds_)
    if (auto feed = weak.lock()) feed->stop();
}

std::int64_t BackendClient::nowSeconds() const {
  // Scheduler time counts milliseconds since the epoch, as the refresh arithmetic also assumes;
  // dividing by 1000 gives whole Unix seconds.
  return scheduler_.now().time_since_epoch().count() / 1000;
}

int BackendClient::onAuthStateChange(AuthListener listener) {
  // Ids only count up and are never reused, so removing one listener never removes a later one.
  int id = nextListener_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void BackendClient::removeAuthListener(int id) {
  listeners_.erase(id);
}

void BackendClient::emit(AuthEvent event) {
  auto copy = listeners_;  // a listener may remove itself
  const AuthSession* s = session_ ? &*session_ : nullptr;
  // A listener removed by an earlier listener during this emit is skipped by the count check. A
  // listener added during emit is not called this time.
  for (auto& [id, l] : copy)
    if (listeners_.count(id)) l(event, s);
}

void BackendClient::saveSession(AuthSession session, AuthEvent event) {
  // The order matters: the session is stored, the timer is reset for the new expiry, live feeds
  // get the new access token, and only then do listeners hear the event. A storage failure is only
  // logged; the session is still kept in memory.
  session_ = std::move(session);
  if (storage_) {
    if (auto s = storage_->set(storageKey(), session_->stored()); !s)
      logLine("auth", "cannot keep the session on this device: " + s.message());
  }
  scheduleRefresh();
  std::erase_if(feeds_, [](const auto& w) { return w.expired(); });
  for (auto& weak : feeds_)
    if (auto feed = weak.lock()) feed->updateToken(session_->accessToken);
  emit(event);
}

void BackendClient::removeSession() {
  scheduler_.cancel(refreshTimer_);
  refreshTimer_ = 0;
  bool had = session_.has_value();
  session_.reset();
  // The stored copy is removed even when there was no session in memory, but SignedOut is emitted
  // only when one existed.
  if (storage_) (void)storage_->remove(storageKey());
  if (had) emit(AuthEvent::SignedOut);
}

void BackendClient::forgetSession() {
  removeSession();
}

void BackendClient::scheduleRefresh() {
  scheduler_.cancel(refreshTimer_);
  refreshTimer_ = 0;
  if (!session_) return;
  // The refresh falls due refreshMargin before expiry. For example, expiresAt 4600 s with a 60000
  // ms margin is due at 4540000 ms. A time already past runs at once, with a delay of 0.
  std::int64_t dueMs = session_->expiresAt * 1000 - options_.refreshMargin.count();
  std::int64_t delay = dueMs - scheduler_.now().time_since_epoch().count();
  refreshTimer_ = scheduler_.callAfter(Millis{std::max<std::int64_t>(delay, 0)}, [this] {
    // refreshTimer_ is cleared before autoRefresh, so a later cancel does not target a timer that
    // has already fired.
    refreshTimer_ = 0;
    autoRefresh();
  });
}

void BackendClient::autoRefresh() {
  auto alive = alive_;
  spawnDetached(
      scheduler_.executor(),
      [](BackendClient* self, std::shared_ptr<bool> alive) -> Task<void> {
        auto r = co_await self->getSession();
        // On success, or when the client is gone, nothing more is done here.
        if (!*alive || r) co_return;
        // Refused refreshes removed the session already; unreachable ones try again later.
        if (self->session_ && !isAuthApiError(r.code())) {
          // The retry runs after refreshRetry. Cancelling first keeps at most one refresh timer.
          self->scheduler_.cancel(self->refreshTimer_);
          self->refreshTimer_ = self->scheduler_.callAfter(self->options_.refreshRetry, [self] {
            self->refreshTimer_ = 0;
            self->autoRefresh();
          });
        }
      }(this, alive),
      "auth");
}

// ---------------------------------------------------------------------------------------------
// Auth

namespace {
struct AuthReply {
  int status = 0;
  json body;
};
}  // namespace

Task<Result<json>> BackendClient::authCall(std::string method, std::string path, json body,
                                           std::string bearerToken) {
  // The user's access token is used when given, else the anon key.
  HttpHeaders headers = {
      {"Authorization", "Bearer " + (bearerToken.empty() ? settings_.anonKey : bearerToken)},
      {"X-Supabase-Api-Version", "2024-01-01"}};
  std::string text;
  if (!body.is_null()) {
    // A null body sends neither a body nor a Content-Type, as logout does.
    headers.emplace_back("Content-Type", "application/json;charset=UTF-8");
    text = body.dump();
  }
  auto answer = co_await call(std::move(method), settings_.authRoot() + "/" + path, std::move(text),
                              std::move(headers));
  if (!answer) co_return Error{answer.message(), answer.code()};
  int status = answer->status;
  if (success(status)) co_return parseBody(answer->body);
  json err = json::parse(answer->body, nullptr, false);
  // The message is the first text among msg, message, error_description and error. Failing that,
  // it is the first 200 bytes of an unparsable body or the dumped JSON, and as a last resort the
  // status.
  std::string message = firstText(err, {"msg", "message", "error_description", "error"});
  if (message.empty()) message = err.is_discarded() ? answer->body.substr(0, 200) : err.dump();
  if (message.empty()) message = "Auth request failed with status " + std::to_string(status);
  // Statuses 500–504 and 520–530 are server errors worth retrying; their code carries no service
  // code.
  if ((status >= 500 && status <= 504) || (status >= 520 && status <= 530))
    co_return Error{message, std::string(kAuthRetryable)};
  // For example, a 400 with {"code":"bad_jwt"} gives "auth_api:bad_jwt", and a 401 with no code
  // gives "auth_api:http_401".
  std::string serviceCode = firstText(err, {"code", "error_code", "error"});
  std::string code(kAuthApiError);
  if (!serviceCode.empty()) code += ":" + serviceCode;
  // Keeps the status where the code cannot tell (sign-out ignores 401/403/404).
  if (serviceCode.empty()) code += ":http_" + std::to_string(status);
  co_return Error{message, code};
}

// signInWithPassword and verifyOtp call this with sessionLock_ already held. It does not take the
// lock itself, which would wait on its own hold.
Task<Result<AuthSession>> BackendClient::signInWith(std::string path, json body, AuthEvent event) {
  auto alive = alive_;
  auto answer = co_await authCall("POST", std::move(path), std::move(body));
  // This is checked before the answer is used, since the client may have been destroyed during the
  // request.
  if (!*alive) co_return closedError();
  if (!answer) co_return Error{answer.message(), answer.code()};
  auto session = AuthSession::fromAnswer(*answer, nowSeconds());
  if (!session) co_return Error{"The Auth answer holds no session", std::string(kBadAnswer)};
  saveSession(*session, event);
  co_return *session;
}

Task<Result<std::optional<AuthSession>>> BackendClient::getSession() {
  auto alive = alive_;
  // The lock makes concurrent callers wait in turn, so an expiring session is refreshed once and
  // later waiters get the refreshed copy.
  auto hold = co_await sessionLock_.acquire();
  if (!*alive) co_return closedError();
  if (!session_) co_return std::optional<AuthSession>();
  std::int64_t leftMs = session_->expiresAt * 1000 - scheduler_.now().time_since_epoch().count();
  // With a one-minute margin, for example, a session with five minutes left is returned as it is,
  // and one with 30 s left is refreshed first.
  if (leftMs > options_.refreshMargin.count()) co_return session_;
  auto refreshed = co_await refreshLocked();
  if (!refreshed) co_return Error{refreshed.message(), refreshed.code()};
  co_return std::optional<AuthSession>(std::move(refreshed.value()));
}

// Expects sessionLock_ to be held by the caller: getSession, refreshSession or updatePassword.
Task<Result<AuthSession>> BackendClient::refreshLocked() {
  auto alive = alive_;
  if (!session_) co_return Error{"Auth session missing!", "auth_session_missing"};
  std::string token = session_->refreshToken;
  // (Braced JSON inside a co_await expression trips GCC 12: bodies are built first.)
  json body = {{"refresh_token", token}};
  auto answer = co_await authCall("POST", "token?grant_type=refresh_token", std::move(body));
  if (!*alive) co_return closedError();
  if (!answer) {
    // The service refused this session: it is over on this device too.
    if (isAuthApiError(answer.code())) removeSession();
    co_return Error{answer.message(), answer.code()};
  }
  auto session = AuthSession::fromAnswer(*answer, nowSeconds());
  if (!session) co_return Error{"The Auth answer holds no session", std::string(kBadAnswer)};
  saveSession(*session, AuthEvent::TokenRefreshed);
  co_return *session;
}

Task<Result<AuthSession>> BackendClient::refreshSession() {
  auto alive = alive_;
  auto hold = co_await sessionLock_.acquire();
  if (!*alive) co_return closedError();
  co_return co_await refreshLocked();
}

Task<Result<AuthSession>> BackendClient::signInWithPassword(std::string email,
                                                            std::string password) {
  auto alive = alive_;
  auto hold = co_await sessionLock_.acquire();
  if (!*alive) co_return closedError();
  // The email is trimmed; the password is sent exactly as typed.
  json body = {
      {"email", trim(email)}, {"password", password}, {"gotrue_meta_security", json::object()}};
  co_return co_await signInWith("token?grant_type=password", std::move(body), AuthEvent::SignedIn);
}

Task<Result<std::optional<AuthSession>>> BackendClient::signUp(std::string email,
                                                               std::string password,
                                                               std::string redirectTo) {
  auto alive = alive_;
  auto hold = co_await sessionLock_.acquire();
  if (!*alive) co_return closedError();
  std::string path = "signup";
  if (!redirectTo.empty()) path += "?redirect_to=" + encodeQueryValue(redirectTo);
  json body = {{"email", trim(email)},      {"password", password},
               {"data", json::object()},    {"gotrue_meta_security", json::object()},
               {"code_challenge", nullptr}, {"code_challenge_method", nullptr}};
  auto answer = co_await authCall("POST", path, std::move(body));
  if (!*alive) co_return closedError();
  if (!answer) co_return Error{answer.message(), answer.code()};
  auto session = AuthSession::fromAnswer(*answer, nowSeconds());
  if (!session) co_return std::optional<AuthSession>();  // confirmation mail sent
  saveSession(*session, AuthEvent::SignedIn);
  co_return std::optional<AuthSession>(std::move(*session));
}

// resendSignUp and resetPasswordForEmail neither read nor change the session, so they run without
// sessionLock_ and authorise with the anon key.
Task<Status> BackendClient::resendSignUp(std::string email, std::string redirectTo) {
  std::string path = "resend";
  if (!redirectTo.empty()) path += "?redirect_to=" + encodeQueryValue(redirectTo);
  json body = {
      {"email", trim(email)}, {"type", "signup"}, {"gotrue_meta_security", json::object()}};
  auto answer = co_await authCall("POST", path, std::move(body));
  co_return answer.status();
}

Task<Status> BackendClient::resetPasswordForEmail(std::string email, std::string redirectTo) {
  std::string path = "recover";
  if (!redirectTo.empty()) path += "?redirect_to=" + encodeQueryValue(redirectTo);
  json body = {{"email", trim(email)}, {"gotrue_meta_security", json::object()}};
  auto answer = co_await authCall("POST", path, std::move(body));
  co_return answer.status();
}

Result<std::string> BackendClient::providerSignInUrl(std::string provider, std::string redirectTo) {
  // Any provider other than these two is refused before anything is stored.
  if (provider != "google" && provider != "apple")
    return Error{"Unsupported provider: " + provider, "bad_request"};
  std::string verifier = makeCodeVerifier();
  if (!storage_) return Error{"No storage for the sign-in verifier", "no_storage"};
  // The verifier is stored as a JSON string before the URL is returned, because
  // exchangeCodeForSession reads it back from storage. A second call overwrites the first
  // verifier.
  if (auto s = storage_->set(verifierKey(), json(verifier).dump()); !s)
    return Error{s.message(), s.code()};
  return settings_.authRoot() + "/authorize?provider=" + encodeQueryValue(provider) +
         "&redirect_to=" + encodeQueryValue(redirectTo) +
         "&code_challenge=" + codeChallenge(verifier) +
         "&code_challenge_method=s256&skip_http_redirect=true";
}

Task<Result<AuthSession>> BackendClient::exchangeCodeForSession(std::string code) {
  auto alive = alive_;
  auto hold = co_await sessionLock_.acquire();
  if (!*alive) co_return closedError();
  std::optional<std::string> stored = storage_ ? storage_->get(verifierKey()) : std::nullopt;
  std::string verifier;
  if (stored) {
    json v = json::parse(*stored, nullptr, false);
    // Both forms are read: text holding a JSON string, or the raw text when it is not one.
    verifier = v.is_string() ? v.get<std::string>() : *stored;
  }
  std::string marker;
  // A verifier may carry a marker after '/'. For example, "abc/recovery" sends "abc" and reports a
  // password recovery.
  if (auto slash = verifier.find('/'); slash != std::string::npos) {
    marker = verifier.substr(slash + 1);
    verifier.resize(slash);
  }
  if (verifier.empty())
    co_return Error{"PKCE code verifier not found in storage", "pkce_verifier_missing"};
  json body = {{"auth_code", code}, {"code_verifier", verifier}};
  auto answer = co_await authCall("POST", "token?grant_type=pkce", std::move(body));
  if (!*alive) co_return closedError();
  // The verifier is spent by any answer of the service; without one it is kept for a retry.
  if ((answer || isAuthApiError(answer.code())) && storage_) (void)storage_->remove(verifierKey());
  if (!answer) co_return Error{answer.message(), answer.code()};
  auto session = AuthSession::fromAnswer(*answer, nowSeconds());
  if (!session) co_return Error{"The Auth answer holds no session", std::string(kBadAnswer)};
  bool recovery = marker == "recovery" || marker == "PASSWORD_RECOVERY";
  saveSession(*session, recovery ? AuthEvent::PasswordRecovery : AuthEvent::SignedIn);
  co_return *session;
}

Task<Result<AuthSession>> BackendClient::verifyOtp(std::string tokenHash, std::string type) {
  auto alive = alive_;
  auto hold = co_await sessionLock_.acquire();
  if (!*alive) co_return closedError();
  json body = {{"token_hash", tokenHash}, {"type", type}, {"gotrue_meta_security", json::object()}};
  // A recovery token reports PasswordRecovery; any other type reports SignedIn.
  co_return co_await signInWith(
      "verify", std::move(body),
      type == "recovery" ? AuthEvent::PasswordRecovery : AuthEvent::SignedIn);
}

Task<Status> BackendClient::updatePassword(std::string password) {
  auto alive = alive_;
  auto hold = co_await sessionLock_.acquire();
  if (!*alive) co_return closedError();
  if (!session_) co_return Error{"Auth session missing!", "auth_session_missing"};
  std::int64_t leftMs = session_->expiresAt * 1000 - scheduler_.now().time_since_epoch().count();
  // A session near expiry is refreshed first, so the user call goes out with a fresh token.
  if (leftMs <= options_.refreshMargin.count()) {
    auto r = co_await refreshLocked();
    if (!*alive) co_return closedError();
    if (!r) co_return r.status();
  }
  json body = {{"password", password}};
  auto answer = co_await authCall("PUT", "user", std::move(body), session_->accessToken);
  if (!*alive) co_return closedError();
  if (!answer) co_return Error{answer.message(), answer.code()};
  if (!answer->is_object() || !answer->contains("id"))
    co_return Error{"The Auth answer holds no user", std::string(kBadAnswer)};
  // The rest of the session is kept; only the stored user and the email change. An answer without
  // email keeps the old email.
  AuthSession s = *session_;
  s.raw["user"] = *answer;
  s.user.email = answer->value("email", s.user.email);
  saveSession(std::move(s), AuthEvent::UserUpdated);
  co_return Status{};
}

Task<Status> BackendClient::signOut(SignOutScope scope) {
  auto alive = alive_;
  auto hold = co_await sessionLock_.acquire();
  if (!*alive) co_return closedError();
  if (!session_) co_return Status{};
  // Any scope other than Global or Local is sent as others.
  const char* name = scope == SignOutScope::Global  ? "global"
                     : scope == SignOutScope::Local ? "local"
                                                    : "others";
  auto answer =
      co_await authCall("POST", std::string("logout?scope=") + name, json(), session_->accessToken);
  if (!*alive) co_return closedError();
  if (!answer) {
    std::string_view service = authServiceCode(answer.code());
    // A session the service no longer knows (expired token, already ended) is signed out.
    bool gone = service == "session_not_found" || service == "bad_jwt" ||
                service == "no_authorization" || service == "not_found" || service == "http_401" ||
                service == "http_403" || service == "http_404";
    // Any other failure keeps the local session, so the sign-out can be tried again.
    if (!gone) co_return answer.status();
  }
  // Others ends only the other devices' sessions, so this device keeps its session. Global and
  // Local also drop any pending sign-in verifier.
  if (scope != SignOutScope::Others) {
    if (storage_) (void)storage_->remove(verifierKey());
    removeSession();
  }
  co_return Status{};
}

// ---------------------------------------------------------------------------------------------
// Transport

Task<Result<HttpResponse>> BackendClient::call(std::string method, std::string url,
                                               std::string body, HttpHeaders extra,
                                               Millis timeout) {
  HttpRequest req;
  req.method = std::move(method);
  req.url = std::move(url);
  req.body = std::move(body);
  req.timeout = timeout;
  // Every request carries the anon key as apikey; the caller's headers follow it.
  req.headers.emplace_back("apikey", settings_.anonKey);
  for (auto& h : extra) req.headers.push_back(std::move(h));
  co_return co_await http_.send(std::move(req));
}

Task<std::string> BackendClient::bearer() {
  auto alive = alive_;
  // With no session the anon key is used. With one, getSession refreshes it when due. If that
  // fails and the session remains, its current token is still sent. If the refresh removed the
  // session, the anon key is used. A destroyed client gives empty text, which callers catch with
  // their alive check.
  if (session_) {
    auto s = co_await getSession();
    if (!*alive) co_return std::string();
    if (s && *s) co_return (*s)->accessToken;
    if (session_) co_return session_->accessToken;  // unreachable: the call will say so
  }
  co_return settings_.anonKey;
}

Task<Result<json>> BackendClient::restCall(std::string method, std::string path, std::string body) {
  auto alive = alive_;
  std::string token = co_await bearer();
  if (!*alive) co_return closedError();
  HttpHeaders headers = {{"Authorization", "Bearer " + token},
                         {method == "GET" ? "Accept-Profile" : "Content-Profile", "public"}};
  if (method != "GET") headers.emplace_back("Content-Type", "application/json");
  auto answer =
      co_await call(method, settings_.restRoot() + "/" + path, std::move(body), std::move(headers));
  if (!answer) co_return Error{answer.message(), answer.code()};
  if (success(answer->status)) co_return parseBody(answer->body);
  json err = json::parse(answer->body, nullptr, false);
  std::string message = firstText(err, {"message"});
  if (message.empty())
    message = err.is_discarded() && !answer->body.empty()
                  ? answer->body.substr(0, 200)
                  : "Request failed with status " + std::to_string(answer->status);
  // The error code is the body's code field, or empty; the status is not added to it.
  co_return Error{message, firstText(err, {"code"})};
}

Task<Result<std::string>> BackendClient::storageCall(std::string method, std::string path,
                                                     std::string body, HttpHeaders extra,
                                                     Millis timeout) {
  auto alive = alive_;
  std::string token = co_await bearer();
  if (!*alive) co_return closedError();
  extra.emplace_back("Authorization", "Bearer " + token);
  auto answer = co_await call(std::move(method), settings_.storageRoot() + "/" + path,
                              std::move(body), std::move(extra), timeout);
  if (!answer) co_return Error{answer.message(), answer.code()};
  if (success(answer->status)) co_return std::move(answer->body);
  json err = json::parse(answer->body, nullptr, false);
  std::string message = firstText(err, {"message", "msg", "error_description", "error"});
  if (message.empty())
    message = "Storage request failed with status " + std::to_string(answer->status);
  // The body's statusCode text is used when present, else the HTTP status as text: a 404 with no
  // body gives code "404".
  std::string code = firstText(err, {"statusCode"});
  if (code.empty()) code = std::to_string(answer->status);
  co_return Error{message, code};
}

// ---------------------------------------------------------------------------------------------
// REST

Task<Result<json>> BackendClient::selectRows(std::string table, std::string query) {
  co_return co_await restCall("GET", table + "?" + query, "");
}

Task<Result<json>> BackendClient::rpc(std::string name, json args) {
  co_return co_await restCall("POST", "rpc/" + name, args.dump());
}

Task<Result<std::optional<std::string>>> BackendClient::findShare(std::string noteId) {
  auto rows =
      co_await selectRows("note_shares", "select=token&note_id=eq." + encodeQueryValue(noteId));
  if (!rows) co_return Error{rows.message(), rows.code()};
  if (!rows->is_array()) co_return Error{"Expected a list of rows", std::string(kBadAnswer)};
  if (rows->empty()) co_return std::optional<std::string>();
  // Only the first row is read. Unlike findShareLink, extra rows are not an error and the token's
  // form is not checked.
  std::string token = firstText((*rows)[0], {"token"});
  if (token.empty()) co_return Error{"A share without a token", std::string(kBadAnswer)};
  co_return std::optional<std::string>(token);
}

Task<Status> BackendClient::createShare(std::string token, std::string noteId) {
  std::string body = json{{"token", token}, {"note_id", noteId}}.dump();
  auto r = co_await restCall("POST", "note_shares", std::move(body));
  co_return r.status();
}

Task<Status> BackendClient::revokeShare(std::string noteId) {
  auto r = co_await restCall("DELETE", "note_shares?note_id=eq." + encodeQueryValue(noteId), "");
  co_return r.status();
}

Task<Result<std::vector<RecordPtr>>> BackendClient::pullPage(Kind kind, std::int64_t afterSeq,
                                                             int limit) {
  // For example, afterSeq 120 and limit 500 ask for
  // server_seq=gt.120&order=server_seq.asc&limit=500.
  auto rows = co_await selectRows(std::string(tableName(kind)),
                                  "select=*&server_seq=gt." + std::to_string(afterSeq) +
                                      "&order=server_seq.asc&limit=" + std::to_string(limit));
  if (!rows) co_return Error{rows.message(), rows.code()};
  co_return rowsOf(*rows);
}

Task<Result<std::vector<RecordPtr>>> BackendClient::readRows(Kind kind,
                                                             std::vector<std::string> ids) {
  // No ids means no request; an empty in list is never sent.
  if (ids.empty()) co_return std::vector<RecordPtr>();
  // The whole in list is built first, then encoded as one query value.
  auto rows = co_await selectRows(std::string(tableName(kind)),
                                  "select=*&id=in." + encodeQueryValue(inList(ids)));
  if (!rows) co_return Error{rows.message(), rows.code()};
  co_return rowsOf(*rows);
}

Task<Result<PushAnswer>> BackendClient::push(Kind kind, std::vector<RecordPtr> rows) {
  json list = json::array();
  // Each row is encoded with toJson and sent to sync_push as p_rows, with the table name as
  // p_entity.
  for (const auto& r : rows) list.push_back(toJson(*r));
  json args = {{"p_entity", tableName(kind)}, {"p_rows", list}};
  auto answer = co_await rpc("sync_push", std::move(args));
  if (!answer) co_return Error{answer.message(), answer.code()};
  co_return pushAnswerOf(*answer);
}

// ---------------------------------------------------------------------------------------------
// Storage

Task<Status> BackendClient::uploadObject(std::string path, std::string bytes) {
  // The path is checked before any request; a refused path gives the code invalid_path.
  if (!isSafeStoragePath(path)) co_return unsafePath(path);
  // x-upsert true makes the upload overwrite an existing object.
  HttpHeaders headers = {{"x-upsert", "true"},
                         {"Content-Type", "application/octet-stream"},
                         {"Cache-Control", "max-age=3600"}};
  auto r = co_await storageCall("POST", "object/attachments/" + encodePath(path), std::move(bytes),
                                std::move(headers), options_.uploadTimeout);
  co_return r.status();
}

Task<Result<std::string>> BackendClient::downloadObject(std::string path) {
  if (!isSafeStoragePath(path)) co_return unsafePath(path);
  // Downloads use the upload timeout as well.
  co_return co_await storageCall("GET", "object/attachments/" + encodePath(path), "", HttpHeaders(),
                                 options_.uploadTimeout);
}

Task<Status> BackendClient::removeObjects(std::vector<std::string> paths) {
  if (paths.empty()) co_return Status{};
  // A single refused path stops the whole batch before any request is sent.
  for (const auto& path : paths)
    if (!isSafeStoragePath(path)) co_return unsafePath(path);
  std::string body = json{{"prefixes", paths}}.dump();
  HttpHeaders headers = {{"Content-Type", "application/json"}};
  auto r =
      co_await storageCall("DELETE", "object/attachments", std::move(body), std::move(headers));
  co_return r.status();
}

Task<Result<std::vector<std::string>>> BackendClient::listObjects(std::string prefix) {
  // Asks for one page of at most 1000 objects from offset 0, sorted by name; entries without a
  // name are dropped below.
  std::string body = json{{"prefix", prefix},
                          {"limit", 1000},
                          {"offset", 0},
                          {"sortBy", {{"column", "name"}, {"order", "asc"}}}}
                         .dump();
  HttpHeaders headers = {{"Content-Type", "application/json"}};
  auto r =
      co_await storageCall("POST", "object/list/attachments", std::move(body), std::move(headers));
  if (!r) co_return Error{r.message(), r.code()};
  json list = json::parse(*r, nullptr, false);
  if (!list.is_array()) co_return Error{"Expected a list of objects", std::string(kBadAnswer)};
  std::vector<std::string> names;
  for (const auto& e : list) {
    std::string name = firstText(e, {"name"});
    if (!name.empty()) names.push_back(name);
  }
  co_return names;
}

// ---------------------------------------------------------------------------------------------
// Realtime

std::unique_ptr<FeedSubscription> BackendClient::subscribeChanges(std::string userId,
                                                                  std::function<void()> onChange) {
  // The anon key goes in the socket URL; the user's token comes from bearer() through the token
  // source.
  std::string url = settings_.realtimeRoot() +
                    "/websocket?apikey=" + encodeQueryValue(settings_.anonKey) + "&vsn=1.0.0";
  auto alive = alive_;
  // The token source checks alive first, so a feed that outlives the client gets an empty token
  // and does not call into the destroyed client.
  RealtimeFeed::TokenSource token = [this, alive]() -> Task<std::string> {
    if (!*alive) co_return std::string();
    co_return co_await bearer();
  };
  auto feed = std::make_shared<RealtimeFeed>(scheduler_, std::move(url), "realtime:sync:" + userId,
                                             syncChannelConfig(userId), std::move(token),
                                             std::move(onChange), options_.realtime);
  // Expired weak entries are swept here and in saveSession, so feeds_ does not grow with dropped
  // subscriptions.
  std::erase_if(feeds_, [](const auto& w) { return w.expired(); });
  feeds_.push_back(feed);
  feed->start();
  return std::make_unique<Subscription>(std::move(feed));
}

int BackendClient::joinedFeeds() const {
  // Counts only feeds that are still alive and joined to their channel.
  int n = 0;
  for (const auto& weak : feeds_)
    if (auto feed = weak.lock(); feed && feed->joined()) ++n;
  return n;
}

}  // namespace qm::sync
