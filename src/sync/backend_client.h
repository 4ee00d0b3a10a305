#pragma once
// The one client of the hosted backend per running interface: Auth (the signed-in session,
// kept in the device's storage and refreshed before it expires), the REST interface (tables
// and remote functions), Storage and the Realtime change feed. It is the sync engine's Backend.
//
// Every request carries `apikey` and `Authorization: Bearer <access token or anon key>`; tokens
// are never logged. Session handling (sign-in, refresh, sign-out …) is serialised: one such
// operation at a time, the others wait their turn.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/key_value_storage.h"
#include "sync/async_lock.h"
#include "sync/auth_session.h"
#include "sync/backend.h"
#include "sync/backend_settings.h"
#include "sync/http_client.h"
#include "sync/realtime_feed.h"

namespace qm::sync {

enum class AuthEvent { SignedIn, SignedOut, TokenRefreshed, PasswordRecovery, UserUpdated };
std::string_view authEventName(AuthEvent event);  // "SIGNED_IN" …

enum class SignOutScope { Global, Local, Others };

struct BackendClientOptions {
  HttpClientOptions http;
  RealtimeOptions realtime;
  // A session closer than this to its expiry is refreshed before use, and the automatic
  // refresh runs this long before expiry.
  Millis refreshMargin{90'000};
  // Retry of an automatic refresh that could not reach the service.
  Millis refreshRetry{30'000};
  Millis uploadTimeout{300'000};
};

class BackendClient final : public Backend {
 public:
  // storage may be null (a page without device storage: nothing is kept across restarts).
  BackendClient(Scheduler& scheduler, KeyValueStorage* storage, BackendSettings settings,
                BackendClientOptions options = {});
  ~BackendClient() override;

  const BackendSettings& settings() const { return settings_; }
  KeyValueStorage* storage() const { return storage_; }
  std::string storageKey() const { return settings_.sessionStorageKey(); }
  std::string verifierKey() const { return storageKey() + "-code-verifier"; }
  HttpClient& http() { return http_; }

  // --- Auth -----------------------------------------------------------------------------
  // The current session, refreshed first when it is about to expire. No session and no error
  // means signed out. A refresh the service refuses removes the session (SIGNED_OUT).
  Task<Result<std::optional<AuthSession>>> getSession();
  // The session in memory (read from storage at construction), without any network.
  const std::optional<AuthSession>& currentSession() const { return session_; }

  // Trades the refresh token for a new session now (TOKEN_REFRESHED).
  Task<Result<AuthSession>> refreshSession();
  Task<Result<AuthSession>> signInWithPassword(std::string email, std::string password);
  // No session in the answer when the address must be confirmed first.
  Task<Result<std::optional<AuthSession>>> signUp(std::string email, std::string password,
                                                  std::string redirectTo);
  Task<Status> resendSignUp(std::string email, std::string redirectTo);
  Task<Status> resetPasswordForEmail(std::string email, std::string redirectTo);
  // The provider sign-in address (PKCE): a fresh verifier is stored under verifierKey(),
  // where it survives a restart until the code is exchanged. Nothing is fetched.
  Result<std::string> providerSignInUrl(std::string provider, std::string redirectTo);
  // The desktop redirect: <web app origin>/desktop-auth.html.
  std::string desktopRedirect() const { return settings_.webAppOrigin + "/desktop-auth.html"; }
  Task<Result<AuthSession>> exchangeCodeForSession(std::string code);
  // type "email" or "recovery" (PASSWORD_RECOVERY instead of SIGNED_IN).
  Task<Result<AuthSession>> verifyOtp(std::string tokenHash, std::string type);
  Task<Status> updatePassword(std::string password);
  // Global and local end this device's session in every case the service does not refuse
  // (an unknown or expired session is not a refusal); an unreachable service leaves it.
  Task<Status> signOut(SignOutScope scope = SignOutScope::Global);
  // Drops the stored session without asking the service (SIGNED_OUT when there was one).
  void forgetSession();

  using AuthListener = std::function<void(AuthEvent, const AuthSession*)>;
  int onAuthStateChange(AuthListener listener);
  void removeAuthListener(int id);

  // --- REST -------------------------------------------------------------------------------
  // GET <table>?<query>: the rows as JSON.
  Task<Result<nlohmann::json>> selectRows(std::string table, std::string query);
  Task<Result<nlohmann::json>> rpc(std::string name,
                                   nlohmann::json args = nlohmann::json::object());
  Task<Result<std::optional<std::string>>> findShare(std::string noteId);
  Task<Status> createShare(std::string token, std::string noteId);
  Task<Status> revokeShare(std::string noteId);

  // --- Storage ----------------------------------------------------------------------------
  // Object names under prefix (one level), up to 1000, sorted by name.
  Task<Result<std::vector<std::string>>> listObjects(std::string prefix);

  // --- Backend (the sync engine's view) ---------------------------------------------------
  Task<Result<std::vector<RecordPtr>>> pullPage(Kind kind, std::int64_t afterSeq,
                                                int limit) override;
  Task<Result<std::vector<RecordPtr>>> readRows(Kind kind, std::vector<std::string> ids) override;
  Task<Result<PushAnswer>> push(Kind kind, std::vector<RecordPtr> rows) override;
  Task<Status> uploadObject(std::string path, std::string bytes) override;
  Task<Result<std::string>> downloadObject(std::string path) override;
  Task<Status> removeObjects(std::vector<std::string> paths) override;
  std::unique_ptr<FeedSubscription> subscribeChanges(std::string userId,
                                                     std::function<void()> onChange) override;
  // Change feeds of this client that are joined right now.
  int joinedFeeds() const;

 private:
  struct Alive;
  Task<Result<HttpResponse>> call(std::string method, std::string url, std::string body,
                                  HttpHeaders extra, Millis timeout = Millis{0});
  Task<std::string> bearer();
  Task<Result<nlohmann::json>> authCall(std::string method, std::string path, nlohmann::json body,
                                        std::string bearerToken = {});
  Task<Result<AuthSession>> signInWith(std::string path, nlohmann::json body, AuthEvent event);
  Task<Result<AuthSession>> refreshLocked();
  Task<Result<nlohmann::json>> restCall(std::string method, std::string path, std::string body);
  Task<Result<std::string>> storageCall(std::string method, std::string path, std::string body,
                                        HttpHeaders extra, Millis timeout = Millis{0});
  void saveSession(AuthSession session, AuthEvent event);
  void removeSession();
  void emit(AuthEvent event);
  void scheduleRefresh();
  void autoRefresh();
  std::int64_t nowSeconds() const;

  Scheduler& scheduler_;
  KeyValueStorage* storage_;
  BackendSettings settings_;
  BackendClientOptions options_;
  HttpClient http_;
  AsyncLock sessionLock_;
  std::optional<AuthSession> session_;
  std::map<int, AuthListener> listeners_;
  int nextListener_ = 1;
  Scheduler::TimerId refreshTimer_ = 0;
  std::vector<std::weak_ptr<RealtimeFeed>> feeds_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qm::sync
