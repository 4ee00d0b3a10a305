// Signed-in sessions: sign-in and sign-up, the window's network and focus signals, the sync
// command, and signing out.
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"
#include "session/auth_rules.h"
#include "session/session_account.h"
#include "sync/auth_session.h"

namespace qm::api {

namespace {

// The one place where a failed sign-in or sign-up becomes words for the user: an unreachable
// service is told apart from the Auth service's own answer, whose text is never shown raw.
std::string authMessage(const Status& error) {
  if (!sync::isAuthApiError(error.code())) return std::string(msg::authErrNetwork);
  return std::string(auth::authErrorMessage(error.message()));
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

Json outcome(std::optional<std::pair<std::string_view, std::string>> message, bool signIn = false) {
  Json m = message ? Json{{"kind", message->first}, {"text", message->second}} : Json(nullptr);
  return {{"message", std::move(m)}, {"signIn", signIn}};
}

Json failure(std::string text) {
  return outcome(std::pair<std::string_view, std::string>{"error", std::move(text)});
}

EndingSession endingOf(Page& page, sync::BackendClient& client) {
  const auto& user = page.gate().user();
  return {client, page.stores(), page.syncEngine(), user ? user->id : std::string(), page.online()};
}

}  // namespace

Result<Json> setNetworkState(Page& page, const SetNetworkStateParams& p) {
  page.setOnline(p.online);
  return Json(nullptr);
}

Result<Json> windowFocused(Page& page, const WindowFocusedParams&) {
  page.focused();
  return Json(nullptr);
}

Task<Result<Json>> syncNow(Page& page, const SyncNowParams&) {
  if (auto engine = page.syncEngine()) co_await engine->sync();
  co_return Json(nullptr);
}

Task<Result<Json>> signIn(Page& page, const SignInParams& p) {
  sync::BackendClient* client = page.backend();
  if (!client) co_return outcome(std::nullopt);  // local-only mode has no accounts
  auto session = co_await client->signInWithPassword(trimmed(p.email), p.password);
  if (!session) co_return failure(authMessage(session.status()));
  co_return outcome(std::nullopt);  // the session event opens the notes
}

Task<Result<Json>> signUp(Page& page, const SignUpParams& p) {
  sync::BackendClient* client = page.backend();
  if (!client) co_return outcome(std::nullopt);
  const std::string email = trimmed(p.email);
  if (auto problem = auth::validateSignUp({p.email, p.emailRepeat, p.password, p.passwordRepeat}))
    co_return failure(std::string(*problem));
  auto session = co_await client->signUp(email, p.password, p.redirectTo);
  if (!session) co_return failure(authMessage(session.status()));
  if (*session) co_return outcome(std::nullopt);  // signed in at once
  co_return outcome(std::pair<std::string_view, std::string>{"info", msg::fill(msg::signUpSent,
                                                                               {{"email", email}})},
                    true);
}

Task<Result<Json>> prepareSignOut(Page& page, const PrepareSignOutParams&) {
  auto engine = page.syncEngine();
  if (engine && page.online()) co_await engine->sync();
  const std::size_t count = unsyncedChanges(page.repository());
  const auto ask = auth::signOutConfirmation(static_cast<std::int64_t>(count));
  co_return Json{{"count", count},
                 {"title", ask.title},
                 {"message", ask.message},
                 {"confirm", ask.confirm},
                 {"danger", ask.danger}};
}

Task<Result<Json>> signOut(Page& page, const SignOutParams&) {
  sync::BackendClient* client = page.backend();
  if (!client || !page.gate().user()) co_return Json(nullptr);
  co_await signOutSession(endingOf(page, *client));
  co_return Json(nullptr);
}

}  // namespace qm::api
