#pragma once
// The rules of signing in and of account management that need no connection: the checks and
// messages of the sign-in, sign-up, reset and new-password screens, what the page address and
// the desktop deep link carry, the confirmations of sign-out and account deletion, and the
// rounds in which an account's stored files are removed before the account itself.
//
// Lengths are counted in UTF-16 code units and cases follow Unicode's default mapping, as the
// views count and fold text, so a meter in the views and a check here never disagree.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.h"
#include "core/result.h"

namespace qm::sync {
class BackendClient;
}

namespace qm::auth {

// ---- Checks of the screens -------------------------------------------------------------------

// Trimmed, the text is something without blanks or "@", an "@", something without blanks or
// "@", a point and at least two more such code units.
bool isValidEmail(std::string_view text);

struct PasswordRule {
  std::string_view label;
  bool ok = false;
};

struct PasswordStrength {
  int score = 0;                    // 0 for an empty password, else 1 to 4
  std::string_view label;           // empty for score 0
  std::vector<PasswordRule> rules;  // the four rules, always in the same order
  bool acceptable = false;          // every rule satisfied and not weak
};

// The password checked against its rules, the forbidden words and the local part of the
// e-mail as typed.
PasswordStrength passwordStrength(std::string_view password, std::string_view email);

// A rule line of the lists under the meter: "✓ <label>" or "• <label>".
std::string ruleLine(const PasswordRule& rule);

struct SignUpFields {
  std::string email;
  std::string emailRepeat;
  std::string password;
  std::string passwordRepeat;
};

// The first failing check's message, or nothing when the fields may be sent.
std::optional<std::string_view> validateSignUp(const SignUpFields& fields);

enum class SignInMode { SignIn, SignUp, Reset };

// Whether the main button of the sign-in screen can be pressed.
bool signInSubmitEnabled(SignInMode mode, const SignUpFields& fields, bool busy);

// The sign-up rule list: the password's rules, then the e-mail match line once the repeated
// e-mail is not empty and the password match line once the repeated password is not empty.
std::vector<PasswordRule> signUpRules(const SignUpFields& fields);

struct NewPasswordForm {
  PasswordStrength strength;            // checked against the account's e-mail
  std::optional<PasswordRule> matches;  // once the repeated password is not empty
  bool canSave = false;
};

NewPasswordForm newPasswordForm(std::string_view password, std::string_view repeat,
                                std::string_view accountEmail, bool busy);

// The user's message for an error text of the backend or of a returned address. The raw text
// is never shown.
std::string_view authErrorMessage(std::string_view text);

// One held message: a failed e-mail link verification waits here for the sign-in screen.
class PendingAuthError {
 public:
  void put(std::string text) { text_ = std::move(text); }
  std::optional<std::string> take() { return std::exchange(text_, std::nullopt); }

 private:
  std::optional<std::string> text_;
};

// ---- Addresses -------------------------------------------------------------------------------

using Params = std::vector<std::pair<std::string, std::string>>;

// "a=1&b=x+y" read as a browser's URLSearchParams reads it: "+" is a blank, percent escapes are
// decoded, a name without "=" has an empty value.
Params parseParams(std::string_view text);
// The first value of the name, or nothing.
std::optional<std::string> paramValue(const Params& params, std::string_view name);

struct AddressParts {
  std::string path;      // from the first "/" after the origin (or of the text) to "?" or "#"
  std::string query;     // without "?"
  std::string fragment;  // without "#"
  bool hasFragment = false;
};
AddressParts splitAddress(std::string_view address);

struct AddressChange {
  std::string message;      // shown as an error
  std::string replacement;  // the address to put in place of the page's one
};

// The error a provider or link returned in the page address (its query, or its fragment when
// there is no query), mapped for the user; the address then becomes its path and "#/all".
std::optional<AddressChange> addressAuthError(std::string_view address);

struct InitialMessage {
  std::optional<std::string> error;
  std::optional<std::string> replacement;  // the page's new address, when it changes
};

// The sign-in screen's message when it appears: a held one first, else one from the address.
InitialMessage initialSignInMessage(PendingAuthError& pending, std::string_view address);

struct EmailLink {
  std::string tokenHash;
  std::string type;  // "recovery" for a password reset
};

struct EmailLinkAtLoad {
  EmailLink link;
  std::string replacement;  // the address without its query
};

// A confirmation or reset link the page was opened with (token_hash in the query).
std::optional<EmailLinkAtLoad> takeEmailLink(std::string_view address);

// The type the link is verified with: "recovery" or "email".
std::string_view verifyType(const EmailLink& link);

struct LinkConfirmation {
  std::string_view heading;
  std::string text;
};

// The confirmation screen of a pending link. signedIn: nothing when nobody is signed in,
// else the signed-in user's e-mail (empty when the user has none).
LinkConfirmation linkConfirmation(const EmailLink& link,
                                  const std::optional<std::string>& signedIn);

struct LinkOutcome {
  bool verified = false;
  bool recovery = false;  // a verified reset link: the new-password screen comes next
};

// "Turpināt" on the confirmation screen, once the pending link is forgotten: whoever is signed
// in is signed out on this device first, then the link is verified (the session event signs the
// new user in). A failure is held in pending and reported through authError, so the sign-in
// screen shows it whether it is showing already or comes next.
Task<LinkOutcome> continueEmailLink(sync::BackendClient& client, EmailLink link,
                                    PendingAuthError& pending,
                                    std::function<void(std::string)> authError);

inline constexpr std::string_view kDeepLinkPrefix = "quillmark://auth-callback";

struct AuthCallback {
  enum class Action { Ignore, ShowError, ExchangeCode };
  Action action = Action::Ignore;
  std::string value;  // the mapped message, or the one-time code
};

// What a deep link asks for: its parameters come from the query or, with no query, the
// fragment; an error wins over a code.
AuthCallback readAuthCallback(std::string_view link);

// Every deep link the desktop application receives: an error is reported through authError, a
// code is exchanged for a session (the session event signs the user in; a failure is reported)
// and the window then comes to the front. Anything else, or no client, is ignored.
Task<void> handleAuthCallback(sync::BackendClient* client, std::string link,
                              std::function<void(std::string)> authError,
                              std::function<void()> focusWindow);

// The provider's authorisation address for the desktop: redirect to the desktop landing page,
// the PKCE verifier kept in the client's storage. A failure carries the message to show.
Result<std::string> desktopOAuthAddress(sync::BackendClient& client, std::string_view provider);

// ---- Account management ----------------------------------------------------------------------

struct Confirmation {
  std::string_view title;
  std::string message;
  std::string_view confirm;
  bool danger = false;
};

// The question before signing out, given the changes not yet accepted by the backend (counted
// after the final sync when there was a network).
Confirmation signOutConfirmation(std::int64_t unsyncedChanges);
Confirmation deleteAccountConfirmation();
std::string deleteAccountFailed(std::string_view errorMessage);

// Files are listed and deleted this many at a time.
inline constexpr std::size_t kFileRound = 1000;

// What removing an account needs from the backend.
class AccountBackend {
 public:
  virtual ~AccountBackend() = default;
  // Names (the part after the prefix) of at most kFileRound stored files under the prefix.
  virtual Task<Result<std::vector<std::string>>> listFiles(std::string prefix) = 0;
  virtual Task<Status> removeFiles(std::vector<std::string> paths) = 0;
  // delete_my_account: the account and all its rows.
  virtual Task<Status> deleteAccount() = 0;
};

// The backend client as an AccountBackend (bucket "attachments").
class ClientAccountBackend final : public AccountBackend {
 public:
  explicit ClientAccountBackend(sync::BackendClient& client) : client_(client) {}
  Task<Result<std::vector<std::string>>> listFiles(std::string prefix) override;
  Task<Status> removeFiles(std::vector<std::string> paths) override;
  Task<Status> deleteAccount() override;

 private:
  sync::BackendClient& client_;
};

// The user's stored files, round by round, until a round lists fewer than kFileRound; the
// first error ends it. Files removed before an error stay removed.
Task<Status> deleteStoredFiles(AccountBackend& backend, std::string userId);
// The stored files, then the account with its rows. Nothing local is touched.
Task<Status> deleteRemoteAccount(AccountBackend& backend, std::string userId);

}  // namespace qm::auth
