// The sign-in and account flows of the session against quillmark-backend: the desktop provider
// sign-in through the system browser and the deep link, and an account removed with its stored
// files in rounds.
#include <gtest/gtest.h>

#include "backend/database.h"
#include "content/messages.h"
#include "crypto_util.h"
#include "session/auth_rules.h"
#include "sync/backend_client.h"
#include "sync/client/live_backend.h"
#include "sync/net_test_support.h"
#include "sync/url.h"

namespace qm::auth {
namespace {

using qm::testing::await;
using qm::testing::LiveBackend;
using sync::BackendClient;
using sync::BackendSettings;

std::string newEmail() {
  return "a" + backend::randomHex(6) + "@example.test";
}

class AccountFlows : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    backend = new LiveBackend([](backend::BackendConfig& c) { c.devProviders = true; });
  }
  static void TearDownTestSuite() {
    delete backend;
    backend = nullptr;
  }

  // A client on this device; another device's has storage of its own.
  std::unique_ptr<BackendClient> client(KeyValueStorage* device = nullptr) {
    return std::make_unique<BackendClient>(
        scheduler, device ? device : &storage,
        BackendSettings{backend->url(), backend->anonKey(), "http://127.0.0.1:9"});
  }

  // The system browser: the local consent page, allowed, redirects to the landing page.
  std::string consent(const std::string& address, const std::string& email) {
    sync::HttpClient browser(io.get_executor());
    sync::HttpRequest page;
    page.url = address;
    auto shown = await(io, browser.send(page));
    EXPECT_TRUE(shown && shown->ok());
    if (!shown || !shown->ok()) return {};
    const std::string& html = (*shown)->body;
    auto at = html.find("name=\"flow\" value=\"");
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos) return {};
    sync::HttpRequest allow;
    allow.method = "POST";
    allow.url = backend->url() + "/auth/v1/authorize/consent";
    allow.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    allow.body = "flow=" + html.substr(at + 19, 36) + "&email=" + sync::encodeQueryValue(email) +
                 "&action=allow";
    auto back = await(io, browser.send(allow));
    EXPECT_TRUE(back && back->ok());
    if (!back || !back->ok()) return {};
    EXPECT_EQ((*back)->status, 302) << (*back)->body;
    return (*back)->header("location");
  }

  // The deep link as the landing page builds it: the same query and fragment.
  static std::string deepLink(const std::string& landing) {
    auto q = landing.find_first_of("?#");
    return std::string(kDeepLinkPrefix) + (q == std::string::npos ? "" : landing.substr(q));
  }

  static Task<bool> handled(BackendClient* c, std::string link, std::vector<std::string>* errors,
                            int* focused) {
    co_await handleAuthCallback(
        c, std::move(link), [errors](std::string m) { errors->push_back(std::move(m)); },
        [focused] { ++*focused; });
    co_return true;
  }
  void handle(BackendClient* c, const std::string& link) {
    EXPECT_TRUE(await(io, handled(c, link, &errors, &focused)));
  }

  asio::io_context io;
  LoopScheduler scheduler{io};
  MemoryStorage storage;
  std::vector<std::string> errors;
  int focused = 0;
  static inline LiveBackend* backend = nullptr;
};

TEST_F(AccountFlows, DesktopProviderSignInCompletesThroughTheDeepLink) {
  auto c = client();
  auto address = desktopOAuthAddress(*c, "google");
  ASSERT_TRUE(address) << address.message();
  const std::string email = newEmail();
  const std::string landing = consent(*address, email);
  ASSERT_TRUE(landing.starts_with("http://127.0.0.1:9/desktop-auth.html?")) << landing;
  const std::string link = deepLink(landing);

  // Links that are not a sign-in's are left alone; nothing comes to the front.
  handle(c.get(), "quillmark://auth-callback?state=x");
  handle(c.get(), "quillmark://elsewhere" + landing.substr(landing.find('?')));
  handle(nullptr, link);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(focused, 0);
  EXPECT_FALSE(c->currentSession());

  // The application restarted in between: the verifier waited in the device's storage.
  c = client();
  handle(c.get(), link);
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(focused, 1);
  ASSERT_TRUE(c->currentSession());
  EXPECT_EQ(c->currentSession()->user.email, email);

  // The code is spent: the failure is reported in the user's words, and the window still
  // comes to the front.
  handle(c.get(), link);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].find("code"), std::string::npos) << errors[0];
  EXPECT_TRUE(errors[0] == msg::authErrLink || errors[0] == msg::authErrOther) << errors[0];
  EXPECT_EQ(focused, 2);

  // A refused consent comes back as an error in the address: shown, no exchange, no focus.
  handle(c.get(), "quillmark://auth-callback#error=access_denied&error_description=denied");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], msg::authErrCancelled);
  EXPECT_EQ(focused, 2);
}

// A confirmed account signed in on the client; returns its e-mail address.
std::string signedUp(asio::io_context& io, LiveBackend& backend, BackendClient& c) {
  const std::string email = newEmail();
  auto up = await(io, c.signUp(email, "Zaļš-Kalns-7x", "http://127.0.0.1:9/"));
  EXPECT_TRUE(up && up->ok());
  auto in = await(io, c.verifyOtp(backend.mailedTokenHash(email, "signup"), "email"));
  EXPECT_TRUE(in && in->ok()) << (in ? in->message() : "");
  return email;
}

TEST_F(AccountFlows, AnEmailLinkSignsTheOtherUserOutOnlyWhenContinued) {
  auto here = client();
  const std::string first = signedUp(io, *backend, *here);
  std::vector<sync::AuthEvent> events;
  here->onAuthStateChange(
      [&](sync::AuthEvent e, const sync::AuthSession*) { events.push_back(e); });

  // Someone else's confirmation link is opened on this device.
  MemoryStorage otherDevice;
  auto elsewhere = client(&otherDevice);
  const std::string second = newEmail();
  auto up = await(io, elsewhere->signUp(second, "Zaļš-Kalns-7x", "http://127.0.0.1:9/"));
  ASSERT_TRUE(up && up->ok());
  auto taken =
      takeEmailLink("http://127.0.0.1:9/?token_hash=" + backend->mailedTokenHash(second, "signup") +
                    "&type=signup");
  ASSERT_TRUE(taken);
  // Opening it changes nothing; the screen says who will be signed out.
  ASSERT_TRUE(here->currentSession());
  EXPECT_EQ(here->currentSession()->user.email, first);
  EXPECT_NE(linkConfirmation(taken->link, here->currentSession()->user.email).text.find(first),
            std::string::npos);

  PendingAuthError pending;
  auto outcome = await(io, continueEmailLink(*here, taken->link, pending,
                                             [&](std::string m) { errors.push_back(m); }));
  ASSERT_TRUE(outcome && outcome->verified);
  EXPECT_FALSE(outcome->recovery);
  EXPECT_EQ(events,
            (std::vector<sync::AuthEvent>{sync::AuthEvent::SignedOut, sync::AuthEvent::SignedIn}));
  ASSERT_TRUE(here->currentSession());
  EXPECT_EQ(here->currentSession()->user.email, second);
  EXPECT_TRUE(errors.empty());

  // The same link again: the failure waits for the sign-in screen and is reported.
  outcome = await(io, continueEmailLink(*here, taken->link, pending,
                                        [&](std::string m) { errors.push_back(m); }));
  ASSERT_TRUE(outcome);
  EXPECT_FALSE(outcome->verified);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], msg::authErrLink);
  EXPECT_EQ(pending.take(), std::string(msg::authErrLink));

  // A reset link turns recovery on.
  auto reset = await(io, elsewhere->resetPasswordForEmail(first, "http://127.0.0.1:9/"));
  ASSERT_TRUE(reset && reset->ok());
  EmailLink recovery{backend->mailedTokenHash(first, "recovery"), "recovery"};
  outcome = await(io, continueEmailLink(*here, recovery, pending, {}));
  ASSERT_TRUE(outcome && outcome->verified);
  EXPECT_TRUE(outcome->recovery);
  EXPECT_EQ(here->currentSession()->user.email, first);
}

// Counts the rounds the real client makes.
class CountingAccountBackend final : public AccountBackend {
 public:
  explicit CountingAccountBackend(BackendClient& c) : inner(c) {}
  Task<Result<std::vector<std::string>>> listFiles(std::string prefix) override {
    auto r = co_await inner.listFiles(std::move(prefix));
    if (r) listed.push_back(r->size());
    co_return r;
  }
  Task<Status> removeFiles(std::vector<std::string> paths) override {
    removed.push_back(paths.size());
    co_return co_await inner.removeFiles(std::move(paths));
  }
  Task<Status> deleteAccount() override {
    accountDeleted = true;
    co_return co_await inner.deleteAccount();
  }
  ClientAccountBackend inner;
  std::vector<std::size_t> listed, removed;
  bool accountDeleted = false;
};

TEST_F(AccountFlows, AnAccountGoesWithItsFilesInRounds) {
  auto c = client();
  const std::string email = signedUp(io, *backend, *c);
  ASSERT_TRUE(c->currentSession());
  const std::string user = c->currentSession()->user.id;
  for (int i = 0; i <= 1000; ++i) {
    auto s = await(io, c->uploadObject(user + "/" + std::to_string(10000 + i), "x"));
    ASSERT_TRUE(s && s->ok()) << (s ? s->message() : "");
  }

  CountingAccountBackend account(*c);
  auto deleted = await(io, deleteRemoteAccount(account, user));
  ASSERT_TRUE(deleted && deleted->ok()) << (deleted ? deleted->message() : "");
  // The second listing shows only what the first round left: the deletions took effect.
  EXPECT_EQ(account.listed, (std::vector<std::size_t>{1000, 1}));
  EXPECT_EQ(account.removed, (std::vector<std::size_t>{1000, 1}));
  EXPECT_TRUE(account.accountDeleted);

  auto again = client();
  auto refused = await(io, again->signInWithPassword(email, "Zaļš-Kalns-7x"));
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->ok());
  EXPECT_EQ(authErrorMessage(refused->message()), msg::authErrCredentials) << refused->message();
}

}  // namespace
}  // namespace qm::auth
