// The transport under the backend client: which addresses it will talk to, how it reports
// servers that cannot be reached versus answers it cannot use, connection reuse, and TLS.
#include "sync/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/clock.h"
#include "sync/backend.h"
#include "sync/backend_client.h"
#include "sync/fake_server.h"
#include "sync/net_test_support.h"
#include "sync/url.h"

namespace qm::sync {
namespace {

using qm::testing::await;
using qm::testing::FakeAnswer;
using qm::testing::FakeServer;
using qm::testing::httpAnswer;

TEST(Url, PlainConnectionsStayOnThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:54321", true},
      {"http://127.8.9.10/x", true},
      {"http://localhost:8000", true},
      {"http://LOCALHOST", true},
      {"http://[::1]:9/", true},
      {"ws://127.0.0.1:1/realtime/v1/websocket", true},
      {"https://abcd.supabase.co", true},
      {"wss://abcd.supabase.co/realtime/v1", true},
      {"http://abcd.supabase.co", false},
      {"http://192.168.1.10:54321", false},
      {"http://127.0.0.1.example.com", false},
      {"http://[::ffff:10.0.0.1]/", false},
      {"ws://10.0.0.1/realtime/v1/websocket", false},
  };
  // ASSERT on the parse, so a URL that fails to parse stops the test instead of being counted as a
  // refused transport.
  for (const auto& c : cases) {
    auto url = parseUrl(c.url);
    ASSERT_TRUE(url.ok()) << c.url << ": " << url.message();
    EXPECT_EQ(checkTransportAllowed(*url).ok(), c.allowed) << c.url;
  }
  // These fail at parsing itself, before any transport check: no scheme, an unsupported scheme,
  // user info, a port above 65535, an empty host and a space in the host.
  for (const char* bad : {"127.0.0.1:80", "ftp://127.0.0.1/", "http://user:pw@127.0.0.1/",
                          "http://127.0.0.1:99999/", "http:///x", "http://a b/"}) {
    EXPECT_FALSE(parseUrl(bad).ok()) << bad;
  }
}

TEST(Url, SessionKeyUsesTheFirstHostLabel) {
  struct Case {
    const char* url;
    const char* key;
  } cases[] = {
      {"https://abcd.supabase.co", "sb-abcd-auth-token"},
      {"http://127.0.0.1:54321", "sb-127-auth-token"},
      {"http://localhost:8000", "sb-localhost-auth-token"},
  };
  for (const auto& c : cases) {
    // The fields are given in order as url, anon key and an empty third value; only the URL shapes
    // the key.
    BackendSettings s{c.url, "key", ""};
    EXPECT_EQ(s.sessionStorageKey(), c.key) << c.url;
  }
  BackendSettings s{"https://abcd.supabase.co", "key", ""};
  EXPECT_EQ(s.realtimeRoot(), "wss://abcd.supabase.co/realtime/v1");
  EXPECT_EQ(BackendSettings({"http://127.0.0.1:5", "", ""}).realtimeRoot(),
            "ws://127.0.0.1:5/realtime/v1");
}

// setenv with overwrite 1 replaces any value already in the process environment; the expected url
// shows that the trailing slash is dropped.
TEST(Url, EnvironmentOverridesTheBuild) {
  ::setenv("QUILLMARK_BACKEND_URL", "http://127.0.0.1:7/", 1);
  ::setenv("QUILLMARK_ANON_KEY", "anon", 1);
  // configuredBackend reads the two variables set above, so it must run before they are unset.
  auto s = configuredBackend();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->url, "http://127.0.0.1:7");
  EXPECT_EQ(s->anonKey, "anon");
  ::unsetenv("QUILLMARK_BACKEND_URL");
  ::unsetenv("QUILLMARK_ANON_KEY");
}

// The fixture owns one io_context; every HttpClient and FakeServer in a test runs on its executor.
class Transport : public ::testing::Test {
 protected:
  asio::io_context io;

  // Drives the send coroutine on io; await gives an empty optional when the task did not finish,
  // which becomes a "not finished" error so every caller gets a Result.
  Result<HttpResponse> get(HttpClient& client, const std::string& url) {
    HttpRequest r;
    r.url = url;
    auto out = await(io, client.send(r));
    return out ? std::move(*out) : Result<HttpResponse>(Error{"not finished"});
  }
};

// The refusal happens before any socket is opened, as connectionsOpened staying 0 shows; it is
// coded insecure_url, and isUnreachable does not match its message.
TEST_F(Transport, RefusesPlainHttpOffThisMachineWithoutConnecting) {
  HttpClient client(io.get_executor());
  // 192.0.2.0/24 is reserved for documentation: nothing would answer anyway.
  auto r = get(client, "http://192.0.2.1:80/rest/v1/notes");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.code(), "insecure_url");
  EXPECT_FALSE(isUnreachable(r.message()));
  EXPECT_EQ(client.connectionsOpened(), 0u);
}

// Size and shape problems are coded answer_too_large or bad_answer and are not unreachable, while
// a dropped or silent connection is coded network and counts as unreachable.
TEST_F(Transport, FailuresAreToldApart) {
  struct Case {
    const char* what;
    FakeAnswer answer;
    const char* code;
    bool unreachable;
  } cases[] = {
      {"huge declared body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 900000000\r\n\r\nabc"},
       "answer_too_large",
       false},
      {"huge chunked body",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string("4000\r\n") +
        std::string(0x4000, 'x') + "\r\n4000\r\n" + std::string(0x4000, 'x') + "\r\n0\r\n\r\n"},
       "answer_too_large",
       false},
      {"not HTTP", {"SSH-2.0-OpenSSH_9.2\r\n\r\n", true}, "bad_answer", false},
      {"closed without an answer", {"", true}, "network", true},
      {"closed mid-body",
       {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true},
       "network",
       true},
      {"no answer in time", {"", false, true}, "network", true},
  };
  for (const auto& c : cases) {
    // The handler captures c by reference and returns the same answer for every request; the
    // server is destroyed at the end of each iteration, closing its acceptor.
    FakeServer server(io, [&](const std::string&) { return c.answer; });
    HttpClientOptions options;
    // 0x6000 is 24576 bytes: the declared length of 900000000 is over it before any body arrives,
    // while each chunk of 0x4000 fits and only their 0x8000 sum exceeds the cap.
    options.maxAnswerBytes = 0x6000;
    // The hanging case writes nothing and keeps the socket open, so only this timeout ends it.
    options.requestTimeout = Millis{300};
    HttpClient client(io.get_executor(), options);
    auto r = get(client, "http://127.0.0.1:" + std::to_string(server.port()) + "/x");
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.code(), c.code) << c.what << ": " << r.message();
    EXPECT_EQ(isUnreachable(r.message()), c.unreachable) << c.what << ": " << r.message();
  }
}

// The inner scope binds a server only to obtain a free port and then destroys it, closing the
// acceptor, so the later connect finds nobody listening.
TEST_F(Transport, NobodyListeningIsUnreachable) {
  unsigned short port;
  {
    FakeServer closed(io, [](const std::string&) { return FakeAnswer{}; });
    port = closed.port();
  }
  HttpClient client(io.get_executor());
  auto r = get(client, "http://127.0.0.1:" + std::to_string(port) + "/auth/v1/token");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(isUnreachable(r.message())) << r.message();
  EXPECT_EQ(r.code(), "network");
}

// The third answer sets close, so requests one to three share one connection and the fourth needs
// a second; the server and the client each count 2.
TEST_F(Transport, KeepsConnectionsAndRecoversFromOnesTheServerClosed) {
  int n = 0;
  FakeServer server(io, [&](const std::string& head) {
    ++n;
    // The third answer closes its connection: the fourth request needs a new one.
    EXPECT_NE(head.find("Host: 127.0.0.1:"), std::string::npos);
    return FakeAnswer{httpAnswer(200, "[" + std::to_string(n) + "]"), n == 3};
  });
  HttpClient client(io.get_executor());
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/r";
  for (int i = 1; i <= 4; ++i) {
    auto r = get(client, url);
    ASSERT_TRUE(r.ok()) << r.message();
    // Each body holds the handler's counter, showing that each request got its own answer, in
    // order.
    EXPECT_EQ(r->body, "[" + std::to_string(i) + "]");
  }
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(client.connectionsOpened(), 2u);
}

// A certificate made for the test, trusted only where the test says so.
class Tls : public Transport {
 protected:
  static void SetUpTestSuite() {
    dir = std::filesystem::temp_directory_path() / ("qm-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto make = [](const std::string& name, const std::string& san) {
      std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name +
                        " -addext subjectAltName=" + san + " -keyout " +
                        (dir / (name + ".key")).string() + " -out " +
                        (dir / (name + ".pem")).string() + " >/dev/null 2>&1";
      // ASSERT inside a lambda returns only from the lambda, so a failed first certificate does
      // not stop the second attempt.
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    };
    make("localhost", "DNS:localhost,IP:127.0.0.1");
    make("other", "DNS:other.test");
  }
  // Deletes the directory with both certificates after every Tls test has run.
  static void TearDownTestSuite() { std::filesystem::remove_all(dir); }
  static std::string file(const std::string& name) { return (dir / name).string(); }
  static inline std::filesystem::path dir;
};

// A request succeeds only when the server certificate is trusted through caFile and its names
// cover the host dialed; a failed check counts as unreachable, and the server sees no request
// because the handshake fails first.
TEST_F(Tls, ChecksTheCertificateAndTheHostName) {
  struct Case {
    const char* what;
    const char* cert;
    const char* trusted;  // extra trust anchor, or empty
    const char* host;
    bool ok;
  } cases[] = {
      {"trusted, name matches", "localhost", "localhost", "localhost", true},
      {"trusted, address matches", "localhost", "localhost", "127.0.0.1", true},
      {"not trusted", "localhost", "", "localhost", false},
      {"trusted, made for another name", "other", "other", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    FakeServer server(
        io, [](const std::string&) { return FakeAnswer{httpAnswer(200, "{}")}; },
        file(std::string(c.cert) + ".pem"), file(std::string(c.cert) + ".key"));
    HttpClientOptions options;
    // An empty trusted string leaves caFile unset, so no extra trust anchor is added.
    if (*c.trusted) options.caFile = file(std::string(c.trusted) + ".pem");
    HttpClient client(io.get_executor(), options);
    auto r =
        get(client, "https://" + std::string(c.host) + ":" + std::to_string(server.port()) + "/");
    EXPECT_EQ(r.ok(), c.ok) << c.what << ": " << r.message();
    if (!c.ok) {
      EXPECT_TRUE(isUnreachable(r.message())) << c.what << ": " << r.message();
    }
    EXPECT_EQ(server.requests(), c.ok ? 1 : 0) << c.what;
  }
}

// Answers from a server that speaks HTTP but not as the backend should.
TEST_F(Transport, MalformedBackendAnswersAreErrorsNotCrashes) {
  // The handler returns whatever answer holds when a request arrives, so each case sets it before
  // calling; one server and one BackendClient serve every case.
  std::string answer;
  FakeServer server(io, [&](const std::string&) { return FakeAnswer{answer}; });
  VirtualScheduler scheduler(io);
  BackendClient client(scheduler, nullptr,
                       {"http://127.0.0.1:" + std::to_string(server.port()), "anon", ""});
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  } cases[] = {
      {"not JSON", "<html>", false},
      {"an object instead of rows", R"({"rows":[]})", false},
      {"a row without an id", R"([{"name":"x"}])", false},
      {"rows", R"([{"id":"a","server_seq":"42"}])", true},
  };
  // A page is accepted only as a JSON array of rows that have ids; server_seq given as the text
  // "42" is accepted; each failure is an error but never unreachable.
  for (const auto& c : cases) {
    answer = httpAnswer(200, c.body);
    auto r = await(io, client.pullPage(Kind::Notes, 0, 500));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ok(), c.ok) << c.what << ": " << r->message();
    if (!r->ok()) {
      EXPECT_FALSE(isUnreachable(r->message())) << c.what;
    }
  }
  // Each accepted server_seq must be a non-negative whole number within a signed 64-bit integer,
  // given as a number or as text; a missing rejected list is read as empty.
  struct PushCase {
    const char* what;
    std::string body;
    bool ok;
  } pushes[] = {
      {"no accepted list", R"({"conflicts":[]})", false},
      {"accepted without a number", R"({"accepted":[{"id":"a","server_seq":"x"}],"conflicts":[]})",
       false},
      {"a negative number", R"({"accepted":[{"id":"a","server_seq":-5}],"conflicts":[]})", false},
      {"a fraction", R"({"accepted":[{"id":"a","server_seq":7.5}],"conflicts":[]})", false},
      {"beyond a bigint", R"({"accepted":[{"id":"a","server_seq":1e300}],"conflicts":[]})", false},
      {"beyond a bigint, unsigned",
       R"({"accepted":[{"id":"a","server_seq":18446744073709551615}],"conflicts":[]})", false},
      {"without rejected", R"({"accepted":[{"id":"a","server_seq":"7"}],"conflicts":["b"]})", true},
  };
  for (const auto& c : pushes) {
    answer = httpAnswer(200, c.body);
    // An empty row list is pushed, since only the parsing of the answer is under test.
    auto r = await(io, client.push(Kind::Notes, {}));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ok(), c.ok) << c.what << ": " << r->message();
    if (r->ok()) {
      ASSERT_EQ((*r)->accepted.size(), 1u);
      // The text "7" parses to 7, and the conflict id b is carried through unchanged.
      EXPECT_EQ((*r)->accepted[0].serverSeq, 7);
      EXPECT_EQ((*r)->conflicts, std::vector<std::string>{"b"});
      EXPECT_TRUE((*r)->rejected.empty());
    }
  }
}

}  // namespace
}  // namespace qm::sync
