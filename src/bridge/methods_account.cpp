// Signed-in sessions: sign-in, sign-up and the other steps of the sign-in screens (e-mail links,
// provider sign-in, deep links, the new password), the window's network and focus signals, the
// sync command, signing out and deleting the account.
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"
#include "session/auth_rules.h"
#include "session/session_account.h"
#include "session/sign_in_flow.h"
#include "sync/auth_session.h"

namespace qm::api {

namespace {

// The one place where a failed sign-in or sign-up becomes words for the user: an unreachable
// service is told apart from the Auth service's own answer, whose text is never shown raw.
std::string authMessage(const Status& error) {
  // The error code alone decides that a failure is a network one; any other error is mapped from
  // its message text.
  const std::string_view code = error.code();
  if (code == sync::kNetworkError || code == sync::kAuthRetryable)
    return std::string(msg::authErrNetwork);
  return std::string(auth::authErrorMessage(error.message()));
}

// Trims spaces, tabs, carriage returns and line feeds from both ends; a text that is all blanks
// gives the empty string. Example: " a@b\n" becomes "a@b".
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(first, last - first + 1));
}

Json messageJson(std::string_view kind, std::string_view text) {
  // The resend flag is derived from the text as shown, not from an error code.
  return {{"kind", kind}, {"text", text}, {"resend", offersResend(text)}};
}

// The answer shape that most sign-in methods share: message is null when there is nothing to show,
// and signIn is true only when the caller passes it, as after a sign-up that awaits confirmation.
Json outcome(std::optional<std::pair<std::string_view, std::string>> message, bool signIn = false) {
  Json m = message ? messageJson(message->first, message->second) : Json(nullptr);
  return {{"message", std::move(m)}, {"signIn", signIn}};
}

Json info(std::string_view text) {
  return outcome(std::pair<std::string_view, std::string>{"info", std::string(text)});
}

Json ruleLines(const std::vector<auth::PasswordRule>& rules) {
  Json out = Json::array();
  for (const auto& rule : rules) out.push_back({{"text", auth::ruleLine(rule)}, {"ok", rule.ok}});
  return out;
}

// Any other name, the empty one included, means plain sign-in.
auth::SignInMode modeOf(std::string_view name) {
  if (name == "signup") return auth::SignInMode::SignUp;
  if (name == "reset") return auth::SignInMode::Reset;
  return auth::SignInMode::SignIn;
}

// A sign-in error for the screen, as the window event the sign-in screen listens to.
std::function<void(std::string)> authErrorEvent(Page& page) {
  // The page is captured by reference, so the returned function must not be called once the page
  // is gone.
  return [&page](std::string text) { page.notify("authError", messageJson("error", text)); };
}

// The page's address without its query (its path and fragment).
std::string withoutQuery(std::string_view address) {
  // Gives the path, then "#" and the fragment when there is one; the query is left out.
  const auth::AddressParts parts = auth::splitAddress(address);
  return parts.path + (parts.hasFragment ? "#" + parts.fragment : "");
}

Json failure(std::string text) {
  return outcome(std::pair<std::string_view, std::string>{"error", std::move(text)});
}

EndingSession endingOf(Page& page, sync::BackendClient& client) {
  const auto& user = page.gate().user();
  // A signed-out gate gives an empty user id.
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
  // With no sync engine nothing happens, and the sync outcome is not reported: the answer is
  // always null.
  if (auto engine = page.syncEngine()) co_await engine->sync();
  co_return Json(nullptr);
}

Task<Result<Json>> signIn(Page& page, const SignInParams& p) {
  sync::BackendClient* client = page.backend();
  if (!client) co_return outcome(std::nullopt);  // local-only mode has no accounts
  auto session = co_await client->signInWithPassword(trimmed(p.email), p.password);
  // A failed sign-in is an error message for the form; the method itself never answers with an
  // Error.
  if (!session) co_return failure(authMessage(session.status()));
  co_return outcome(std::nullopt);  // the session event opens the notes
}

Task<Result<Json>> signUp(Page& page, const SignUpParams& p) {
  sync::BackendClient* client = page.backend();
  if (!client) co_return outcome(std::nullopt);
  const std::string email = trimmed(p.email);
  // A failed rule returns its text before any request goes out.
  if (auto problem = auth::validateSignUp({p.email, p.emailRepeat, p.password, p.passwordRepeat}))
    co_return failure(std::string(*problem));
  auto session =
      co_await client->signUp(email, p.password, authRedirectOrigin(*client, p.redirectTo));
  if (!session) co_return failure(authMessage(session.status()));
  if (*session) co_return outcome(std::nullopt);  // signed in at once
  // Otherwise the account waits for the e-mailed confirmation: an info message that names the
  // address, with signIn true.
  co_return outcome(std::pair<std::string_view, std::string>{"info", msg::fill(msg::signUpSent,
                                                                               {{"email", email}})},
                    true);
}

Task<Result<Json>> prepareSignOut(Page& page, const PrepareSignOutParams&) {
  auto engine = page.syncEngine();
  // Syncing first when online means the count below covers only what could not be sent.
  if (engine && page.online()) co_await engine->sync();
  const std::size_t count = unsyncedChanges(page.repository());
  // The count picks the dialog's wording, and the answer carries both.
  const auto ask = auth::signOutConfirmation(static_cast<std::int64_t>(count));
  co_return Json{{"count", count},
                 {"title", ask.title},
                 {"message", ask.message},
                 {"confirm", ask.confirm},
                 {"danger", ask.danger}};
}

Task<Result<Json>> signOut(Page& page, const SignOutParams&) {
  sync::BackendClient* client = page.backend();
  // With no backend or no signed-in user there is nothing to end, and the answer is the same null
  // as after a real sign-out.
  if (!client || !page.gate().user()) co_return Json(nullptr);
  co_await signOutSession(endingOf(page, *client));
  co_return Json(nullptr);
}

Task<Result<Json>> deleteAccount(Page& page, const DeleteAccountParams&) {
  sync::BackendClient* client = page.backend();
  // A null error means success, also when there is no account to delete.
  if (!client || !page.gate().user()) co_return Json{{"error", nullptr}};
  Status done = co_await deleteAccountSession(endingOf(page, *client));
  if (!done) co_return Json{{"error", auth::deleteAccountFailed(done.message())}};
  co_return Json{{"error", nullptr}};
}

// ---- The sign-in screens ---------------------------------------------------------------------

Result<Json> signInForm(Page&, const SignInFormParams& p) {
  // Only form feedback, with no request: strength from the password and e-mail, one line per
  // sign-up rule, and whether submit is allowed for this mode and busy flag.
  const auth::SignUpFields fields{p.email, p.emailRepeat, p.password, p.passwordRepeat};
  const auth::PasswordStrength strength = auth::passwordStrength(p.password, p.email);
  return Json{{"score", strength.score},
              {"label", strength.label},
              {"rules", ruleLines(auth::signUpRules(fields))},
              {"submitEnabled", auth::signInSubmitEnabled(modeOf(p.mode), fields, p.busy)}};
}

Result<Json> newPasswordForm(Page& page, const NewPasswordFormParams& p) {
  const auto& user = page.gate().user();
  const std::string email = user ? user->email : std::string();
  const auth::NewPasswordForm form = auth::newPasswordForm(p.password, p.repeat, email, p.busy);
  // Copied so the match rule can be added; it is present only when form.matches holds one.
  auto rules = form.strength.rules;
  if (form.matches) rules.push_back(*form.matches);
  return Json{{"email", email},
              {"score", form.strength.score},
              {"label", form.strength.label},
              {"rules", ruleLines(rules)},
              {"canSave", form.canSave}};
}

Task<Result<Json>> saveNewPassword(Page& page, const SaveNewPasswordParams& p) {
  sync::BackendClient* client = page.backend();
  const auto& user = page.gate().user();
  if (!client || !user) co_return Json{{"error", nullptr}};
  // The form is computed again here with busy false, so the saved password meets the same rules
  // the screen showed.
  const auth::NewPasswordForm form =
      auth::newPasswordForm(p.password, p.repeat, user->email, false);
  // Strength is tested before the match, so a weak password is reported even when the two fields
  // differ.
  if (!form.strength.acceptable) co_return Json{{"error", msg::signUpWeakPassword}};
  if (!form.canSave) co_return Json{{"error", msg::signUpPasswordsDiffer}};
  Status saved = co_await client->updatePassword(p.password);
  if (!saved) co_return Json{{"error", authMessage(saved)}};
  page.setRecovery(false);  // the notes open
  co_return Json{{"error", nullptr}};
}

Task<Result<Json>> requestPasswordReset(Page& page, const RequestPasswordResetParams& p) {
  sync::BackendClient* client = page.backend();
  if (!client) co_return outcome(std::nullopt);
  if (!auth::isValidEmail(p.email)) co_return failure(std::string(msg::signUpInvalidEmail));
  Status sent = co_await client->resetPasswordForEmail(trimmed(p.email),
                                                       authRedirectOrigin(*client, p.pageOrigin));
  if (!sent) co_return failure(authMessage(sent));
  co_return info(msg::resetLinkSent);
}

Task<Result<Json>> resendConfirmation(Page& page, const ResendConfirmationParams& p) {
  sync::BackendClient* client = page.backend();
  // A missing backend or an invalid address ends quietly, with no message.
  if (!client || !auth::isValidEmail(p.email)) co_return outcome(std::nullopt);
  Status sent =
      co_await client->resendSignUp(trimmed(p.email), authRedirectOrigin(*client, p.pageOrigin));
  if (!sent) co_return failure(authMessage(sent));
  co_return info(msg::confirmationResent);
}

Result<Json> startProviderSignIn(Page& page, const StartProviderSignInParams& p) {
  sync::BackendClient* client = page.backend();
  if (!client) return Json{{"address", nullptr}, {"message", nullptr}};
  // Starts as an error, so each branch only has to set the address or replace the error.
  Result<std::string> address = Error{"OAuth failed"};
  if (p.pageOrigin) {
    // In a browser the provider comes back to the page itself, never to another address.
    const std::string origin = authRedirectOrigin(*client, p.pageOrigin);
    // If authRedirectOrigin gives any origin other than the page's own, the sign-in stops with a
    // general error and no address.
    if (origin != *p.pageOrigin)
      return Json{{"address", nullptr}, {"message", messageJson("error", msg::authErrOther)}};
    address = client->providerSignInUrl(p.provider, origin);
    // A failure is turned into the user's words, like other Auth errors.
    if (!address) address = Error{std::string(auth::authErrorMessage(address.message()))};
  } else {
    // With no page origin, the address comes from the desktop OAuth helper instead.
    address = auth::desktopOAuthAddress(*client, p.provider);
  }
  if (!address) {
    return Json{{"address", nullptr}, {"message", messageJson("error", address.message())}};
  }
  return Json{{"address", *address}, {"message", nullptr}};
}

Task<Result<Json>> takeAuthAddress(Page& page, const TakeAuthAddressParams& p) {
  sync::BackendClient* client = page.backend();
  if (!client) co_return Json{{"replacement", nullptr}};
  // An oversized address is never searched for links or codes; at most its query is removed.
  if (p.address.size() > kMaxAuthAddress) {
    // Not read, but not left in the address either.
    const bool hasQuery = !auth::splitAddress(p.address).query.empty();
    co_return Json{{"replacement", hasQuery ? Json(withoutQuery(p.address)) : Json(nullptr)}};
  }
  // An e-mail link is handled before any provider code.
  if (auto link = auth::takeEmailLink(p.address)) {
    // A hash no backend makes is not offered for confirmation; the address is cleaned all the same.
    if (link->link.tokenHash.size() <= kMaxAuthToken && link->link.type.size() <= 32) {
      // Kept for answerEmailLink, which acts only once the user agrees; the change is announced so
      // the screen can offer it.
      page.signInFlow().pendingLink = std::move(link->link);
      page.signInFlowChanged();
    }
    co_return Json{{"replacement", link->replacement}};
  }
  const auth::AddressParts parts = auth::splitAddress(p.address);
  const auth::Params query = auth::parseParams(parts.query);
  auto code = auth::paramValue(query, "code");
  // An error the provider returned is the sign-in screen's to show (signInOpened).
  if (!code || code->empty() || auth::paramValue(query, "error") ||
      auth::paramValue(query, "error_description"))
    co_return Json{{"replacement", nullptr}};
  const std::string replacement = withoutQuery(p.address);
  // An oversized code is removed from the address without being exchanged.
  if (code->size() > kMaxAuthToken) co_return Json{{"replacement", replacement}};
  // The provider came back to this page: the code is worth something only with the verifier
  // this device kept when it left, so a code planted in a link signs nobody in.
  auto session = co_await client->exchangeCodeForSession(std::move(*code));
  // A failed exchange is kept in pendingError, which signInOpened later turns into the screen's
  // first message.
  if (!session) page.signInFlow().pendingError.put(authMessage(session.status()));
  co_return Json{{"replacement", replacement}};
}

Result<Json> signInOpened(Page& page, const SignInOpenedParams& p) {
  // An oversized address is treated as empty, so only a pending error can give a message.
  const std::string_view address =
      p.address.size() > kMaxAuthAddress ? std::string_view() : std::string_view(p.address);
  auth::InitialMessage first = auth::initialSignInMessage(page.signInFlow().pendingError, address);
  return Json{{"message", first.error ? messageJson("error", *first.error) : Json(nullptr)},
              {"replacement", first.replacement ? Json(*first.replacement) : Json(nullptr)}};
}

Task<Result<Json>> answerEmailLink(Page& page, const AnswerEmailLinkParams& p) {
  // The link is taken out whether or not the user proceeds, so it is answered at most once.
  auto link = std::exchange(page.signInFlow().pendingLink, std::nullopt);
  if (link) page.signInFlowChanged();
  sync::BackendClient* client = page.backend();
  if (!p.proceed || !link || !client) co_return Json(nullptr);
  const auth::LinkOutcome outcome = co_await auth::continueEmailLink(
      *client, std::move(*link), page.signInFlow().pendingError, authErrorEvent(page));
  // Puts the page into recovery, the state that saveNewPassword ends once the new password is
  // saved.
  if (outcome.recovery) page.setRecovery(true);
  co_return Json(nullptr);
}

Task<Result<Json>> handleAuthCallback(Page& page, const HandleAuthCallbackParams& p) {
  bool focus = false;
  // An oversized link is ignored, and focus stays false.
  if (p.link.size() <= kMaxAuthAddress) {
    // focus becomes true only if the callback handler calls its last argument.
    co_await auth::handleAuthCallback(page.backend(), p.link, authErrorEvent(page),
                                      [&focus] { focus = true; });
  }
  co_return Json{{"focus", focus}};
}

}  // namespace qm::api
