// The backend client against quillmark-backend over real loopback HTTP and WebSocket: the
// signed-in session and its storage, refresh, code exchange, the sync tables and functions,
// storage, the change feed, and what happens when the backend goes away.
#include "sync/backend_client.h"

#include <gtest/gtest.h>

#include "backend/database.h"
#include "core/clock.h"
#include "core/ids.h"
#include "core/record_codec.h"
#include "crypto_util.h"
#include "sync/client/live_backend.h"
#include "sync/fake_server.h"
#include "sync/net_test_support.h"
#include "sync/session_restore.h"
#include "sync/url.h"

namespace qm::sync {
namespace {

using nlohmann::json;
using qm::testing::await;
using qm::testing::LiveBackend;
using qm::testing::runUntil;

// Wall-clock time now, at millisecond precision. Virtual schedulers start here so their time lines
// up with the expiry times the backend writes, which are seconds since the epoch.
TimePoint realNow() {
  return std::chrono::time_point_cast<Millis>(std::chrono::system_clock::now());
}

// The random part keeps each account new on the backend, which the whole suite shares.
std::string newEmail() {
  return "u" + backend::randomHex(6) + "@example.test";
}

// One device: its storage, its scheduler and its backend client.
struct Device {
  // Server may be any type with url() and anonKey(); both LiveBackend and ChildBackend are passed
  // in. Given `shared`, several Devices use one MemoryStorage, one after another, which is how
  // these tests stand for a restart of the application.
  template <class Server>
  Device(asio::io_context& io, const Server& backend, MemoryStorage* shared = nullptr,
         BackendClientOptions options = fastOptions())
      : scheduler(io), storage(shared ? shared : &own) {
    client = std::make_unique<BackendClient>(
        scheduler, storage, BackendSettings{backend.url(), backend.anonKey(), "http://127.0.0.1:9"},
        options);
    // Every auth event is recorded from construction on, so tests can compare the whole sequence
    // and not only the last event.
    client->onAuthStateChange([this](AuthEvent e, const AuthSession*) { events.push_back(e); });
  }
  // Short reconnect back-off steps (50, 100, 200 ms) and a 5 s request timeout keep the outage
  // cases quick in real time.
  static BackendClientOptions fastOptions() {
    BackendClientOptions o;
    o.realtime.backoff = {Millis{50}, Millis{100}, Millis{200}};
    o.http.requestTimeout = Millis{5'000};
    return o;
  }
  LoopScheduler scheduler;
  MemoryStorage own;
  MemoryStorage* storage;
  std::unique_ptr<BackendClient> client;
  std::vector<AuthEvent> events;
};

class Client : public ::testing::Test {
 protected:
  // Provider sign-in is turned on for the consent flow, and access tokens last 100 s so that the
  // automatic refresh happens within one case.
  static void SetUpTestSuite() {
    backend = new LiveBackend([](backend::BackendConfig& c) {
      c.devProviders = true;
      c.accessTokenSeconds = 100;
    });
  }
  static void TearDownTestSuite() {
    delete backend;
    backend = nullptr;
  }
  void SetUp() override {
    // A previous case may have stopped it.
    backend->restart();
  }

  // A confirmed account signed in on the device; returns its e-mail address.
  std::string signUp(Device& d, const std::string& password = "Parole-123-ok") {
    // The address is padded with spaces when sent. The mailed token is then looked up by the bare
    // address, so the client has to trim it.
    std::string email = newEmail();
    auto up = await(io, d.client->signUp(" " + email + " ", password, "http://127.0.0.1:9/"));
    EXPECT_TRUE(up && up->ok()) << (up ? up->message() : "");
    // This backend does not autoconfirm, so the sign-up returns no session. The session comes from
    // verifying the mailed token.
    EXPECT_FALSE(up && up->ok() && up->value().has_value()) << "confirmation comes first";
    std::string hash = backend->mailedTokenHash(email, "signup");
    EXPECT_FALSE(hash.empty());
    // Verifying the signup token is what signs the device in: one SignedIn event, no event from
    // the sign-up itself.
    auto verified = await(io, d.client->verifyOtp(hash, "email"));
    EXPECT_TRUE(verified && verified->ok()) << (verified ? verified->message() : "");
    return email;
  }

  // base_seq is the server sequence a write builds on. As the push test shows, a base of 0 is
  // accepted only while the backend has no row with that id, and any other base must match the
  // backend's current sequence.
  json notebookRow(const std::string& id, const std::string& name, std::int64_t baseSeq) {
    return {{"id", id},
            {"created_at", "2024-05-01T10:00:00.000Z"},
            {"modified_at", "2024-05-01T10:00:00.000Z"},
            {"deleted", false},
            {"name", name},
            {"stack", nullptr},
            {"is_default", false},
            {"writer", newUuid()},
            {"base_seq", baseSeq}};
  }
  // Turns the JSON row into the record type that push() takes.
  RecordPtr rec(const json& j) { return recordFromJson(j); }

  asio::io_context io;
  static inline LiveBackend* backend = nullptr;
};

// Each refusal must carry an auth API code and must not read as unreachable. With the backend
// stopped, the opposite holds: no auth code, and an unreachable message.
TEST_F(Client, AuthRefusalsAreNotOutages) {
  Device d(io, *backend);
  std::string email = signUp(d);
  struct Case {
    const char* what;
    std::function<Task<Status>()> call;
    const char* serviceCode;
  } cases[] = {
      {"wrong password",
       [&]() -> Task<Status> {
         auto r = co_await d.client->signInWithPassword(email, "wrong-password-1");
         co_return r.status();
       },
       "invalid_credentials"},
      {"unknown account",
       [&]() -> Task<Status> {
         auto r = co_await d.client->signInWithPassword(newEmail(), "Parole-123-ok");
         co_return r.status();
       },
       "invalid_credentials"},
      {"used confirmation link",
       [&]() -> Task<Status> {
         auto r = co_await d.client->verifyOtp(backend->mailedTokenHash(email, "signup"), "email");
         co_return r.status();
       },
       "otp_expired"},
      {"code never issued",
       [&]() -> Task<Status> {
         (void)d.client->providerSignInUrl("google", "http://127.0.0.1:9/desktop-auth.html");
         auto r = co_await d.client->exchangeCodeForSession(newUuid());
         co_return r.status();
       },
       ""},
  };
  for (auto& c : cases) {
    auto s = await(io, c.call());
    ASSERT_TRUE(s.has_value()) << c.what;
    ASSERT_FALSE(s->ok()) << c.what;
    EXPECT_TRUE(isAuthApiError(s->code())) << c.what << ": " << s->code();
    // An empty service code in the table means only the auth API class of the code is checked.
    if (*c.serviceCode) {
      EXPECT_EQ(authServiceCode(s->code()), c.serviceCode) << c.what;
    }
    EXPECT_FALSE(isUnreachable(s->message())) << c.what << ": " << s->message();
  }

  backend->stop();
  auto down = await(io, d.client->signInWithPassword(email, "Parole-123-ok"));
  ASSERT_TRUE(down.has_value());
  ASSERT_FALSE(down->ok());
  EXPECT_FALSE(isAuthApiError(down->code()));
  EXPECT_TRUE(isUnreachable(down->message())) << down->message();
  // Data calls, not only auth calls, report an unreachable backend in the same way.
  auto pull = await(io, d.client->pullPage(Kind::Notes, 0, 500));
  ASSERT_TRUE(pull.has_value());
  EXPECT_TRUE(isUnreachable(pull->message())) << pull->message();
}

// Destroying the Device leaves the session JSON in storage under the client's storage key, and a
// new Device over that storage starts signed in.
TEST_F(Client, SessionIsKeptOnTheDeviceAndRestored) {
  MemoryStorage storage;
  std::string email, userId;
  {
    Device d(io, *backend, &storage);
    email = signUp(d);
    ASSERT_TRUE(d.client->currentSession().has_value());
    userId = d.client->currentSession()->user.id;
    // A single SignedIn, from the verification; the sign-up that returned no session raised no
    // event.
    EXPECT_EQ(d.events, std::vector<AuthEvent>{AuthEvent::SignedIn});
  }
  auto text = storage.get("sb-127-auth-token");
  ASSERT_TRUE(text.has_value());
  json stored = json::parse(*text);
  EXPECT_TRUE(stored["access_token"].is_string());
  EXPECT_TRUE(stored["refresh_token"].is_string());
  EXPECT_EQ(stored["user"]["id"], userId);
  EXPECT_EQ(stored["user"]["email"], email);

  // A restart: a new client over the same storage starts signed in.
  Device again(io, *backend, &storage);
  auto restored = await(io, restoreSession(*again.client, again.scheduler));
  ASSERT_TRUE(restored && restored->has_value());
  EXPECT_EQ((*restored)->user.id, userId);
  // The restored session must work for an authorized data call, not merely be present.
  auto rows = await(io, again.client->pullPage(Kind::Notebooks, 0, 500));
  ASSERT_TRUE(rows && rows->ok()) << (rows ? rows->message() : "");
}

// Three outcomes of restoring an expired stored session. If the service is unreachable, the stored
// session is used at once. If it refuses, nobody is signed in. If it is silent, the stored session
// is used after 2500 ms of waiting.
TEST_F(Client, RestoreFallsBackToTheStoredSessionOnlyWhenTheServiceCannotAnswer) {
  MemoryStorage storage;
  json expired;
  {
    Device d(io, *backend, &storage);
    signUp(d);
    expired = d.client->currentSession()->raw;
  }
  // expires_at is in seconds: milliseconds now / 1000 - 10 puts the expiry ten seconds in the
  // past, so the restore must go to the service before it can use the session.
  expired["expires_at"] = realNow().time_since_epoch().count() / 1000 - 10;

  // Unreachable: the stored session at once, without waiting for the limit.
  storage.set("sb-127-auth-token", expired.dump());
  backend->stop();
  {
    Device d(io, *backend, &storage);
    auto start = std::chrono::steady_clock::now();
    auto r = await(io, restoreSession(*d.client, d.scheduler));
    ASSERT_TRUE(r && r->has_value());
    EXPECT_EQ((*r)->accessToken, expired["access_token"].get<std::string>());
    // The fallback comes in well under the 2500 ms limit used below, because a refused connection
    // needs no waiting.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  }
  backend->restart();

  // Refused by the service: nobody, and the stored session is gone.
  json refused = expired;
  // A refresh token the service cannot match, so it answers with a refusal instead of being
  // unreachable.
  refused["refresh_token"] = "not-a-refresh-token";
  storage.set("sb-127-auth-token", refused.dump());
  {
    Device d(io, *backend, &storage);
    auto r = await(io, restoreSession(*d.client, d.scheduler));
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->has_value());
    // A refusal removes the stored session and raises SignedOut. Being unreachable, above, kept
    // it.
    EXPECT_FALSE(storage.get("sb-127-auth-token").has_value());
    EXPECT_EQ(d.events, std::vector<AuthEvent>{AuthEvent::SignedOut});
  }

  // A service that never answers: the stored session when the limit passes, on virtual time.
  qm::testing::FakeServer silent(io, [](const std::string&) {
    // A local server that takes the request and never replies, so only the time limit can end the
    // restore.
    return qm::testing::FakeAnswer{"", false, true};
  });
  storage.set("sb-127-auth-token", expired.dump());
  // On virtual time the waiting limit advances only through advance(), which makes the boundary
  // below exact.
  VirtualScheduler virt(io, realNow());
  BackendClient c(virt, &storage,
                  {"http://127.0.0.1:" + std::to_string(silent.port()), backend->anonKey(), ""});
  // The stored key is named after the host, the same here as for the live backend.
  std::optional<std::optional<AuthSession>> got;
  // Spawned rather than awaited, so the test can advance virtual time while the restore is still
  // pending.
  asio::co_spawn(io, restoreSession(c, virt),
                 [&](std::exception_ptr, std::optional<AuthSession> s) { got = std::move(s); });
  // Waits until the request reaches the server, so the limit timer is running before time moves.
  ASSERT_TRUE(runUntil(io, [&] { return silent.requests() > 0; }));
  // After 2499 ms the restore is still pending. One more millisecond, 2500 in total, makes it fall
  // back to the stored session.
  virt.advance(Millis{2'499});
  EXPECT_FALSE(got.has_value());
  virt.advance(Millis{1});
  ASSERT_TRUE(runUntil(
      io, [&] { return got.has_value(); }, std::chrono::milliseconds(1000)));
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((*got)->accessToken, expired["access_token"].get<std::string>());
}

// Tokens last 100 s and the refresh comes 90 s before expiry, so it is due about 10 s after the
// token was issued.
TEST_F(Client, RefreshesBeforeExpiryOnItsOwn) {
  MemoryStorage storage;
  {
    Device d(io, *backend, &storage);
    signUp(d);
  }
  // Tokens of this backend last 100 s; the client refreshes 90 s before expiry.
  VirtualScheduler virt(io, realNow());
  // This client reads the stored session when it is built, so currentSession() is set without a
  // restore call.
  BackendClient c(virt, &storage, {backend->url(), backend->anonKey(), ""});
  std::vector<AuthEvent> events;
  c.onAuthStateChange([&](AuthEvent e, const AuthSession*) { events.push_back(e); });
  std::string firstRefresh = c.currentSession()->refreshToken;
  // Five seconds in: the refresh is not due yet, and no event has come.
  virt.advance(Millis{5'000});
  EXPECT_TRUE(events.empty());
  // Eleven seconds in: past the 10 s mark, so the refresh runs. The wait below is for its HTTP
  // answer over real time.
  virt.advance(Millis{6'000});
  ASSERT_TRUE(runUntil(io, [&] { return !events.empty(); }));
  EXPECT_EQ(events, std::vector<AuthEvent>{AuthEvent::TokenRefreshed});
  std::string secondRefresh = c.currentSession()->refreshToken;
  EXPECT_NE(secondRefresh, firstRefresh);
  // The new refresh token is written back to storage, where a restart would find it.
  EXPECT_EQ(AuthSession::fromStored(*storage.get(c.storageKey()))->refreshToken, secondRefresh);

  // The spent refresh token is refused: a device holding it is signed out.
  json spent = c.currentSession()->raw;
  // A device still holding the refresh token that was used up by the refresh above.
  spent["refresh_token"] = firstRefresh;
  MemoryStorage other;
  other.set(c.storageKey(), spent.dump());
  Device stale(io, *backend, &other);
  auto r = await(io, stale.client->refreshSession());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(isAuthApiError(r->code())) << r->message();
  // A refused refresh drops the session on that device; it does not keep the stale one.
  EXPECT_FALSE(stale.client->currentSession().has_value());
}

TEST_F(Client, RecoveryLinkLetsTheUserSetANewPassword) {
  Device d(io, *backend);
  std::string email = signUp(d);
  // A local sign-out first, so the session after verifyOtp can only come from the recovery link.
  auto out = await(io, d.client->signOut(SignOutScope::Local));
  ASSERT_TRUE(out && out->ok());
  // The leading space must be trimmed, since the mailed token is later looked up by the bare
  // address.
  auto asked = await(io, d.client->resetPasswordForEmail(" " + email, "http://127.0.0.1:9/"));
  ASSERT_TRUE(asked && asked->ok()) << (asked ? asked->message() : "");
  // No answer tells whether an account exists.
  auto unknown = await(io, d.client->resetPasswordForEmail(newEmail(), "http://127.0.0.1:9/"));
  // An unknown address succeeds too, so the answer reveals nothing about which accounts exist.
  ASSERT_TRUE(unknown && unknown->ok());

  std::string hash = backend->mailedTokenHash(email, "recovery");
  ASSERT_FALSE(hash.empty());
  d.events.clear();
  auto verified = await(io, d.client->verifyOtp(hash, "recovery"));
  ASSERT_TRUE(verified && verified->ok()) << (verified ? verified->message() : "");
  // A recovery token signs in with PasswordRecovery only, not SignedIn, which is what lets the
  // application offer a new password.
  EXPECT_EQ(d.events, std::vector<AuthEvent>{AuthEvent::PasswordRecovery});
  auto changed = await(io, d.client->updatePassword("Cita-Parole-456"));
  ASSERT_TRUE(changed && changed->ok()) << (changed ? changed->message() : "");
  EXPECT_EQ(d.events.back(), AuthEvent::UserUpdated);

  // A second device checks the passwords against the service, away from the session of the first
  // device.
  Device other(io, *backend);
  auto oldPassword = await(io, other.client->signInWithPassword(email, "Parole-123-ok"));
  ASSERT_TRUE(oldPassword.has_value());
  EXPECT_EQ(authServiceCode(oldPassword->code()), "invalid_credentials");
  auto newPassword = await(io, other.client->signInWithPassword(email, "Cita-Parole-456"));
  ASSERT_TRUE(newPassword && newPassword->ok()) << (newPassword ? newPassword->message() : "");
}

TEST_F(Client, ProviderSignInCompletesAfterARestart) {
  MemoryStorage storage;
  std::string address;
  {
    Device d(io, *backend, &storage);
    auto url = d.client->providerSignInUrl("google", d.client->desktopRedirect());
    ASSERT_TRUE(url.ok()) << url.message();
    address = *url;
    // The address must carry the challenge method and the desktop redirect, the latter
    // query-encoded.
    EXPECT_NE(address.find("code_challenge_method=s256"), std::string::npos);
    EXPECT_NE(address.find("redirect_to=http%3A%2F%2F127.0.0.1%3A9%2Fdesktop-auth.html"),
              std::string::npos);
  }
  // The verifier stays in storage after the client is gone, under the session key with a suffix,
  // for the exchange in a later start.
  ASSERT_TRUE(storage.get("sb-127-auth-token-code-verifier").has_value());

  // The system browser: the consent page, then the redirect with the one-time code.
  HttpClient browser(io.get_executor());
  HttpRequest page;
  page.url = address;
  auto shown = await(io, browser.send(page));
  ASSERT_TRUE(shown && shown->ok());
  std::string html = (*shown)->body;
  auto at = html.find("name=\"flow\" value=\"");
  ASSERT_NE(at, std::string::npos);
  // The flow id is the 36 characters after the 19-character marker `name="flow" value="` on the
  // consent page.
  std::string flow = html.substr(at + 19, 36);
  std::string email = newEmail();
  HttpRequest consent;
  consent.method = "POST";
  consent.url = backend->url() + "/auth/v1/authorize/consent";
  consent.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  consent.body = "flow=" + flow + "&email=" + encodeQueryValue(email) + "&action=allow";
  auto back = await(io, browser.send(consent));
  ASSERT_TRUE(back && back->ok());
  ASSERT_EQ((*back)->status, 302) << (*back)->body;
  std::string location = (*back)->header("location");
  ASSERT_EQ(location.rfind("http://127.0.0.1:9/desktop-auth.html?", 0), 0u) << location;
  // The code is the 36 characters after "code=" in the redirect address.
  std::string code = location.substr(location.find("code=") + 5, 36);

  // The deep link arrives in a later start of the application.
  Device later(io, *backend, &storage);
  // A new client over the same storage finds the verifier that the first client left and completes
  // the exchange.
  auto session = await(io, later.client->exchangeCodeForSession(code));
  ASSERT_TRUE(session && session->ok()) << (session ? session->message() : "");
  EXPECT_EQ((*session)->user.email, email);
  EXPECT_EQ(later.events, std::vector<AuthEvent>{AuthEvent::SignedIn});
  // A successful exchange removes the verifier and stores the session, so a second use of the link
  // has nothing to prove with.
  EXPECT_FALSE(storage.get("sb-127-auth-token-code-verifier").has_value());
  EXPECT_TRUE(storage.get("sb-127-auth-token").has_value());
}

TEST_F(Client, PushPullAndConflictsThroughTheSyncFunction) {
  Device d(io, *backend);
  signUp(d);
  std::string id = newUuid();
  auto first = await(io, d.client->push(Kind::Notebooks, {rec(notebookRow(id, "Darbs", 0))}));
  ASSERT_TRUE(first && first->ok()) << (first ? first->message() : "");
  ASSERT_EQ((*first)->accepted.size(), 1u);
  // A serverSeq above zero is the base that later writes of this row must name.
  std::int64_t seq = (*first)->accepted[0].serverSeq;
  EXPECT_GT(seq, 0);
  EXPECT_TRUE((*first)->conflicts.empty());

  auto pulled = await(io, d.client->pullPage(Kind::Notebooks, 0, 500));
  ASSERT_TRUE(pulled && pulled->ok()) << (pulled ? pulled->message() : "");
  ASSERT_EQ((*pulled)->size(), 1u);
  EXPECT_EQ((*pulled)->at(0)->str(field::name), "Darbs");
  EXPECT_EQ((*pulled)->at(0)->integer(field::server_seq), seq);

  // Based on an older copy than the backend's: a conflict, and the backend keeps its row.
  auto stale = await(io, d.client->push(Kind::Notebooks, {rec(notebookRow(id, "Mājas", 0))}));
  ASSERT_TRUE(stale && stale->ok());
  EXPECT_TRUE((*stale)->accepted.empty());
  EXPECT_EQ((*stale)->conflicts, std::vector<std::string>{id});
  // An id the backend does not hold is left out of the answer, not reported as an error.
  auto reread = await(io, d.client->readRows(Kind::Notebooks, {id, newUuid()}));
  ASSERT_TRUE(reread && reread->ok());
  ASSERT_EQ((*reread)->size(), 1u);
  EXPECT_EQ((*reread)->at(0)->str(field::name), "Darbs");

  // Based on the current sequence, so the push is accepted and the row gets a larger sequence.
  auto next = await(io, d.client->push(Kind::Notebooks, {rec(notebookRow(id, "Mājas", seq))}));
  ASSERT_TRUE(next && next->ok());
  ASSERT_EQ((*next)->accepted.size(), 1u);
  EXPECT_GT((*next)->accepted[0].serverSeq, seq);
  // Pulling after `seq` returns only rows whose sequence is above it, which here is the one
  // updated row.
  auto after = await(io, d.client->pullPage(Kind::Notebooks, seq, 500));
  ASSERT_TRUE(after && after->ok());
  ASSERT_EQ((*after)->size(), 1u);
  EXPECT_EQ((*after)->at(0)->str(field::name), "Mājas");

  // A malformed row is rejected with the backend's code, the rest of the slice goes through.
  json bad = notebookRow("not-a-uuid", "X", 0);
  auto mixed =
      await(io, d.client->push(Kind::Notebooks, {rec(bad), rec(notebookRow(newUuid(), "Y", 0))}));
  ASSERT_TRUE(mixed && mixed->ok()) << (mixed ? mixed->message() : "");
  EXPECT_EQ((*mixed)->accepted.size(), 1u);
  ASSERT_EQ((*mixed)->rejected.size(), 1u);
  EXPECT_EQ((*mixed)->rejected[0].error, "invalid_id");
}

TEST_F(Client, SharesAreFoundMadeAndRevokedAndReadWithoutASession) {
  Device d(io, *backend);
  signUp(d);
  std::string note = newUuid();
  auto pushed = await(io, d.client->push(Kind::Notes, {rec({{"id", note},
                                                            {"notebook_id", newUuid()},
                                                            {"title", "Kopīgā"},
                                                            {"content", "<p>Sveiki</p>"},
                                                            {"writer", newUuid()},
                                                            {"base_seq", 0}})}));
  ASSERT_TRUE(pushed && pushed->ok() && (*pushed)->accepted.size() == 1);
  // Before any share exists, the lookup succeeds with an empty value rather than an error.
  auto none = await(io, d.client->findShare(note));
  ASSERT_TRUE(none && none->ok());
  EXPECT_FALSE(none->value().has_value());
  std::string token = backend::randomHex(18);
  auto made = await(io, d.client->createShare(token, note));
  ASSERT_TRUE(made && made->ok()) << (made ? made->message() : "");
  auto found = await(io, d.client->findShare(note));
  ASSERT_TRUE(found && found->ok() && found->value().has_value());
  EXPECT_EQ(*found->value(), token);

  // Nobody signed in: the anonymous key is the bearer.
  Device visitor(io, *backend);
  // A Device that never signed in calls the shared-note function, so the only bearer is the
  // anonymous key.
  auto shared = await(io, visitor.client->rpc("get_shared_note", {{"p_token", token}}));
  ASSERT_TRUE(shared && shared->ok()) << (shared ? shared->message() : "");
  // The function's answer may be an array of rows or a single object; both are accepted.
  json row = (*shared)->is_array() ? (**shared)[0] : **shared;
  EXPECT_EQ(row["title"], "Kopīgā");

  auto revoked = await(io, d.client->revokeShare(note));
  ASSERT_TRUE(revoked && revoked->ok());
  found = await(io, d.client->findShare(note));
  ASSERT_TRUE(found && found->ok());
  EXPECT_FALSE(found->value().has_value());
  // A table call the caller may not make carries the backend's code.
  auto admin = await(io, d.client->rpc("admin_users"));
  ASSERT_TRUE(admin.has_value());
  // A call the caller may not make comes back with the backend's own code, not a generic one.
  EXPECT_EQ(admin->code(), "42501") << admin->message();
}

TEST_F(Client, StorageKeepsReplacesListsAndRemovesBytes) {
  Device d(io, *backend);
  signUp(d);
  std::string user = d.client->currentSession()->user.id;
  std::string a = newUuid(), b = newUuid();
  // The length 7 is given explicitly: built from the literal alone, the string would stop at the
  // leading NUL byte.
  std::string bytes("\x00\x01\xffPNG\r\n", 7);
  for (const auto& [id, content] : {std::pair{a, bytes}, std::pair{b, std::string("b")}}) {
    auto up = await(io, d.client->uploadObject(user + "/" + id, content));
    ASSERT_TRUE(up && up->ok()) << (up ? up->message() : "");
  }
  auto got = await(io, d.client->downloadObject(user + "/" + a));
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(**got, bytes);
  // Uploading to an existing path replaces the bytes instead of failing.
  auto replaced = await(io, d.client->uploadObject(user + "/" + a, "second"));
  ASSERT_TRUE(replaced && replaced->ok()) << (replaced ? replaced->message() : "");
  got = await(io, d.client->downloadObject(user + "/" + a));
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(**got, "second");

  auto names = await(io, d.client->listObjects(user));
  ASSERT_TRUE(names && names->ok());
  // Names come without the user prefix and in sorted order, so the expected list is the two ids in
  // order.
  std::vector<std::string> expected = {std::min(a, b), std::max(a, b)};
  EXPECT_EQ(**names, expected);

  auto removed = await(io, d.client->removeObjects({user + "/" + a}));
  ASSERT_TRUE(removed && removed->ok());
  got = await(io, d.client->downloadObject(user + "/" + a));
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->ok());
  // Reading a removed object fails as an ordinary refusal, not as an outage.
  EXPECT_FALSE(isUnreachable(got->message())) << got->message();

  // Another account's folder is not ours to write.
  auto foreign = await(io, d.client->uploadObject(newUuid() + "/" + newUuid(), "x"));
  ASSERT_TRUE(foreign.has_value());
  EXPECT_FALSE(foreign->ok());

  // A path that would climb out of the bucket (it may come from a pulled row) never becomes an
  // address: refused before any request, and not as an outage.
  const std::size_t sent = d.client->http().requestsSent();
  for (const std::string& bad :
       std::vector<std::string>{user + "/../" + user + "/" + b, "../../rest/v1/notes",
                                "/" + user + "/" + b, user + "//" + b, user + "/./" + b}) {
    SCOPED_TRACE(bad);
    auto down = await(io, d.client->downloadObject(bad));
    ASSERT_TRUE(down.has_value());
    EXPECT_FALSE(down->ok());
    EXPECT_FALSE(isUnreachable(down->message())) << down->message();
    auto up = await(io, d.client->uploadObject(bad, "x"));
    ASSERT_TRUE(up.has_value());
    EXPECT_FALSE(up->ok());
    // A batch with one bad path is refused whole, so the valid path `b` in it survives; the
    // download at the end checks this.
    auto rm = await(io, d.client->removeObjects({user + "/" + b, bad}));
    ASSERT_TRUE(rm.has_value());
    EXPECT_FALSE(rm->ok());
  }
  EXPECT_EQ(d.client->http().requestsSent(), sent);
  got = await(io, d.client->downloadObject(user + "/" + b));
  ASSERT_TRUE(got && got->ok());
  EXPECT_EQ(**got, "b");
}

// Two accounts, X and Y, on the same backend. Y tries every way of reaching X's data: X's row id,
// X's user id, X's storage path and X's change channel.
TEST_F(Client, AnotherAccountsRowsObjectsAndFeedAreOutOfReach) {
  Device x(io, *backend), y(io, *backend);
  signUp(x);
  signUp(y);
  const std::string xUser = x.client->currentSession()->user.id;
  const std::string yUser = y.client->currentSession()->user.id;
  const std::string xNote = newUuid();
  auto mine = await(io, x.client->push(Kind::Notes, {rec({{"id", xNote},
                                                          {"notebook_id", newUuid()},
                                                          {"title", "X slepenā"},
                                                          {"writer", newUuid()},
                                                          {"base_seq", 0}})}));
  ASSERT_TRUE(mine && mine->ok() && (*mine)->accepted.size() == 1);
  const std::int64_t seq = (*mine)->accepted[0].serverSeq;
  ASSERT_TRUE(await(io, x.client->uploadObject(xUser + "/" + xNote, "X baiti"))->ok());

  int yChanges = 0;
  // Y subscribes with X's user id as the channel.
  auto spy = y.client->subscribeChanges(xUser, [&] { ++yChanges; });

  // Y writes rows that name X: X's row id (as new and as an update of X's sequence), and
  // X's user id on a row of its own.
  const std::string yNote = newUuid();
  // With a base of 0 and with X's real sequence alike, Y's write is rejected, never a conflict.
  // The answer is the same whether or not the id exists for someone else.
  for (std::int64_t base : {std::int64_t(0), seq}) {
    auto taken = await(io, y.client->push(Kind::Notes, {rec({{"id", xNote},
                                                             {"title", "pārrakstīts"},
                                                             {"writer", newUuid()},
                                                             {"base_seq", base}})}));
    ASSERT_TRUE(taken && taken->ok()) << (taken ? taken->message() : "");
    EXPECT_TRUE((*taken)->accepted.empty()) << base;
    EXPECT_TRUE((*taken)->conflicts.empty()) << base;
    ASSERT_EQ((*taken)->rejected.size(), 1u) << base;
  }
  // A row naming X's user id is accepted, but the read below shows it stored under Y's own user
  // id.
  auto posing = await(io, y.client->push(Kind::Notes, {rec({{"id", yNote},
                                                            {"user_id", xUser},
                                                            {"title", "Y kā X"},
                                                            {"writer", newUuid()},
                                                            {"base_seq", 0}})}));
  ASSERT_TRUE(posing && posing->ok() && (*posing)->accepted.size() == 1);

  // Reads: each sees its own rows only, by cursor and by id.
  auto xRows = await(io, x.client->pullPage(Kind::Notes, 0, 500));
  ASSERT_TRUE(xRows && xRows->ok());
  ASSERT_EQ((*xRows)->size(), 1u);
  EXPECT_EQ((*xRows)->at(0)->str(field::title), "X slepenā");
  // Asking by id for X's row and its own, Y gets its own row only.
  auto yRead = await(io, y.client->readRows(Kind::Notes, {xNote, yNote}));
  ASSERT_TRUE(yRead && yRead->ok());
  ASSERT_EQ((*yRead)->size(), 1u);
  EXPECT_EQ((*yRead)->at(0)->id(), yNote);
  EXPECT_EQ((*yRead)->at(0)->str(field::user_id), yUser);

  // Storage: X's object can be neither read, replaced nor removed by Y.
  auto peek = await(io, y.client->downloadObject(xUser + "/" + xNote));
  ASSERT_TRUE(peek.has_value());
  EXPECT_FALSE(peek->ok());
  auto overwrite = await(io, y.client->uploadObject(xUser + "/" + xNote, "Y baiti"));
  ASSERT_TRUE(overwrite.has_value());
  EXPECT_FALSE(overwrite->ok());
  (void)await(io, y.client->removeObjects({xUser + "/" + xNote}));
  auto still = await(io, x.client->downloadObject(xUser + "/" + xNote));
  ASSERT_TRUE(still && still->ok());
  EXPECT_EQ(**still, "X baiti");

  // The feed: Y on X's channel hears nothing of X's changes.
  auto more = await(
      io, x.client->push(
              Kind::Tags,
              {rec({{"id", newUuid()}, {"name", "x"}, {"writer", newUuid()}, {"base_seq", 0}})}));
  ASSERT_TRUE(more && more->ok());
  // Runs the loop for 500 ms of real time with no stop condition, so any event the feed might
  // deliver to Y has time to arrive.
  runUntil(
      io, [] { return false; }, std::chrono::milliseconds(500));
  EXPECT_EQ(yChanges, 0);
}

// A backend of its own, which this case can stop and restart without touching the shared one. A
// sign-up there returns a session at once.
TEST_F(Client, ChangeFeedWakesTheOtherDeviceAndSurvivesARestart) {
  qm::testing::ChildBackend server;
  Device a(io, server), b(io, server);
  std::string email = newEmail();
  auto up = await(io, a.client->signUp(email, "Parole-123-ok", ""));
  ASSERT_TRUE(up && up->ok() && up->value().has_value()) << (up ? up->message() : "");
  auto signedIn = await(io, b.client->signInWithPassword(email, "Parole-123-ok"));
  ASSERT_TRUE(signedIn && signedIn->ok());
  std::string user = a.client->currentSession()->user.id;

  int changes = 0;
  auto feed = a.client->subscribeChanges(user, [&] { ++changes; });
  // Waits until the channel is joined, so B's push cannot come before A listens.
  ASSERT_TRUE(runUntil(io, [&] { return a.client->joinedFeeds() == 1; }));
  auto pushed = await(io, b.client->push(Kind::Notes, {rec({{"id", newUuid()},
                                                            {"notebook_id", newUuid()},
                                                            {"title", "No B"},
                                                            {"writer", newUuid()},
                                                            {"base_seq", 0}})}));
  ASSERT_TRUE(pushed && pushed->ok() && (*pushed)->accepted.size() == 1)
      << (pushed && *pushed ? (*pushed)->rejected.size() : 99);
  ASSERT_TRUE(runUntil(io, [&] { return changes >= 1; }));

  // A refreshed token reaches the joined channel, which stays joined and keeps delivering.
  auto refreshed = await(io, a.client->refreshSession());
  ASSERT_TRUE(refreshed && refreshed->ok());
  int before = changes;
  pushed = await(
      io, b.client->push(
              Kind::Tags,
              {rec({{"id", newUuid()}, {"name", "t"}, {"writer", newUuid()}, {"base_seq", 0}})}));
  ASSERT_TRUE(pushed && pushed->ok());
  ASSERT_TRUE(runUntil(io, [&] { return changes > before; }));
  EXPECT_EQ(a.client->joinedFeeds(), 1);

  // The backend goes away and comes back: the feed joins again by itself and says that
  // something may have changed meanwhile.
  server.stop();
  ASSERT_TRUE(runUntil(io, [&] { return a.client->joinedFeeds() == 0; }));
  before = changes;
  server.restart();
  ASSERT_TRUE(runUntil(io, [&] { return a.client->joinedFeeds() == 1; }));
  // After joining again, a change is reported with no push at all: the channel cannot know what
  // happened while it was away.
  ASSERT_TRUE(runUntil(io, [&] { return changes > before; }));
  before = changes;
  pushed = await(io, b.client->push(Kind::SavedSearches, {rec({{"id", newUuid()},
                                                               {"name", "s"},
                                                               {"query", "tag:x"},
                                                               {"writer", newUuid()},
                                                               {"base_seq", 0}})}));
  ASSERT_TRUE(pushed && pushed->ok());
  ASSERT_TRUE(runUntil(io, [&] { return changes > before; }));

  // Leaving: no more events.
  feed.reset();
  ASSERT_TRUE(runUntil(io, [&] { return a.client->joinedFeeds() == 0; }));
  before = changes;
  pushed = await(
      io, b.client->push(
              Kind::Tags,
              {rec({{"id", newUuid()}, {"name", "u"}, {"writer", newUuid()}, {"base_seq", 0}})}));
  ASSERT_TRUE(pushed && pushed->ok());
  runUntil(
      io, [] { return false; }, std::chrono::milliseconds(300));
  // Three hundred milliseconds of loop with no stop condition, and the count must not have moved.
  EXPECT_EQ(changes, before);
}

TEST_F(Client, UnansweredHeartbeatMeansANewConnection) {
  qm::testing::ChildBackend server;
  VirtualScheduler virt(io, realNow());
  MemoryStorage storage;
  BackendClientOptions options;
  // A single back-off step of 1 s, so one advance of virtual time releases the reconnect.
  options.realtime.backoff = {Millis{1'000}};
  BackendClient c(virt, &storage, {server.url(), server.anonKey(), ""}, options);
  auto up = await(io, c.signUp(newEmail(), "Parole-123-ok", ""));
  ASSERT_TRUE(up && up->ok() && up->value().has_value());
  int changes = 0;
  auto feed = c.subscribeChanges((*up)->value().user.id, [&] { ++changes; });
  ASSERT_TRUE(runUntil(io, [&] { return c.joinedFeeds() == 1; }));

  // Answered heartbeats keep the connection.
  virt.advance(Millis{25'000});
  runUntil(
      io, [] { return false; }, std::chrono::milliseconds(300));
  virt.advance(Millis{25'000});
  runUntil(
      io, [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(c.joinedFeeds(), 1);
  EXPECT_EQ(changes, 0);

  // The server hangs: the next heartbeat goes unanswered, and when the one after it is due
  // the connection is given up.
  server.freeze();
  virt.advance(Millis{25'000});
  runUntil(
      io, [] { return false; }, std::chrono::milliseconds(300));
  // One unanswered heartbeat alone keeps the connection.
  EXPECT_EQ(c.joinedFeeds(), 1);
  virt.advance(Millis{25'000});
  // When the next heartbeat is due and the last one is still unanswered, the connection is
  // dropped.
  ASSERT_TRUE(runUntil(io, [&] { return c.joinedFeeds() == 0; }));
  virt.advance(Millis{1'000});  // the back-off, then a new connection waits for the server
  runUntil(
      io, [] { return false; }, std::chrono::milliseconds(300));
  server.thaw();
  ASSERT_TRUE(runUntil(io, [&] { return c.joinedFeeds() == 1; }));
  // Exactly one change after joining again: the signal that something may have changed meanwhile,
  // since nothing was pushed.
  ASSERT_TRUE(runUntil(io, [&] { return changes == 1; }));
}

TEST_F(Client, SignOutEndsTheSessionEverywhereOrAtLeastHere) {
  Device a(io, *backend), b(io, *backend);
  std::string email = signUp(a);
  auto signedIn = await(io, b.client->signInWithPassword(email, "Parole-123-ok"));
  ASSERT_TRUE(signedIn && signedIn->ok());

  // Without a scope given, signOutBackend ends the session for every device, as the refusal of B's
  // refresh below shows.
  auto out = await(io, signOutBackend(*a.client));
  ASSERT_TRUE(out && out->ok()) << (out ? out->message() : "");
  EXPECT_FALSE(a.client->currentSession().has_value());
  EXPECT_FALSE(a.storage->get("sb-127-auth-token").has_value());
  EXPECT_EQ(a.events.back(), AuthEvent::SignedOut);
  // Global: the other device's next refresh is refused and signs it out.
  auto r = await(io, b.client->refreshSession());
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(isAuthApiError(r->code())) << r->message();
  EXPECT_EQ(b.events.back(), AuthEvent::SignedOut);

  // With the backend down the device is signed out anyway.
  Device c(io, *backend);
  auto again = await(io, c.client->signInWithPassword(email, "Parole-123-ok"));
  ASSERT_TRUE(again && again->ok());
  backend->stop();
  // The client's own sign-out with the backend down fails as unreachable and leaves the session in
  // place.
  auto offline = await(io, c.client->signOut());
  ASSERT_TRUE(offline.has_value());
  EXPECT_TRUE(isUnreachable(offline->message()));
  EXPECT_TRUE(c.client->currentSession().has_value()) << "the client alone keeps it";
  // signOutBackend drops the session and its stored copy even though the service cannot be
  // reached.
  auto forced = await(io, signOutBackend(*c.client));
  ASSERT_TRUE(forced && forced->ok());
  EXPECT_FALSE(c.client->currentSession().has_value());
  EXPECT_FALSE(c.storage->get("sb-127-auth-token").has_value());
  EXPECT_EQ(c.events.back(), AuthEvent::SignedOut);
}

}  // namespace
}  // namespace qm::sync
