/*
 * Checks and mappings for the sign-in screens, plus the coroutines that drive the backend client
 * for e-mail links, deep-link callbacks and account removal. Text is decoded from UTF-8 and
 * measured in UTF-16 units; the e-mail and password checks feed validateSignUp,
 * signInSubmitEnabled and the new-password form. authErrorMessage reduces every backend or address
 * error to a fixed message. The address helpers split a page address into path, query and
 * fragment, so the error, link and callback readers can take parameters and give a replacement
 * address.
 */
#include "session/auth_rules.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <set>

#include "content/messages.h"
#include "core/strings.h"
#include "sync/backend_client.h"

namespace qm::auth {

namespace {

// A code point above 0xFFFF takes a surrogate pair and counts 2; every other one counts 1.
std::size_t utf16Units(char32_t c) {
  return c >= 0x10000 ? 2 : 1;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) n += utf16Units(decodeUtf8(text, i));
  return n;
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Only ASCII letters are lowered; backend error texts are matched against ASCII keywords.
std::string asciiLowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), asciiLower);
  return out;
}

std::string normalisedEmail(std::string_view email) {
  return lowerCase(trimWhitespace(email));
}

// Matched as substrings of the lower-cased password, so "MyPassword1!" is weak.
constexpr std::array<std::string_view, 9> kForbiddenWords = {"password",  "parole",   "qwerty",
                                                             "123456",    "12345678", "abc123",
                                                             "quillmark", "letmein",  "iloveyou"};

// "+" is a blank; a percent escape that is not two hexadecimal digits stays as written.
std::string decodeFormComponent(std::string_view text) {
  return decodeFormBytes(text);
}

// The error a set of returned parameters carries: error_description before error.
std::optional<std::string> returnedError(const Params& params) {
  // An empty error_description loses to a non-empty error, e.g. error_description= with
  // error=access_denied gives "access_denied". When both are present but empty, the empty
  // description is still returned, so callers still see an error.
  auto description = paramValue(params, "error_description");
  auto error = paramValue(params, "error");
  if (description && !description->empty()) return description;
  if (error && !error->empty()) return error;
  if (description) return description;
  return error;
}

// The query wins whenever it is non-empty; the fragment is only read when there is no query.
Params paramsOf(const AddressParts& parts) {
  return parseParams(!parts.query.empty() ? parts.query : parts.fragment);
}

}  // namespace

// ---- Checks of the screens -------------------------------------------------------------------

bool isValidEmail(std::string_view text) {
  // Blanks at the ends are trimmed; any blank left inside rejects the address in the loop.
  const std::string_view email = trimWhitespace(text);
  std::size_t units = 0;  // code units of the part after "@"
  std::size_t local = 0;  // code units before "@"
  bool at = false;
  // The first point after at least one unit of the domain leaves the most units after it.
  std::optional<std::size_t> point;
  for (std::size_t i = 0; i < email.size();) {
    const char32_t c = decodeUtf8(email, i);
    if (isJsWhitespace(c)) return false;
    if (c == '@') {
      if (at) return false;
      at = true;
      continue;
    }
    if (!at) {
      local += utf16Units(c);
      continue;
    }
    if (c == '.' && units >= 1 && !point) point = units;
    units += utf16Units(c);
  }
  return at && local >= 1 && point && units - *point - 1 >= 2;
}

PasswordStrength passwordStrength(std::string_view password, std::string_view email) {
  const std::string lowered = lowerCase(password);
  // Without an "@", find gives npos and the whole e-mail is taken as the local part.
  const std::string localPart = lowerCase(email.substr(0, email.find('@')));
  const std::size_t length = utf16Length(password);

  bool lower = false, upper = false, digit = false, symbol = false;
  for (std::size_t i = 0; i < password.size();) {
    const char32_t c = decodeUtf8(password, i);
    const auto type = u_charType(static_cast<UChar32>(c));
    lower = lower || type == U_LOWERCASE_LETTER;
    upper = upper || type == U_UPPERCASE_LETTER;
    const bool isDigit = c >= '0' && c <= '9';
    digit = digit || isDigit;
    // Anything that is neither an ASCII digit nor alphabetic counts as a symbol, so a blank,
    // punctuation or a non-ASCII digit satisfies the rule.
    symbol = symbol || (!isDigit && !u_isalpha(static_cast<UChar32>(c)));
  }

  PasswordStrength out;
  out.rules = {{msg::pwRuleLength, length >= 12},
               {msg::pwRuleCases, lower && upper},
               {msg::pwRuleDigit, digit},
               {msg::pwRuleSymbol, symbol}};

  bool weak = password.empty();
  for (auto word : kForbiddenWords) weak = weak || contains(lowered, word);
  // The local part only weakens a password when it has at least 3 units, so a two-letter local
  // part never rejects passwords that contain it.
  weak = weak || (utf16Length(localPart) >= 3 && contains(lowered, localPart));

  // Points are the rules met, plus one for 16 or more units; a weak password is capped at 1.
  // Examples: all rules at 12 units give 4 points and score 3; at 16 units, 5 points and score 4;
  // any weak non-empty password, or one meeting at most one rule, scores 1.
  int points = static_cast<int>(
      std::count_if(out.rules.begin(), out.rules.end(), [](const auto& r) { return r.ok; }));
  const bool allRules = points == 4;
  if (length >= 16) ++points;
  if (weak) points = std::min(points, 1);

  out.score = password.empty() ? 0 : std::clamp(points - 1, 1, 4);
  static constexpr std::array<std::string_view, 5> kLabels = {"", msg::pwWeak, msg::pwMedium,
                                                              msg::pwGood, msg::pwStrong};
  // score is 0 to 4 here and indexes kLabels directly; only the empty password gets the empty
  // label.
  out.label = kLabels[static_cast<std::size_t>(out.score)];
  // The length bonus does not affect acceptance, which needs all four rules and no forbidden word
  // or local part.
  out.acceptable = allRules && !weak;
  return out;
}

std::string ruleLine(const PasswordRule& rule) {
  return std::string(rule.ok ? "✓ " : "• ") + std::string(rule.label);
}

std::optional<std::string_view> validateSignUp(const SignUpFields& fields) {
  // Checks run in screen order and the first failure is returned: e-mail format, e-mail match
  // after normalising, strength, then an exact password match.
  if (!isValidEmail(fields.email)) return msg::signUpInvalidEmail;
  if (normalisedEmail(fields.email) != normalisedEmail(fields.emailRepeat))
    return msg::signUpEmailsDiffer;
  if (!passwordStrength(fields.password, fields.email).acceptable) return msg::signUpWeakPassword;
  if (fields.password != fields.passwordRepeat) return msg::signUpPasswordsDiffer;
  return std::nullopt;
}

bool signInSubmitEnabled(SignInMode mode, const SignUpFields& fields, bool busy) {
  if (busy) return false;
  switch (mode) {
    case SignInMode::SignUp:
      return !validateSignUp(fields);
    case SignInMode::SignIn:
      // Sign-in does not rate the password; any non-empty one enables the button.
      return isValidEmail(fields.email) && !fields.password.empty();
    case SignInMode::Reset:
      return isValidEmail(fields.email);
  }
  return false;
}

std::vector<PasswordRule> signUpRules(const SignUpFields& fields) {
  auto rules = passwordStrength(fields.password, fields.email).rules;
  if (!fields.emailRepeat.empty()) {
    rules.push_back(
        {msg::emailsMatch, normalisedEmail(fields.email) == normalisedEmail(fields.emailRepeat)});
  }
  if (!fields.passwordRepeat.empty())
    rules.push_back({msg::passwordsMatch, fields.password == fields.passwordRepeat});
  return rules;
}

NewPasswordForm newPasswordForm(std::string_view password, std::string_view repeat,
                                std::string_view accountEmail, bool busy) {
  NewPasswordForm form;
  form.strength = passwordStrength(password, accountEmail);
  if (!repeat.empty()) form.matches = PasswordRule{msg::passwordsMatch, password == repeat};
  // An empty repeat can only equal an empty password, which is never acceptable, so saving needs
  // the repeat typed.
  form.canSave = form.strength.acceptable && password == repeat && !busy;
  return form;
}

std::string_view authErrorMessage(std::string_view text) {
  // Checks go in order and the first hit wins, e.g. "Email rate limit exceeded" gives the
  // rate-limit message, and "access_denied" gives the link message before the generic "denied"
  // check.
  const std::string t = asciiLowered(text);
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](auto w) { return contains(t, w); });
  };
  auto invalidLink = [&] {
    const auto at = t.find("invalid");
    if (at == std::string::npos) return false;
    // Skips the 7 letters of "invalid", so token, otp or link must come after that word, as in
    // "invalid token".
    const std::string_view rest = std::string_view(t).substr(at + 7);
    return contains(rest, "token") || contains(rest, "otp") || contains(rest, "link");
  };
  if (any({"invalid login credentials"})) return msg::authErrCredentials;
  if (any({"email not confirmed"})) return msg::authErrNotConfirmed;
  if (any({"already registered", "already exists"})) return msg::authErrRegistered;
  if (any({"password should", "weak password", "pwned"})) return msg::authErrWeakPassword;
  if (any({"rate limit"})) return msg::authErrRateLimit;
  if (any({"provider is not enabled", "unsupported provider"})) return msg::authErrProvider;
  if (any({"fetch", "network"})) return msg::authErrNetwork;
  if (any({"expired", "otp_expired", "access_denied"}) || invalidLink()) return msg::authErrLink;
  if (any({"cancel", "denied"})) return msg::authErrCancelled;
  return msg::authErrOther;
}

// ---- Addresses -------------------------------------------------------------------------------

Params parseParams(std::string_view text) {
  Params out;
  // Empty pieces from "&&" or a trailing "&" are skipped. The split is at the first "=", so
  // "a=b=c" gives name a and value "b=c". Repeated names are all kept in order, and paramValue
  // returns the first.
  while (!text.empty()) {
    const auto amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    out.emplace_back(
        decodeFormComponent(pair.substr(0, eq)),
        eq == std::string_view::npos ? std::string{} : decodeFormComponent(pair.substr(eq + 1)));
  }
  return out;
}

std::optional<std::string> paramValue(const Params& params, std::string_view name) {
  for (const auto& [key, value] : params)
    if (key == name) return value;
  return std::nullopt;
}

AddressParts splitAddress(std::string_view address) {
  AddressParts parts;
  // The fragment is cut first, so a "?" inside it stays in the fragment, e.g. "#/x?y" keeps
  // "/x?y".
  const auto hash = address.find('#');
  if (hash != std::string_view::npos) {
    parts.hasFragment = true;
    parts.fragment = std::string(address.substr(hash + 1));
    address = address.substr(0, hash);
  }
  const auto question = address.find('?');
  if (question != std::string_view::npos) {
    parts.query = std::string(address.substr(question + 1));
    address = address.substr(0, question);
  }
  // An absolute address: the path begins after the scheme and the authority.
  const auto scheme = address.find("://");
  if (scheme != std::string_view::npos &&
      address.substr(0, scheme).find('/') == std::string::npos) {
    const auto slash = address.find('/', scheme + 3);
    address = slash == std::string_view::npos ? std::string_view("/") : address.substr(slash);
  }
  parts.path = std::string(address);
  return parts;
}

std::optional<AddressChange> addressAuthError(std::string_view address) {
  const AddressParts parts = splitAddress(address);
  auto text = returnedError(paramsOf(parts));
  if (!text) return std::nullopt;
  // parseParams has already turned "+" into blanks; this step also turns a "+" that was decoded
  // from "%2B" into a blank before mapping.
  std::replace(text->begin(), text->end(), '+', ' ');
  // The replacement drops the query and fragment that carried the error and puts "#/all" after the
  // same path.
  return AddressChange{std::string(authErrorMessage(*text)), parts.path + "#/all"};
}

InitialMessage initialSignInMessage(PendingAuthError& pending, std::string_view address) {
  // A held message wins, and then the address is neither read nor replaced.
  if (auto held = pending.take()) return {std::move(held), std::nullopt};
  if (auto change = addressAuthError(address))
    return {std::move(change->message), std::move(change->replacement)};
  return {};
}

std::optional<EmailLinkAtLoad> takeEmailLink(std::string_view address) {
  const AddressParts parts = splitAddress(address);
  // Only the query is read here, unlike the error readers. A missing or empty type becomes
  // "email", and the replacement keeps the fragment but drops the query.
  const Params params = parseParams(parts.query);
  auto tokenHash = paramValue(params, "token_hash");
  if (!tokenHash || tokenHash->empty()) return std::nullopt;
  auto type = paramValue(params, "type");
  EmailLinkAtLoad out;
  out.link = {std::move(*tokenHash), type && !type->empty() ? std::move(*type) : "email"};
  out.replacement = parts.path + (parts.hasFragment ? "#" + parts.fragment : "");
  return out;
}

std::string_view verifyType(const EmailLink& link) {
  // Any type other than "recovery" is verified as "email".
  return link.type == "recovery" ? "recovery" : "email";
}

LinkConfirmation linkConfirmation(const EmailLink& link,
                                  const std::optional<std::string>& signedIn) {
  const bool recovery = link.type == "recovery";
  LinkConfirmation out;
  out.heading = recovery ? msg::linkRecoveryHeading : msg::linkEmailHeading;
  out.text = std::string(recovery ? msg::linkRecoveryText : msg::linkEmailText);
  if (signedIn) {
    // An empty e-mail is shown as the other-user text rather than as an empty name.
    const std::string_view who = signedIn->empty() ? msg::linkOtherUser : *signedIn;
    out.text += " " + msg::fill(msg::linkSignedInAs, {{"email", who}});
  }
  return out;
}

Task<LinkOutcome> continueEmailLink(sync::BackendClient& client, EmailLink link,
                                    PendingAuthError& pending,
                                    std::function<void(std::string)> authError) {
  if (client.currentSession()) {
    // The screen promised the sign-out on this device: without an answer from the service the
    // session is dropped here all the same.
    if (auto s = co_await client.signOut(sync::SignOutScope::Local); !s) client.forgetSession();
  }
  const std::string type(verifyType(link));
  auto session = co_await client.verifyOtp(std::move(link.tokenHash), type);
  if (!session) {
    std::string message(authErrorMessage(session.message()));
    pending.put(message);
    if (authError) authError(std::move(message));
    co_return LinkOutcome{};
  }
  // recovery follows the verified type, so only "recovery" links lead to the new-password screen.
  co_return LinkOutcome{true, type == "recovery"};
}

AuthCallback readAuthCallback(std::string_view link) {
  // Links without the exact prefix are ignored, and so are links that carry neither an error nor a
  // non-empty code.
  if (!link.starts_with(kDeepLinkPrefix)) return {};
  const Params params = paramsOf(splitAddress(link));
  if (auto error = returnedError(params))
    return {AuthCallback::Action::ShowError, std::string(authErrorMessage(*error))};
  auto code = paramValue(params, "code");
  if (!code || code->empty()) return {};
  return {AuthCallback::Action::ExchangeCode, std::move(*code)};
}

Task<void> handleAuthCallback(sync::BackendClient* client, std::string link,
                              std::function<void(std::string)> authError,
                              std::function<void()> focusWindow) {
  if (!client) co_return;
  AuthCallback callback = readAuthCallback(link);
  if (callback.action == AuthCallback::Action::ShowError) {
    if (authError) authError(std::move(callback.value));
    co_return;
  }
  if (callback.action != AuthCallback::Action::ExchangeCode) co_return;
  auto session = co_await client->exchangeCodeForSession(std::move(callback.value));
  if (!session && authError) authError(std::string(authErrorMessage(session.message())));
  // The window is focused after an exchange whether or not it succeeded, but not after an error
  // link.
  if (focusWindow) focusWindow();
}

Result<std::string> desktopOAuthAddress(sync::BackendClient& client, std::string_view provider) {
  auto address = client.providerSignInUrl(std::string(provider), client.desktopRedirect());
  // A success with an empty address also counts as a failure. With no message, the text "OAuth
  // failed" is mapped; it matches no keyword and gives the generic message.
  if (address && !address->empty()) return address;
  const std::string reason = address.message().empty() ? "OAuth failed" : address.message();
  return Error{std::string(authErrorMessage(reason))};
}

// ---- Account management ----------------------------------------------------------------------

Confirmation signOutConfirmation(std::int64_t unsyncedChanges) {
  // Only a positive count makes the question dangerous and names the count; zero or a negative
  // count gives the plain text.
  if (unsyncedChanges > 0) {
    return {msg::signOutTitle,
            msg::fill(msg::signOutUnsynced, {{"count", std::to_string(unsyncedChanges)}}),
            msg::signOut, true};
  }
  return {msg::signOutTitle, std::string(msg::signOutKeepsServerCopy), msg::signOut, false};
}

Confirmation deleteAccountConfirmation() {
  return {msg::deleteAccountTitle, std::string(msg::deleteAccountText), msg::deleteAccount, true};
}

std::string deleteAccountFailed(std::string_view errorMessage) {
  return msg::fill(msg::deleteAccountFailed, {{"message", errorMessage}});
}

Task<Result<std::vector<std::string>>> ClientAccountBackend::listFiles(std::string prefix) {
  co_return co_await client_.listObjects(std::move(prefix));
}

Task<Status> ClientAccountBackend::removeFiles(std::vector<std::string> paths) {
  co_return co_await client_.removeObjects(std::move(paths));
}

Task<Status> ClientAccountBackend::deleteAccount() {
  // Only the status of the remote call is kept; its result value is dropped.
  auto r = co_await client_.rpc("delete_my_account");
  co_return r.status();
}

Task<Status> deleteStoredFiles(AccountBackend& backend, std::string userId) {
  // A file listed again after its deletion was accepted would repeat the round for ever (a
  // backend that refuses deletions without saying so): that ends with an error instead.
  std::set<std::string> removed;
  for (;;) {
    // Listing uses the bare user id as its prefix, while removal needs full paths, so each name
    // gets "userId/" in front.
    auto names = co_await backend.listFiles(userId);
    if (!names) co_return names.status();
    if (names->empty()) co_return Status{};
    std::vector<std::string> paths;
    paths.reserve(names->size());
    for (const auto& name : *names) {
      if (!removed.insert(name).second)
        co_return Error{"Stored files were not deleted: " + userId + "/" + name};
      paths.push_back(userId + "/" + name);
    }
    if (auto s = co_await backend.removeFiles(std::move(paths)); !s) co_return s;
    // A short round ends the loop, and a full one lists again. Example: 2500 files are removed in
    // rounds of 1000, 1000 and 500; exactly 1000 need a second listing, which comes back empty.
    if (names->size() < kFileRound) co_return Status{};
  }
}

Task<Status> deleteRemoteAccount(AccountBackend& backend, std::string userId) {
  // The account is deleted only after every stored file is gone; a file error leaves the account
  // in place.
  if (auto s = co_await deleteStoredFiles(backend, std::move(userId)); !s) co_return s;
  co_return co_await backend.deleteAccount();
}

}  // namespace qm::auth
