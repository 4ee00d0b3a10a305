// The sign-in checks and messages, what addresses and deep links carry, the confirmations of
// sign-out and deletion, and the rounds in which an account's files are removed.
#include "session/auth_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <map>

#include "content/messages.h"
#include "support/core_fixture.h"
#include "sync/backend_client.h"
#include "sync/pkce.h"

namespace qm::auth {
namespace {

using testing::runTask;

// ---- E-mail and password checks ---------------------------------------------------------------

TEST(AuthRules, EmailAddresses) {
  // By these cases, blanks around the address are trimmed, but a blank inside it fails. Exactly
  // one '@' with a non-empty local part is needed, and the domain needs a dot with text before it.
  // The part after the last dot must be at least two UTF-16 code units, so "l" fails while one
  // emoji passes. Doubled dots and a trailing dot are accepted.
  const std::pair<const char*, bool> cases[] = {
      {"janis@example.lv", true},
      {"  janis@example.lv \t", true},
      {"\u00a0janis@example.lv\u3000", true},  // blanks the interface trims too
      {"jānis@piemērs.lv", true},
      {"a@b.cd", true},
      {"janis@a..lv", true},
      {"janis@example.lv.", true},
      {"janis@example.😀", true},  // one emoji is two code units
      {"janis@example.l", false},
      {"janis@.lv", false},
      {"janis@examplelv", false},
      {"jan is@example.lv", false},
      {"janis@exa\u00a0mple.lv", false},
      {"janis@@example.lv", false},
      {"janis@ex@ample.lv", false},
      {"@example.lv", false},
      {"janis@", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& [text, valid] : cases) EXPECT_EQ(isValidEmail(text), valid) << text;
}

TEST(AuthRules, PasswordStrength) {
  struct Case {
    const char* password;
    const char* email;
    int score;
    std::string_view label;
    std::array<bool, 4> rules;
    bool acceptable;
  };
  // Read from the rows: score 0 for an empty password, 1 when only one rule holds or a forbidden
  // word or the e-mail's local part appears, 2 with three rules, 3 with all four, and 4 with all
  // four at 16 or more code units. Only scores 3 and 4 are acceptable. "Abcdefg1!xy" is 11 long
  // and fails just the length rule, giving 2. "Zaļš-Kalns-7xyzw" is 16 long, giving 4.
  const Case cases[] = {
      {"", "janis@example.lv", 0, "", {false, false, false, false}, false},
      {"abcdefghijkl", "", 1, "Vāja", {true, false, false, false}, false},
      {"Abcdefg1!xy", "", 2, "Vidēja", {false, true, true, true}, false},
      {"Zaļš-Kalns-7x", "", 3, "Laba", {true, true, true, true}, true},
      {"Zaļš-Kalns-7xyzw", "", 4, "Stipra", {true, true, true, true}, true},
      // Forbidden words, in any mix of cases, and however long the password.
      {"Zaļš-QuillMark-7", "", 1, "Vāja", {true, true, true, true}, false},
      {"Zaļš-PAROLE-2024-garāka", "", 1, "Vāja", {true, true, true, true}, false},
      {"Ab!x123456xyz", "", 1, "Vāja", {true, true, true, true}, false},
      {"parole", "", 1, "Vāja", {false, false, false, false}, false},
      // The e-mail's local part: checked from three characters on, as typed.
      {"Zaļš-JaNiS-77x", "janis@example.lv", 1, "Vāja", {true, true, true, true}, false},
      {"Zaļš-janis-77x", "JANIS", 1, "Vāja", {true, true, true, true}, false},
      {"Zaļš-JB-7777xx", "jb@example.lv", 3, "Laba", {true, true, true, true}, true},
      {"Zaļš-janis-77x", " janis@example.lv", 3, "Laba", {true, true, true, true}, true},
      // Latvian letters count as lower and upper case letters.
      {"ābolsĀBOLS1!", "", 3, "Laba", {true, true, true, true}, true},
      {"ĀBOLS-ZAĻŠ-12", "", 2, "Vidēja", {true, false, true, true}, false},
      // A blank is a symbol; a digit other than 0-9 is a symbol, not a digit; a letter without
      // case is a letter, not a symbol.
      {"Abcdefghij 1", "", 3, "Laba", {true, true, true, true}, true},
      {"Abcdefghijk٣", "", 2, "Vidēja", {true, true, false, true}, false},
      {"Abcdefghij1中", "", 2, "Vidēja", {true, true, true, false}, false},
      // Lengths in UTF-16 code units: each emoji counts twice.
      {"Ab1!😀😀😀😀", "", 3, "Laba", {true, true, true, true}, true},
      {"Ab1!😀😀😀x", "", 2, "Vidēja", {false, true, true, true}, false},
      {"Ab1!😀😀😀😀😀😀", "", 4, "Stipra", {true, true, true, true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    // The second argument is the e-mail; rows with "" test the password alone.
    const auto s = passwordStrength(c.password, c.email);
    EXPECT_EQ(s.score, c.score);
    EXPECT_EQ(s.label, c.label);
    ASSERT_EQ(s.rules.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(s.rules[i].ok, c.rules[i]) << "rule " << i;
    EXPECT_EQ(s.acceptable, c.acceptable);
  }
  // A one-character password still yields all four rules, in the fixed order length, case, digit,
  // symbol, which the table's rule arrays follow.
  const auto s = passwordStrength("x", "");
  EXPECT_EQ(s.rules[0].label, "Vismaz 12 rakstzīmes");
  EXPECT_EQ(s.rules[1].label, "Mazais un lielais burts");
  EXPECT_EQ(s.rules[2].label, "Cipars");
  EXPECT_EQ(s.rules[3].label, "Simbols (piem. ! ? # %)");
  // ruleLine prefixes "•" for an unmet rule and "✓" for a met one.
  EXPECT_EQ(ruleLine(s.rules[0]), "• Vismaz 12 rakstzīmes");
  EXPECT_EQ(ruleLine(passwordStrength("x", "").rules[3]), "• Simbols (piem. ! ? # %)");
  EXPECT_EQ(ruleLine({msg::passwordsMatch, true}), "✓ Paroles sakrīt");
}

TEST(AuthRules, SignUpValidationAndTheMainButton) {
  const std::string good = "Zaļš-Kalns-7x";
  struct Case {
    SignUpFields fields;
    std::optional<std::string_view> message;
  };
  // The rows show the order of checks: e-mail validity, then the repeated e-mail, then strength,
  // then the repeated password. An empty form and an invalid e-mail with mismatched passwords both
  // report the e-mail first. E-mails are compared after trimming and case folding, Latvian
  // capitals included. Passwords must match byte for byte, so a trailing blank or different case
  // is a mismatch.
  const Case cases[] = {
      {{"janis@example.lv", "janis@example.lv", good, good}, std::nullopt},
      {{" Janis@Example.LV ", "janis@example.lv  ", good, good}, std::nullopt},
      {{"jānis@piemērs.lv", "JĀNIS@PIEMĒRS.LV", good, good}, std::nullopt},
      {{"", "", "", ""}, "Ievadi derīgu e-pasta adresi."},
      {{"janis@example", "janis@example", good, "x"}, "Ievadi derīgu e-pasta adresi."},
      {{"janis@example.lv", "janis@example.com", good, good}, "E-pasta adreses nesakrīt."},
      {{"janis@example.lv", "", good, good}, "E-pasta adreses nesakrīt."},
      {{"janis@example.lv", "janis@example.lv", "Zaļš-Janis-7x", "Zaļš-Janis-7x"},
       "Parole nav pietiekami stipra."},
      {{"janis@example.lv", "janis@example.lv", "short", "other"}, "Parole nav pietiekami stipra."},
      {{"janis@example.lv", "janis@example.lv", good, good + " "}, "Paroles nesakrīt."},
      {{"janis@example.lv", "janis@example.lv", good, "zaļš-kalns-7x"}, "Paroles nesakrīt."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields.email + " / " + c.fields.emailRepeat + " / " + c.fields.passwordRepeat);
    EXPECT_EQ(validateSignUp(c.fields), c.message);
    // The sign-up button is enabled exactly when validation returns no message.
    EXPECT_EQ(signInSubmitEnabled(SignInMode::SignUp, c.fields, false), !c.message);
    // With the last argument true the button is off for every row, whatever the fields hold.
    EXPECT_FALSE(signInSubmitEnabled(SignInMode::SignUp, c.fields, true));
  }

  struct Button {
    SignInMode mode;
    SignUpFields fields;
    bool enabled;
  };
  // Sign-in needs a valid e-mail and a non-empty password. Reset needs only a valid e-mail, which
  // is trimmed first.
  const Button buttons[] = {
      {SignInMode::SignIn, {"janis@example.lv", "", "x", ""}, true},
      {SignInMode::SignIn, {"janis@example.lv", "", "", ""}, false},
      {SignInMode::SignIn, {"janis", "", "x", ""}, false},
      {SignInMode::Reset, {" janis@example.lv ", "", "", ""}, true},
      {SignInMode::Reset, {"janis@", "", "", ""}, false},
  };
  for (const auto& b : buttons) {
    EXPECT_EQ(signInSubmitEnabled(b.mode, b.fields, false), b.enabled) << b.fields.email;
    EXPECT_FALSE(signInSubmitEnabled(b.mode, b.fields, true));
  }
}

TEST(AuthRules, MatchLinesAppearOnceTheRepetitionIsTyped) {
  auto labels = [](const std::vector<PasswordRule>& rules) {
    std::vector<std::string> out;
    for (const auto& r : rules) out.push_back(ruleLine(r));
    return out;
  };
  // With both repetitions empty, only the four strength rules are listed.
  SignUpFields f{"Janis@example.lv", "", "Zaļš-Kalns-7x", ""};
  EXPECT_EQ(signUpRules(f).size(), 4u);
  // Once the repetitions are typed, the two match lines join at positions 4 and 5. The e-mail
  // repetition is compared trimmed and case-folded, so this mixed-case copy with a trailing blank
  // matches. The password repetition "Zaļš" is only a prefix, so it does not.
  f.emailRepeat = "janis@EXAMPLE.lv ";
  f.passwordRepeat = "Zaļš";
  auto lines = labels(signUpRules(f));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], "✓ E-pasta adreses sakrīt");
  EXPECT_EQ(lines[5], "• Paroles sakrīt");
  f.emailRepeat = "janis@example.com";
  f.passwordRepeat = f.password;
  lines = labels(signUpRules(f));
  EXPECT_EQ(lines[4], "• E-pasta adreses sakrīt");
  EXPECT_EQ(lines[5], "✓ Paroles sakrīt");

  // The new-password screen checks against the account's e-mail.
  const std::string email = "janis@example.lv";
  // The arguments are the password, its repetition, the account e-mail and a flag. matches stays
  // empty until the repetition matches. canSave needs an acceptable password, a match and the flag
  // false.
  auto form = newPasswordForm("", "", email, false);
  EXPECT_EQ(form.strength.score, 0);
  EXPECT_FALSE(form.matches);
  EXPECT_FALSE(form.canSave);
  form = newPasswordForm("Zaļš-Kalns-7x", "Zaļš-Kalns-7x", email, false);
  EXPECT_TRUE(form.canSave);
  ASSERT_TRUE(form.matches);
  EXPECT_EQ(ruleLine(*form.matches), "✓ Paroles sakrīt");
  EXPECT_FALSE(newPasswordForm("Zaļš-Kalns-7x", "Zaļš-Kalns-7x", email, true).canSave);
  EXPECT_FALSE(newPasswordForm("Zaļš-Kalns-7x", "Zaļš-Kalns-7", email, false).canSave);
  // The account's local part inside the password makes it weak here. The same password passes with
  // another e-mail whose local part is only two characters.
  EXPECT_FALSE(newPasswordForm("Zaļš-Janis-7x", "Zaļš-Janis-7x", email, false).canSave);
  EXPECT_TRUE(newPasswordForm("Zaļš-Janis-7x", "Zaļš-Janis-7x", "jb@x.lv", false).canSave);
}

TEST(AuthRules, BackendTextsBecomeTheFirstMatchingMessage) {
  // Matching ignores case ("invalid OTP" and "otp_expired" both reach the link message). Patterns
  // are tried in a fixed order, and text that fits none, the empty string included, falls back to
  // authErrOther.
  const std::pair<const char*, std::string_view> cases[] = {
      {"Invalid login credentials", msg::authErrCredentials},
      {"Email not confirmed", msg::authErrNotConfirmed},
      {"User already registered", msg::authErrRegistered},
      {"A user with this email address already exists", msg::authErrRegistered},
      {"Password should be at least 6 characters.", msg::authErrWeakPassword},
      {"weak_password: Weak password", msg::authErrWeakPassword},
      {"Password is known to be weak and easy to guess (PWNED)", msg::authErrWeakPassword},
      {"Email rate limit exceeded", msg::authErrRateLimit},
      {"Unsupported provider: provider is not enabled", msg::authErrProvider},
      {"Failed to fetch", msg::authErrNetwork},
      {"NetworkError when attempting to reach the server", msg::authErrNetwork},
      {"Email link is invalid or has expired", msg::authErrLink},
      {"otp_expired", msg::authErrLink},
      {"Invalid Refresh Token: Already Used", msg::authErrLink},
      {"invalid OTP", msg::authErrLink},
      {"access_denied", msg::authErrLink},
      {"The user cancelled the sign-in", msg::authErrCancelled},
      {"Consent denied", msg::authErrCancelled},
      // Precedence: the earlier pattern wins.
      {"Rate limit reached; the link has expired", msg::authErrRateLimit},
      {"network error: link expired", msg::authErrNetwork},
      {"access_denied: user cancelled", msg::authErrLink},
      // "invalid" must come before token, otp or link.
      {"token is invalid", msg::authErrOther},
      {"invalid flow state, no valid flow state found", msg::authErrOther},
      {"Load failed", msg::authErrOther},
      {"", msg::authErrOther},
  };
  for (const auto& [text, message] : cases) EXPECT_EQ(authErrorMessage(text), message) << text;
}

// ---- Addresses and deep links -----------------------------------------------------------------

TEST(AuthRules, ParametersAreReadAsABrowserReadsThem) {
  // Empty pairs are skipped, "+" and %20 become blanks, and malformed escapes stay literal. A key
  // without "=" has an empty value, a repeated key keeps its first value, and %C4%81 decodes as
  // UTF-8. An absent key gives nullopt.
  const Params p = parseParams("a=1&&b=x+y%20z&c&d=%zz%4&e=%C4%81&a=2");
  EXPECT_EQ(paramValue(p, "a"), "1");
  EXPECT_EQ(paramValue(p, "b"), "x y z");
  EXPECT_EQ(paramValue(p, "c"), "");
  EXPECT_EQ(paramValue(p, "d"), "%zz%4");
  EXPECT_EQ(paramValue(p, "e"), "ā");
  EXPECT_EQ(paramValue(p, "f"), std::nullopt);

  // The path defaults to "/". The query runs from '?' to '#', and the fragment is everything after
  // the first '#', a '?' inside it included. hasFragment tells "no '#'" apart from an empty
  // fragment.
  const std::tuple<const char*, const char*, const char*, const char*, bool> parts[] = {
      {"http://127.0.0.1:8080/app/?x=1#/all", "/app/", "x=1", "/all", true},
      {"http://127.0.0.1:8080", "/", "", "", false},
      {"https://h.lv?x=1", "/", "x=1", "", false},
      {"/notes#a?b", "/notes", "", "a?b", true},
      {"quillmark://auth-callback?code=1", "/", "code=1", "", false},
  };
  for (const auto& [address, path, query, fragment, hasFragment] : parts) {
    const auto a = splitAddress(address);
    EXPECT_EQ(a.path, path) << address;
    EXPECT_EQ(a.query, query) << address;
    EXPECT_EQ(a.fragment, fragment) << address;
    EXPECT_EQ(a.hasFragment, hasFragment) << address;
  }
}

TEST(AuthRules, TheSignInScreenShowsAnErrorTheAddressCarries) {
  struct Case {
    const char* address;
    std::optional<std::string_view> message;
    const char* replacement;
  };
  // error_description is mapped through authErrorMessage. Without one, access_denied alone gives
  // the link message. The replacement keeps the path and swaps the query and fragment for "#/all",
  // so "/app/" becomes "/app/#/all". Addresses without an error give neither message nor
  // replacement.
  const Case cases[] = {
      {"http://h:1/?error=access_denied&error_description=Consent+was+denied#/all",
       msg::authErrCancelled, "/#/all"},
      {"http://h:1/?error=access_denied", msg::authErrLink, "/#/all"},
      {"http://h:1/app/#error=server_error&error_description=Email+link+is+invalid+or+has+expired",
       msg::authErrLink, "/app/#/all"},
      // A "+" that was escaped still reads as a blank.
      {"/?error_description=Rate%2Blimit%2Bexceeded", msg::authErrRateLimit, "/#/all"},
      // With a query, the fragment is not read.
      {"/?code=abc#error=access_denied", std::nullopt, ""},
      {"/#/all", std::nullopt, ""},
      {"/", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    PendingAuthError none;
    const auto initial = initialSignInMessage(none, c.address);
    EXPECT_EQ(initial.error, c.message ? std::optional<std::string>(*c.message) : std::nullopt);
    EXPECT_EQ(initial.replacement,
              c.message ? std::optional<std::string>(c.replacement) : std::nullopt);
  }

  // A held message comes first and is shown once; the address is then left alone.
  PendingAuthError pending;
  // A held message wins over the error in the address and is consumed. take() is then empty, and a
  // later call with a clean address shows nothing.
  pending.put(std::string(msg::authErrLink));
  auto first = initialSignInMessage(pending, "/?error=access_denied");
  EXPECT_EQ(first.error, std::string(msg::authErrLink));
  EXPECT_FALSE(first.replacement);
  EXPECT_FALSE(pending.take());
  EXPECT_EQ(initialSignInMessage(pending, "/#/all").error, std::nullopt);
}

TEST(AuthRules, EmailLinksAreTakenFromTheQuery) {
  struct Case {
    const char* address;
    std::optional<EmailLink> link;
    const char* replacement;
    const char* verifyAs;
  };
  // token_hash must be present and non-empty in the query, and one in the fragment is ignored.
  // type defaults to "email". The replacement drops only the query, keeping "#/all" when the
  // address had it. verifyType keeps "recovery" but sends "signup" as "email".
  const Case cases[] = {
      {"http://h:1/?token_hash=abc&type=recovery#/all", EmailLink{"abc", "recovery"}, "/#/all",
       "recovery"},
      {"/?token_hash=abc", EmailLink{"abc", "email"}, "/", "email"},
      {"/app/?type=signup&token_hash=a%2Bb+c", EmailLink{"a+b c", "signup"}, "/app/", "email"},
      {"/?token_hash=&type=recovery", std::nullopt, "", ""},
      {"/?type=recovery", std::nullopt, "", ""},
      {"/#token_hash=abc", std::nullopt, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto taken = takeEmailLink(c.address);
    ASSERT_EQ(taken.has_value(), c.link.has_value());
    if (!taken) continue;
    EXPECT_EQ(taken->link.tokenHash, c.link->tokenHash);
    EXPECT_EQ(taken->link.type, c.link->type);
    EXPECT_EQ(taken->replacement, c.replacement);
    EXPECT_EQ(verifyType(taken->link), c.verifyAs);
  }

  const EmailLink recovery{"t", "recovery"}, signup{"t", "signup"};
  // The heading and text depend on the link type. When the optional signed-in e-mail is given, a
  // sentence naming it is appended. An empty string names no address and uses generic wording
  // instead.
  auto screen = linkConfirmation(recovery, std::nullopt);
  EXPECT_EQ(screen.heading, "Paroles atjaunošana");
  EXPECT_EQ(screen.text, "Turpini tikai tad, ja paroles atjaunošanu pieprasīji tu pats.");
  screen = linkConfirmation(signup, std::string("anna@example.lv"));
  EXPECT_EQ(screen.heading, "E-pasta apstiprināšana");
  EXPECT_EQ(screen.text,
            "Turpini tikai tad, ja šo kontu izveidoji tu pats. Tu esi pieteicies kā "
            "anna@example.lv: šajā pārlūkā tiksi izrakstīts no šī konta.");
  screen = linkConfirmation(recovery, std::string());
  EXPECT_TRUE(screen.text.ends_with(
      " Tu esi pieteicies kā cits lietotājs: šajā pārlūkā tiksi izrakstīts no šī konta."));
}

TEST(AuthRules, DeepLinks) {
  using A = AuthCallback::Action;
  // Only the callback host is read, with or without a trailing "/". A code comes from the query,
  // or from the fragment when there is no query. An error in the same part beats a code. An empty
  // code, a missing code, another host, or the link embedded in a web address are ignored.
  const std::tuple<const char*, A, std::string> cases[] = {
      {"quillmark://auth-callback?code=xyz", A::ExchangeCode, "xyz"},
      {"quillmark://auth-callback/?state=1&code=a%2Bb", A::ExchangeCode, "a+b"},
      {"quillmark://auth-callback#code=xyz", A::ExchangeCode, "xyz"},
      {"quillmark://auth-callback#error=access_denied", A::ShowError,
       std::string(msg::authErrLink)},
      {"quillmark://auth-callback?error=server_error&error_description=Unsupported+provider%3A+"
       "provider+is+not+enabled",
       A::ShowError, std::string(msg::authErrProvider)},
      {"quillmark://auth-callback?code=xyz&error=access_denied", A::ShowError,
       std::string(msg::authErrLink)},
      // A query hides the fragment.
      {"quillmark://auth-callback?code=xyz#error=access_denied", A::ExchangeCode, "xyz"},
      {"quillmark://auth-callback", A::Ignore, ""},
      {"quillmark://auth-callback?state=1", A::Ignore, ""},
      {"quillmark://auth-callback?code=", A::Ignore, ""},
      {"quillmark://open?code=xyz", A::Ignore, ""},
      {"https://example.lv/quillmark://auth-callback?code=xyz", A::Ignore, ""},
  };
  for (const auto& [link, action, value] : cases) {
    const auto cb = readAuthCallback(link);
    EXPECT_EQ(cb.action, action) << link;
    EXPECT_EQ(cb.value, value) << link;
  }
}

TEST(AuthRules, DesktopProviderSignInAddress) {
  asio::io_context io;
  VirtualScheduler scheduler(io);
  MemoryStorage storage;
  sync::BackendSettings settings{"http://127.0.0.1:9", "anon", "http://127.0.0.1:8080"};
  sync::BackendClient client(scheduler, &storage, settings);

  // The address is the backend URL plus /auth/v1/authorize with the provider. redirect_to is the
  // percent-encoded site address followed by /desktop-auth.html.
  auto address = desktopOAuthAddress(client, "google");
  ASSERT_TRUE(address) << address.message();
  EXPECT_TRUE(address->starts_with("http://127.0.0.1:9/auth/v1/authorize?provider=google&"));
  EXPECT_NE(address->find("redirect_to=http%3A%2F%2F127.0.0.1%3A8080%2Fdesktop-auth.html"),
            std::string::npos)
      << *address;
  // The verifier stays on the device; only its challenge travels.
  auto stored = storage.get(client.verifierKey());
  ASSERT_TRUE(stored);
  // The verifier is stored as a JSON string under the client's verifierKey, and only
  // sync::codeChallenge of it appears in the address.
  const std::string verifier = nlohmann::json::parse(*stored).get<std::string>();
  EXPECT_EQ(address->find(verifier), std::string::npos);
  EXPECT_NE(address->find("code_challenge=" + sync::codeChallenge(verifier)), std::string::npos);
  // Each attempt makes a new verifier.
  ASSERT_TRUE(desktopOAuthAddress(client, "apple"));
  // Comparing the stored values shows that the second attempt overwrote the verifier.
  EXPECT_NE(storage.get(client.verifierKey()), stored);

  // A provider outside the accepted set is refused with the provider message. A client without
  // storage cannot keep a verifier and gets the generic message.
  auto refused = desktopOAuthAddress(client, "github");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.message(), msg::authErrProvider);
  sync::BackendClient noStorage(scheduler, nullptr, settings);
  EXPECT_EQ(desktopOAuthAddress(noStorage, "google").message(), msg::authErrOther);
}

// ---- Account management -----------------------------------------------------------------------

TEST(AuthRules, Confirmations) {
  // With no unsent changes the dialog is plain. With a count, the message states it and the dialog
  // is marked dangerous, while the confirm label stays the same.
  auto none = signOutConfirmation(0);
  EXPECT_EQ(none.title, "Izrakstīties?");
  EXPECT_EQ(none.message,
            "Piezīmes tiks noņemtas no šī pārlūka. Serverī un citās ierīcēs tās paliek.");
  EXPECT_EQ(none.confirm, "Izrakstīties");
  EXPECT_FALSE(none.danger);
  auto three = signOutConfirmation(3);
  EXPECT_EQ(three.message,
            "3 izmaiņas vēl nav nosūtītas uz serveri (nav interneta) un pēc izrakstīšanās "
            "pazudīs.");
  EXPECT_TRUE(three.danger);
  EXPECT_EQ(three.confirm, "Izrakstīties");

  auto del = deleteAccountConfirmation();
  EXPECT_EQ(del.title, "Dzēst kontu?");
  EXPECT_EQ(del.confirm, "Dzēst kontu");
  EXPECT_TRUE(del.danger);
  EXPECT_EQ(deleteAccountFailed("Failed to fetch"), "Neizdevās dzēst kontu: Failed to fetch");
}

// Stored files in memory, listed by name as the Storage service does (at most 1000, sorted).
class FakeAccountBackend final : public AccountBackend {
 public:
  // Names are zero-padded (f00000, f00001, ...), so the sorted map lists them in creation order.
  // One file under another user's prefix checks that deletion stays within the given prefix.
  FakeAccountBackend(const std::string& userId, int files) {
    for (int i = 0; i < files; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "f%05d", i);
      objects[userId + "/" + name] = true;
    }
    objects["other-user/f00000"] = true;
  }

  Task<Result<std::vector<std::string>>> listFiles(std::string prefix) override {
    log.push_back("list");
    // failListAt counts listing calls from 1, so 2 fails the second listing before anything is
    // returned.
    if (failListAt && ++lists == *failListAt) co_return Error{"Failed to fetch"};
    std::vector<std::string> names;
    for (const auto& [path, _] : objects) {
      // kFileRound caps each listing, and the expected rounds below rely on it being 1000. Names
      // are returned without the prefix.
      if (path.starts_with(prefix + "/") && names.size() < kFileRound)
        names.push_back(path.substr(prefix.size() + 1));
    }
    listed.push_back(names.size());
    co_return names;
  }
  Task<Status> removeFiles(std::vector<std::string> paths) override {
    log.push_back("remove");
    if (failRemove) co_return Error{"permission denied"};
    removed.push_back(paths.size());
    // The map is keyed by full path, so erasing works only if the caller joins the prefix back on,
    // as the remaining-object counts in the tests require.
    if (!keepFiles)
      for (const auto& p : paths) objects.erase(p);
    co_return Status{};
  }
  Task<Status> deleteAccount() override {
    log.push_back("delete_my_account");
    co_return Status{};
  }

  std::map<std::string, bool> objects;
  std::vector<std::string> log;
  std::vector<std::size_t> listed, removed;
  std::optional<int> failListAt;
  int lists = 0;
  bool failRemove = false;
  bool keepFiles = false;
};

TEST(AuthRules, AccountFilesAreDeletedInRoundsBeforeTheAccount) {
  struct Case {
    int files;
    std::vector<std::size_t> listed, removed;
  };
  // A full listing of 1000 is followed by another listing, and a shorter one ends the rounds. So
  // 2500 files take three lists, 1000 files need an extra empty list, and 999 files or none take
  // one. An empty listing removes nothing.
  const Case cases[] = {
      {2500, {1000, 1000, 500}, {1000, 1000, 500}},
      {1000, {1000, 0}, {1000}},
      {999, {999}, {999}},
      {0, {0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    asio::io_context io;
    FakeAccountBackend backend("u1", c.files);
    Status s = runTask(io, deleteRemoteAccount(backend, "u1"));
    ASSERT_TRUE(s) << s.message();
    EXPECT_EQ(backend.listed, c.listed);
    EXPECT_EQ(backend.removed, c.removed);
    EXPECT_EQ(backend.log.back(), "delete_my_account");
    // The other user's file is the only object left.
    EXPECT_EQ(backend.objects.size(), 1u);  // another user's file stays
  }
}

TEST(AuthRules, AFailedRoundStopsBeforeTheAccountIsDeleted) {
  asio::io_context io;
  FakeAccountBackend listing("u1", 2500);
  listing.failListAt = 2;
  Status s = runTask(io, deleteRemoteAccount(listing, "u1"));
  EXPECT_EQ(s.message(), "Failed to fetch");
  EXPECT_EQ(listing.log, (std::vector<std::string>{"list", "remove", "list"}));
  // One round of 1000 was removed before the second listing failed, leaving 2500 - 1000 + 1 = 1501
  // objects, and the account was not deleted.
  EXPECT_EQ(listing.objects.size(), 1501u);  // the first round stays deleted
  // A repeated deletion lists only what is left.
  listing.failListAt.reset();
  listing.listed.clear();
  ASSERT_TRUE(runTask(io, deleteRemoteAccount(listing, "u1")));
  // 1500 own files remain, so a full round of 1000 is followed by a short round of 500 that ends
  // it.
  EXPECT_EQ(listing.listed, (std::vector<std::size_t>{1000, 500}));

  FakeAccountBackend removing("u1", 10);
  removing.failRemove = true;
  s = runTask(io, deleteRemoteAccount(removing, "u1"));
  EXPECT_EQ(s.message(), "permission denied");
  EXPECT_EQ(removing.log, (std::vector<std::string>{"list", "remove"}));

  // Deletions that were answered but did nothing would list the same files for ever.
  FakeAccountBackend keeping("u1", 1500);
  keeping.keepFiles = true;
  s = runTask(io, deleteRemoteAccount(keeping, "u1"));
  EXPECT_FALSE(s);
  // The second listing returns the same names as the first, and the run fails there, with no
  // further removal and no account deletion.
  EXPECT_EQ(keeping.log, (std::vector<std::string>{"list", "remove", "list"}));
}

}  // namespace
}  // namespace qm::auth
