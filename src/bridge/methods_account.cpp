// Signed-in sessions: sign-in and sign-up, the window's network and focus signals, the sync
// command, and signing out.
#include <algorithm>
#include <cctype>

#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"
#include "session/session_account.h"
#include "sync/auth_session.h"

namespace qm::api {

namespace {

bool containsNoCase(std::string_view text, std::string_view part) {
  auto it = std::search(text.begin(), text.end(), part.begin(), part.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
  return it != text.end();
}

// The one place where a failed sign-in or sign-up becomes words for the user: the backend's
// own message told apart only as far as these screens need it.
std::string authMessage(const Status& error) {
  if (!sync::isAuthApiError(error.code())) return std::string(msg::signInNoConnection);
  if (containsNoCase(error.message(), "invalid login credentials"))
    return std::string(msg::signInBadCredentials);
  return std::string(msg::signInFailed);
}

std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

std::string lowered(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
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
  if (lowered(email) != lowered(trimmed(p.emailRepeat)))
    co_return failure(std::string(msg::signUpEmailsDiffer));
  if (p.password != p.passwordRepeat) co_return failure(std::string(msg::signUpPasswordsDiffer));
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
  co_return Json{
      {"count", count},
      {"title", msg::signOutTitle},
      {"message", count > 0 ? msg::fill(msg::signOutUnsynced, {{"count", std::to_string(count)}})
                            : std::string(msg::signOutSafe)},
      {"confirm", msg::signOut},
      {"danger", count > 0}};
}

Task<Result<Json>> signOut(Page& page, const SignOutParams&) {
  sync::BackendClient* client = page.backend();
  if (!client || !page.gate().user()) co_return Json(nullptr);
  co_await signOutSession(endingOf(page, *client));
  co_return Json(nullptr);
}

}  // namespace qm::api
