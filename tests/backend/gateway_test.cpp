// The gateway's HTTP services called directly (no sockets): PostgREST's answers and errors,
// token handling, Auth's rules, and Storage's checks, against the shared test database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "backend_app.h"
#include "crypto_util.h"
#include "database.h"
#include "password.h"

namespace qm::backend::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

class Gateway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dataDir = fs::temp_directory_path() / ("quillmark-gateway-" + randomHex(6));
    BackendConfig config;
    config.dataDir = dataDir;
    config.signInAttemptsPerMinute = 1000;
    ASSERT_TRUE(loadOrCreateKeys(config).ok());
    app = new BackendApp(config, conninfo(), 2);
    app->setBaseUrl("http://127.0.0.1:9");
    auto s = app->start();
    ASSERT_TRUE(s.ok()) << s.message();
  }
  static void TearDownTestSuite() {
    delete app;
    app = nullptr;
    std::error_code ec;
    fs::remove_all(dataDir, ec);
  }

  // Trades a refresh token for a new session.
  HttpResponse refresh(const std::string& refreshToken) {
    return call("POST", "/auth/v1/token?grant_type=refresh_token", "",
                json{{"refresh_token", refreshToken}}.dump());
  }

  HttpResponse call(const std::string& method, const std::string& target,
                    const std::string& bearer = "", const std::string& body = "",
                    std::map<std::string, std::string> headers = {}) {
    HttpRequest req;
    req.method = method;
    parseTarget(target, req.path, req.query);
    req.headers = std::move(headers);
    if (!req.headers.count("apikey")) req.headers["apikey"] = app->config().anonKey;
    if (!bearer.empty()) req.headers["authorization"] = "Bearer " + bearer;
    req.body = body;
    req.peer = "127.0.0.1";
    return app->handle(req);
  }
  static json body(const HttpResponse& r) { return json::parse(r.body, nullptr, false); }
  static std::string header(const HttpResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
      if (k == name) return v;
    return "";
  }
  // A confirmed account with a password; returns the session answer of a password sign-in.
  json account(const std::string& password = "Parole-123") {
    auto db = connect();
    std::string email = newId() + "@example.test";
    std::string id = newId();
    EXPECT_TRUE(
        db->exec("INSERT INTO auth.users (id, email, encrypted_password, email_confirmed_at) "
                 "VALUES ($1, $2, $3, now())",
                 {id, email, *hashPassword(password)})
            .ok());
    auto r = call("POST", "/auth/v1/token?grant_type=password", "",
                  json{{"email", email}, {"password", password}}.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    json session = body(r);
    session["email"] = email;
    return session;
  }

  static inline fs::path dataDir;
  static inline BackendApp* app = nullptr;
};

TEST_F(Gateway, RestErrorsHavePostgrestBodiesAndStatuses) {
  json s = account();
  std::string token = s["access_token"];
  Jwt jwt(app->config().jwtSecret);
  std::string expired =
      jwt.sign({{"sub", s["user"]["id"]}, {"role", "authenticated"}, {"exp", 1000}});
  std::string forged = Jwt("not-our-secret-not-our-secret-xx").sign({{"role", "service_role"}});
  json manyRows = json::array();
  for (int i = 0; i < 10'000; ++i) manyRows.push_back({{"id", newId()}, {"base_seq", 0}});
  const std::string oversized = json{{"p_entity", "notes"}, {"p_rows", manyRows}}.dump();
  struct Case {
    const char* what;
    std::string method, target, bearer, body;
    int status;
    const char* code;
  } cases[] = {
      {"unknown table", "GET", "/rest/v1/users?select=*", token, "", 404, "PGRST205"},
      {"unknown column in a filter", "GET", "/rest/v1/notes?nope=eq.1", token, "", 400, "42703"},
      {"unknown column in select", "GET", "/rest/v1/notes?select=id,(select 1)", token, "", 400,
       "42703"},
      {"order with SQL in it", "GET", "/rest/v1/notes?order=id;drop table notes", token, "", 400,
       "42703"},
      {"unknown function", "POST", "/rest/v1/rpc/no_such_fn", token, "{}", 404, "PGRST202"},
      {"wrong argument names", "POST", "/rest/v1/rpc/sync_push", token, R"({"entity":"notes"})",
       404, "PGRST202"},
      {"anon reading a private table", "GET", "/rest/v1/notes?select=*", "", "", 401, "42501"},
      {"physical delete", "DELETE", "/rest/v1/notes?id=eq." + newId(), token, "", 403, "42501"},
      {"function error", "POST", "/rest/v1/rpc/sync_push", token, R"({"p_entity":"x","p_rows":[]})",
       400, "22023"},
      {"cut-off JSON", "POST", "/rest/v1/rpc/sync_push", token,
       R"({"p_entity":"notes","p_rows":[{"id":)", 400, "PGRST102"},
      {"rows as text", "POST", "/rest/v1/rpc/sync_push", token,
       R"({"p_entity":"notes","p_rows":"[{}]"})", 400, "22023"},
      {"ten thousand rows in one slice", "POST", "/rest/v1/rpc/sync_push", token, oversized, 400,
       "54000"},
      {"expired token", "GET", "/rest/v1/notes", expired, "", 401, "PGRST303"},
      {"foreign token", "GET", "/rest/v1/notes", forged, "", 401, "PGRST301"},
  };
  for (const auto& k : cases) {
    auto r = call(k.method, k.target, k.bearer, k.body);
    EXPECT_EQ(r.status, k.status) << k.what << ": " << r.body;
    json b = body(r);
    EXPECT_EQ(b.value("code", ""), k.code) << k.what << ": " << r.body;
    for (const char* key : {"code", "details", "hint", "message"})
      EXPECT_TRUE(b.contains(key)) << k.what << " lacks " << key;
  }
  auto r = call("GET", "/rest/v1/notes", expired);
  EXPECT_NE(header(r, "WWW-Authenticate").find("invalid_token"), std::string::npos);

  auto noKey = call("GET", "/rest/v1/notes", token, "", {{"apikey", ""}});
  EXPECT_EQ(noKey.status, 401);
  auto userTokenAsKey = call("GET", "/rest/v1/notes", token, "", {{"apikey", token}});
  EXPECT_EQ(userTokenAsKey.status, 401) << "an access token is not a project key";
  auto otherProfile = call("GET", "/rest/v1/notes", token, "", {{"accept-profile", "auth"}});
  EXPECT_EQ(otherProfile.status, 406);
}

TEST_F(Gateway, RestValuesAreBoundNeverSpliced) {
  json s = account();
  std::string token = s["access_token"];
  std::string id = newId();
  auto push = call("POST", "/rest/v1/rpc/sync_push", token,
                   json{{"p_entity", "notes"},
                        {"p_rows", {{{"id", id}, {"base_seq", 0}, {"title", "a'b,\"c\")"}}}}}
                       .dump());
  ASSERT_EQ(push.status, 200) << push.body;
  struct Case {
    std::string query;
    size_t rows;
  } cases[] = {
      {"title=eq.a'b,\"c\")", 1},
      {"title=eq.x' or '1'='1", 0},
      {"title=in.(\"a'b,\\\"c\\\")\",zzz)", 1},
      {"title=like.a'b*", 1},
      {"id=in.(" + id + ")", 1},
      {"title=not.is.null&order=server_seq.desc.nullslast&limit=1", 1},
  };
  for (const auto& k : cases) {
    // Encoded as URLSearchParams would, key by key.
    HttpRequest probe;
    parseTarget("/x?" + k.query, probe.path, probe.query);
    std::string target = "/rest/v1/notes?select=id,title";
    for (const auto& [key, value] : probe.query)
      target += "&" + percentEncode(key) + "=" + percentEncode(value);
    auto r = call("GET", target, token);
    ASSERT_EQ(r.status, 200) << k.query << ": " << r.body;
    EXPECT_EQ(body(r).size(), k.rows) << k.query << ": " << r.body;
  }
  auto single = call("GET", "/rest/v1/notes?id=eq." + id, token, "",
                     {{"accept", "application/vnd.pgrst.object+json"}});
  EXPECT_TRUE(body(single).is_object()) << single.body;
  auto none = call("GET", "/rest/v1/notes?id=eq." + newId(), token, "",
                   {{"accept", "application/vnd.pgrst.object+json"}});
  EXPECT_EQ(none.status, 406);
  EXPECT_EQ(body(none)["code"], "PGRST116");
  EXPECT_EQ(header(call("GET", "/rest/v1/notes?id=eq." + newId(), token), "Content-Range"), "*/*");
}

TEST_F(Gateway, RefreshTokensRotateAndSignOutEndsThem) {
  json s = account();
  auto first = refresh(s["refresh_token"]);
  ASSERT_EQ(first.status, 200) << first.body;
  EXPECT_NE(body(first)["refresh_token"], s["refresh_token"]);

  std::string access = body(first)["access_token"];
  EXPECT_EQ(call("GET", "/auth/v1/user", access).status, 200);
  EXPECT_EQ(call("POST", "/auth/v1/logout?scope=global", access).status, 204);
  EXPECT_EQ(body(refresh(body(first)["refresh_token"]))["code"], "refresh_token_not_found");
  auto gone = call("GET", "/auth/v1/user", access);
  EXPECT_EQ(gone.status, 403);
  EXPECT_EQ(body(gone)["code"], "session_not_found");
}

TEST_F(Gateway, ASpentRefreshTokenPresentedAgainEndsItsSession) {
  json s = account();
  auto first = refresh(s["refresh_token"]);
  ASSERT_EQ(first.status, 200) << first.body;
  auto reuse = refresh(s["refresh_token"]);
  EXPECT_EQ(reuse.status, 400);
  EXPECT_EQ(body(reuse)["code"], "refresh_token_already_used");
  EXPECT_EQ(header(reuse, "X-Supabase-Api-Version"), "2024-01-01");
  // Whoever holds the token issued from the spent one (the thief or the owner) is out too.
  EXPECT_EQ(refresh(body(first)["refresh_token"]).status, 400);
  EXPECT_EQ(call("GET", "/auth/v1/user", body(first)["access_token"]).status, 403);
}

TEST_F(Gateway, TokensWithClaimsOfTheWrongTypeAreRefusedNotFailed) {
  const std::string secret = app->config().jwtSecret;
  auto signRaw = [&](const std::string& header, const std::string& claims) {
    std::string input = base64UrlEncode(header) + "." + base64UrlEncode(claims);
    return input + "." + base64UrlEncode(hmacSha256(secret, input));
  };
  const std::string hs = R"({"alg":"HS256","typ":"JWT"})";
  const std::string tokens[] = {
      signRaw(R"({"alg":1,"typ":"JWT"})", R"({"role":"authenticated"})"),
      signRaw(hs, R"({"role":7,"exp":9999999999})"),
      signRaw(hs, R"({"role":"authenticated","sub":12,"exp":9999999999})"),
      signRaw(hs, R"({"role":"authenticated","sub":"x","session_id":[1],"exp":9999999999})"),
  };
  struct Route {
    std::string method, target;
    int status;
  } routes[] = {
      {"GET", "/rest/v1/notes?select=id", 401},
      {"POST", "/rest/v1/rpc/is_app_admin", 401},
      {"GET", "/auth/v1/user", 403},
      {"POST", "/auth/v1/logout", 403},
      {"GET", "/storage/v1/object/attachments/x/y", 400},
  };
  for (const auto& t : tokens)
    for (const auto& r : routes) {
      auto res = call(r.method, r.target, t, r.method == "POST" ? "{}" : "");
      EXPECT_EQ(res.status, r.status) << r.target << " " << res.body;
    }
  // As the project key, too.
  EXPECT_EQ(call("GET", "/rest/v1/notes", "", "", {{"apikey", tokens[1]}}).status, 401);
}

TEST_F(Gateway, DeeplyNestedBodiesAreRefusedBeforeATreeIsBuilt) {
  json s = account();
  std::string token = s["access_token"];
  auto deep = [](size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  struct Case {
    std::string method, target, body;
    int status;
  } cases[] = {
      {"POST", "/rest/v1/rpc/get_shared_note", R"({"p_token":)" + deep(100000) + "}", 400},
      {"POST", "/rest/v1/notes", deep(100000), 400},
      {"PATCH", "/rest/v1/notes?id=eq." + newId(), R"({"title":)" + deep(100000) + "}", 400},
      {"POST", "/auth/v1/signup", R"({"email":"a@b.test","data":)" + deep(100000) + "}", 400},
      {"PUT", "/auth/v1/user", R"({"data":)" + deep(100000) + "}", 400},
      {"POST", "/storage/v1/object/list/attachments", R"({"prefix":)" + deep(100000) + "}", 400},
      {"DELETE", "/storage/v1/object/attachments", R"({"prefixes":)" + deep(100000) + "}", 400},
  };
  for (const auto& k : cases) {
    auto r = call(k.method, k.target, token, k.body);
    EXPECT_EQ(r.status, k.status) << k.target << ": " << r.body.substr(0, 200);
  }
  // Within the depth, metadata is still limited to a small object (it rides in every token).
  auto meta =
      call("PUT", "/auth/v1/user", token, json{{"data", {{"x", json::parse(deep(20))}}}}.dump());
  EXPECT_EQ(meta.status, 422);
  auto big =
      call("PUT", "/auth/v1/user", token, json{{"data", {{"x", std::string(10000, 'a')}}}}.dump());
  EXPECT_EQ(big.status, 422);
  EXPECT_EQ(call("PUT", "/auth/v1/user", token, json{{"data", {{"theme", "dark"}}}}.dump()).status,
            200);
}

TEST_F(Gateway, ProviderSignInIsOffByDefaultAndUnfinishedOnesExpire) {
  std::string challenge = base64UrlEncode(sha256("verifier-" + randomHex(20)));
  std::string authorize =
      "/auth/v1/authorize?provider=google&code_challenge=" + challenge +
      "&code_challenge_method=s256&redirect_to=" + percentEncode("http://127.0.0.1:5173/");
  auto off = call("GET", authorize);
  EXPECT_EQ(off.status, 400);
  EXPECT_NE(body(off)["message"].get<std::string>().find("provider is not enabled"),
            std::string::npos);
  EXPECT_EQ(call("POST", "/auth/v1/authorize/consent", "",
                 "flow=" + newId() + "&email=a%40example.test&action=allow")
                .status,
            400);

  // With the test page switched on, every start leaves a row; old ones are purged.
  BackendConfig config;
  config.dataDir = dataDir / "dev";
  config.devProviders = true;
  ASSERT_TRUE(loadOrCreateKeys(config).ok());
  BackendApp dev(config, conninfo(), 1);
  dev.setBaseUrl("http://127.0.0.1:9");
  ASSERT_TRUE(dev.start().ok());
  auto db = connect();
  HttpRequest req;
  req.method = "GET";
  parseTarget(authorize, req.path, req.query);
  req.peer = "127.0.0.1";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(dev.handle(req).status, 200);
  ASSERT_TRUE(
      db->exec("UPDATE auth.flow_state SET created_at = now() - interval '10 minutes'").ok());
  ASSERT_EQ(dev.handle(req).status, 200);
  EXPECT_EQ(db->exec("SELECT count(*) FROM auth.flow_state").get(0, 0), "1")
      << "expired unfinished sign-ins are gone";
}

TEST_F(Gateway, UploadsStreamedToAFileAreStoredFromIt) {
  json s = account();
  std::string token = s["access_token"], uid = s["user"]["id"];
  auto streamed = [&](const std::string& contentType, const std::string& bytes) {
    HttpRequest req;
    req.method = "POST";
    parseTarget("/storage/v1/object/attachments/" + uid + "/" + newId(), req.path, req.query);
    req.headers = {{"apikey", app->config().anonKey},
                   {"authorization", "Bearer " + token},
                   {"content-type", contentType}};
    req.peer = "127.0.0.1";
    req.bodyFile = app->newUploadPath();
    std::ofstream(req.bodyFile, std::ios::binary) << bytes;
    auto r = app->handle(req);
    std::error_code ec;
    fs::remove(req.bodyFile, ec);
    return std::pair{r, req.path.substr(std::string("/storage/v1/object/attachments/").size())};
  };
  auto [raw, rawPath] = streamed("application/octet-stream", std::string(200000, 'r'));
  ASSERT_EQ(raw.status, 200) << raw.body;
  EXPECT_EQ(call("GET", "/storage/v1/object/attachments/" + rawPath, token).body,
            std::string(200000, 'r'));
  std::string form =
      "--B\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
      "Content-Type: image/png\r\n\r\npicture\r\n--B--\r\n";
  auto [multi, multiPath] = streamed("multipart/form-data; boundary=B", form);
  ASSERT_EQ(multi.status, 200) << multi.body;
  auto down = call("GET", "/storage/v1/object/attachments/" + multiPath, token);
  EXPECT_EQ(down.body, "picture");
  EXPECT_EQ(header(down, "Content-Type"), "image/png");
  EXPECT_EQ(header(down, "X-Content-Type-Options"), "nosniff");
}

TEST_F(Gateway, SignUpRulesAndMailLinks) {
  struct Case {
    json request;
    int status;
    const char* code;
  } cases[] = {
      {{{"email", "x@example.test"}, {"password", "12345"}}, 422, "weak_password"},
      {{{"email", "not-an-address"}, {"password", "123456"}}, 400, "email_address_invalid"},
      {{{"password", "123456"}}, 400, "validation_failed"},
  };
  for (const auto& k : cases) {
    auto r = call("POST", "/auth/v1/signup", "", k.request.dump());
    EXPECT_EQ(r.status, k.status) << r.body;
    EXPECT_EQ(body(r)["code"], k.code) << r.body;
  }
  // A redirect outside the allowed origins is replaced by the site address.
  std::string email = newId() + "@example.test";
  auto r = call("POST", "/auth/v1/signup?redirect_to=" + percentEncode("https://evil.example/x"),
                "", json{{"email", email}, {"password", "Parole-123"}}.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_FALSE(body(r).contains("access_token"));
  std::string mail;
  for (const auto& f : fs::directory_iterator(dataDir / "outbox")) {
    std::ifstream in(f.path());
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find("To: " + email + "\r\n") == 0) mail = text;
  }
  ASSERT_FALSE(mail.empty());
  EXPECT_NE(mail.find("X-Quillmark-Link: http://127.0.0.1:9?token_hash="), std::string::npos)
      << mail;
  EXPECT_EQ(mail.find("evil.example"), std::string::npos);
  auto db = connect();
  auto stored = db->exec(
      "SELECT t.token_hash FROM auth.one_time_tokens t JOIN auth.users u "
      "ON u.id = t.user_id WHERE u.email = $1",
      {email});
  ASSERT_EQ(stored.rows(), 1);
  EXPECT_EQ(mail.find(stored.get(0, 0)), std::string::npos)
      << "only a hash of the link's token is kept";

  // Signing up again at once is refused (one mail per address and minute) and changes nothing.
  auto again = call("POST", "/auth/v1/signup", "",
                    json{{"email", email}, {"password", "Other-pass-1"}}.dump());
  EXPECT_EQ(again.status, 429);
  auto hash = db->exec("SELECT encrypted_password FROM auth.users WHERE email = $1", {email});
  EXPECT_TRUE(verifyPassword(hash.get(0, 0), "Parole-123"));
  EXPECT_EQ(hash.get(0, 0).rfind("$argon2id$", 0), 0u);
}

TEST_F(Gateway, StorageChecksKeysBucketsAndDuplicates) {
  json s = account();
  std::string token = s["access_token"], uid = s["user"]["id"];
  for (const std::string& bad : std::vector<std::string>{
           "../x", uid + "//x", uid + "/../../etc/passwd", uid + "/a\\b", ""}) {
    auto r = call("POST", "/storage/v1/object/attachments/" + bad, token, "bytes",
                  {{"content-type", "application/octet-stream"}});
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(body(r)["statusCode"], "400") << bad << ": " << r.body;
  }
  std::string path = "/storage/v1/object/attachments/" + uid + "/" + newId();
  EXPECT_EQ(call("POST", path, token, "one", {{"content-type", "application/octet-stream"}}).status,
            200);
  auto dup = call("POST", path, token, "two", {{"content-type", "application/octet-stream"}});
  EXPECT_EQ(body(dup)["statusCode"], "409");
  EXPECT_EQ(call("GET", path, token).body, "one");
  auto anon = call("GET", path);
  EXPECT_EQ(body(anon)["message"], "Bucket not found");
  auto noBucket = call("GET", "/storage/v1/object/nope/" + uid + "/x", token);
  EXPECT_EQ(body(noBucket)["message"], "Bucket not found");
}

TEST_F(Gateway, StorageListsOneLevelWithPagingAndOrder) {
  json s = account();
  std::string token = s["access_token"], uid = s["user"]["id"];
  for (std::string name : {"b", "a", "c", "sub/x", "sub/y"}) {
    auto r = call("POST", "/storage/v1/object/attachments/" + uid + "/" + name, token, name,
                  {{"content-type", "application/octet-stream"}});
    ASSERT_EQ(r.status, 200) << r.body;
  }
  auto names = [&](json request) {
    auto r = call("POST", "/storage/v1/object/list/attachments", token, request.dump());
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::string> out;
    for (const auto& e : body(r)) out.push_back(e["name"]);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names({{"prefix", uid}, {"limit", 1000}, {"offset", 0}}), (V{"a", "b", "c", "sub"}));
  EXPECT_EQ(names({{"prefix", uid + "/"}, {"limit", 2}, {"offset", 1}}), (V{"b", "c"}));
  EXPECT_EQ(names({{"prefix", uid}, {"sortBy", {{"column", "name"}, {"order", "desc"}}}}),
            (V{"sub", "c", "b", "a"}));
  EXPECT_EQ(names({{"prefix", uid + "/sub"}}), (V{"x", "y"}));
  EXPECT_EQ(names({{"prefix", uid}, {"search", "B"}}), (V{"b"}));
  auto folder = call("POST", "/storage/v1/object/list/attachments", token,
                     json{{"prefix", uid}, {"search", "sub"}}.dump());
  EXPECT_TRUE(body(folder)[0]["id"].is_null()) << "a folder has no id";

  // Another account lists nothing of it.
  json other = account();
  auto foreign = call("POST", "/storage/v1/object/list/attachments", other["access_token"],
                      json{{"prefix", uid}}.dump());
  EXPECT_EQ(body(foreign), json::array());

  auto removed = call("DELETE", "/storage/v1/object/attachments", token,
                      json{{"prefixes", {uid + "/a", uid + "/sub/x", uid + "/missing"}}}.dump());
  ASSERT_EQ(removed.status, 200);
  EXPECT_EQ(body(removed).size(), 2u);
  EXPECT_EQ(names({{"prefix", uid}}), (V{"b", "c", "sub"}));
}

TEST_F(Gateway, MailRequestsDoNotTellWhoHasAnAccount) {
  std::string email = newId() + "@example.test";
  auto signup = call("POST", "/auth/v1/signup", "",
                     json{{"email", email}, {"password", "Parole-123"}}.dump());
  ASSERT_EQ(signup.status, 200);
  // A second confirmation mail within a minute is refused, as the hosted service does.
  auto again =
      call("POST", "/auth/v1/resend", "", json{{"email", email}, {"type", "signup"}}.dump());
  EXPECT_EQ(again.status, 429);
  EXPECT_EQ(body(again)["code"], "over_email_send_rate_limit");
  for (const char* path : {"/auth/v1/recover", "/auth/v1/resend"}) {
    auto unknown = call("POST", path, "",
                        json{{"email", newId() + "@example.test"}, {"type", "signup"}}.dump());
    EXPECT_EQ(unknown.status, 200) << path;
    EXPECT_EQ(body(unknown), json::object()) << path;
  }
  auto recover = call("POST", "/auth/v1/recover", "", json{{"email", email}}.dump());
  EXPECT_EQ(recover.status, 200);
  auto verify = call("POST", "/auth/v1/verify", "",
                     json{{"token_hash", "0000"}, {"type", "recovery"}}.dump());
  EXPECT_EQ(verify.status, 403);
  EXPECT_EQ(body(verify)["code"], "otp_expired");
}

}  // namespace
}  // namespace qm::backend::testing
