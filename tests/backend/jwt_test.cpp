// Tokens as the gateway checks them, and the small parsers of the HTTP layer.
#include "jwt.h"

#include <gtest/gtest.h>

#include "crypto_util.h"
#include "http_message.h"
#include "redirect_rule.h"
#include "storage_service.h"

namespace qm::backend {
namespace {

using nlohmann::json;

TEST(Jwt, VerifiesSignatureAndExpiryWithThirtySecondsLeeway) {
  Jwt jwt("secret-one-secret-one-secret-one");
  const long long now = 1800000000;
  std::string good = jwt.sign({{"sub", "u"}, {"role", "authenticated"}, {"exp", now}});
  auto ok = jwt.verify(good, now + 29);
  ASSERT_EQ(ok.outcome, JwtCheck::Valid);
  EXPECT_EQ(ok.claims["sub"], "u");
  EXPECT_EQ(jwt.verify(good, now + 31).outcome, JwtCheck::Expired);
  EXPECT_EQ(jwt.verify(good, now + 31).message, "JWT expired");

  std::string forged = Jwt("secret-two-secret-two-secret-two").sign({{"role", "service_role"}});
  EXPECT_EQ(jwt.verify(forged, now).outcome, JwtCheck::BadSignature);

  // A token whose claims were edited after signing.
  auto dot1 = good.find('.'), dot2 = good.rfind('.');
  std::string edited =
      good.substr(0, dot1 + 1) +
      base64UrlEncode(json{{"sub", "u"}, {"role", "service_role"}, {"exp", now}}.dump()) +
      good.substr(dot2);
  EXPECT_EQ(jwt.verify(edited, now).outcome, JwtCheck::BadSignature);

  // "none" and other algorithms are refused whatever the signature.
  std::string none = base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                     base64UrlEncode(R"({"role":"service_role"})") + ".";
  EXPECT_NE(jwt.verify(none, now).outcome, JwtCheck::Valid);
  EXPECT_EQ(jwt.verify("abc", now).message, "Expected 3 parts in JWT; got 1");
}

TEST(Jwt, RefusesClaimsAndHeadersOfTheWrongTypeOrDepth) {
  const std::string secret = "secret-one-secret-one-secret-one";
  Jwt jwt(secret);
  const long long now = 1800000000;
  // Signed properly, so only the types decide.
  auto signRaw = [&](const std::string& header, const std::string& claims) {
    std::string input = base64UrlEncode(header) + "." + base64UrlEncode(claims);
    return input + "." + base64UrlEncode(hmacSha256(secret, input));
  };
  const std::string goodHeader = R"({"alg":"HS256","typ":"JWT"})";
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  struct Case {
    const char* what;
    std::string header, claims;
  } cases[] = {
      {"alg a number", R"({"alg":256,"typ":"JWT"})", R"({"role":"anon"})"},
      {"alg an array", R"({"alg":["HS256"]})", R"({"role":"anon"})"},
      {"header nested deep", R"({"alg":"HS256","x":)" + deep + "}", R"({"role":"anon"})"},
      {"header not an object", R"("HS256")", R"({"role":"anon"})"},
      {"role a number", goodHeader, R"({"role":1,"sub":"u"})"},
      {"sub a number", goodHeader, R"({"role":"authenticated","sub":42})"},
      {"session_id an object", goodHeader, R"({"role":"authenticated","session_id":{}})"},
      {"exp a string", goodHeader, R"({"role":"anon","exp":"tomorrow"})"},
      {"claims nested deep", goodHeader, R"({"role":"anon","x":)" + deep + "}"},
  };
  for (const auto& k : cases) {
    JwtCheck check;
    ASSERT_NO_THROW(check = jwt.verify(signRaw(k.header, k.claims), now)) << k.what;
    EXPECT_NE(check.outcome, JwtCheck::Valid) << k.what;
    EXPECT_FALSE(check.message.empty()) << k.what;
  }
  EXPECT_EQ(
      jwt.verify(signRaw(goodHeader, R"({"role":"anon","sub":"u","exp":1900000000})"), now).outcome,
      JwtCheck::Valid);
}

TEST(RedirectRule, ComparesParsedOriginsAndPathSegments) {
  const std::vector<std::string> allowed = {"https://notes.example.com/app",
                                            "http://127.0.0.1:54321", "https://other.example/"};
  struct Case {
    const char* url;
    bool ok;
  } cases[] = {
      {"https://notes.example.com/app", true},
      {"https://notes.example.com/app/", true},
      {"https://notes.example.com/app/reset?x=1#y", true},
      {"https://NOTES.example.com:443/app/x", true},
      {"https://notes.example.com/apps", false},
      {"https://notes.example.com/", false},
      {"https://notes.example.com/app/../admin", false},
      {"https://notes.example.com/app/%2e%2e/admin", false},
      {"http://notes.example.com/app", false},
      {"https://notes.example.com:8443/app", false},
      {"https://notes.example.com.evil.example/app", false},
      {"https://notes.example.com@evil.example/app", false},
      {"https://user:pw@notes.example.com/app", false},
      {"http://127.0.0.1:54321@evil.example/", false},
      {"https://notes.example.com\\@evil.example/app", false},
      {"https://notes.example.com/app\nLocation: x", false},
      {"javascript:alert(1)//notes.example.com/app", false},
      {"//notes.example.com/app", false},
      {"https://other.example/anything", true},
      {"http://127.0.0.1:5173/whatever", true},
      {"http://localhost:3000/", true},
      {"http://[::1]:8080/x", true},
      {"http://127.0.0.1.evil.example/", false},
      {"", false},
  };
  for (const auto& k : cases) EXPECT_EQ(redirectAllowed(k.url, allowed), k.ok) << k.url;
}

TEST(Base64Url, RoundTripsEveryLength) {
  std::string bytes;
  for (int n = 0; n < 40; ++n) {
    auto back = base64UrlDecode(base64UrlEncode(bytes));
    ASSERT_TRUE(back.has_value()) << n;
    EXPECT_EQ(*back, bytes) << n;
    bytes += static_cast<char>(n * 37 + 200);
  }
  EXPECT_FALSE(base64UrlDecode("a+b/").has_value()) << "standard alphabet is not url-safe";
}

TEST(HttpTarget, DecodesPathAndQueryAsPostgrestClientsEncodeThem) {
  std::string path;
  std::vector<std::pair<std::string, std::string>> q;
  parseTarget("/rest/v1/notes?select=*&id=in.%28a%2Cb%29&title=eq.a+b%20c&order=server_seq.asc",
              path, q);
  EXPECT_EQ(path, "/rest/v1/notes");
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[1], (std::pair<std::string, std::string>{"id", "in.(a,b)"}));
  EXPECT_EQ(q[2].second, "eq.a b c");
  EXPECT_EQ(percentDecode("%zz%4", false), "%zz%4") << "broken escapes stay as they are";
}

TEST(Multipart, TakesTheFilePartAndTheCacheControlField) {
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"cacheControl\"\r\n\r\n3600\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"\"; filename=\"blob\"\r\n"
      "Content-Type: image/png\r\n\r\n\x89PNG\r\n--not-the-end\r\n"
      "--XyZ--\r\n";
  FormFile f;
  ASSERT_TRUE(parseMultipart("multipart/form-data; boundary=XyZ", body, f));
  EXPECT_EQ(f.bytes, "\x89PNG\r\n--not-the-end");
  EXPECT_EQ(f.contentType, "image/png");
  EXPECT_EQ(f.cacheControl, "3600");
  EXPECT_FALSE(parseMultipart("multipart/form-data", body, f)) << "no boundary";
  EXPECT_FALSE(parseMultipart("multipart/form-data; boundary=Other", body, f));
}

TEST(MediaType, OnlyCleanTypesAreStoredAndOnlyPassiveOnesShownInline) {
  struct Case {
    const char* type;
    bool valid, passive;
  } cases[] = {
      {"image/png", true, true},
      {"text/plain;charset=UTF-8", true, true},
      {"application/octet-stream", true, true},
      {"video/mp4", true, true},
      {"text/html", true, false},
      {"image/svg+xml", true, false},
      {"application/xhtml+xml", true, false},
      {"text/html; charset=\"utf-8\"", true, false},
      {"text/html\nX-Injected: yes", false, false},
      {"text/html\r\nX-Injected: yes", false, false},
      {"text/plain\x7f", false, true},
      {"image", false, false},
      {"", false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(validMediaType(k.type), k.valid) << k.type;
    if (k.valid) {
      EXPECT_EQ(passiveMediaType(k.type), k.passive) << k.type;
    }
  }
  EXPECT_FALSE(validMediaType("image/" + std::string(300, 'x')));
}

}  // namespace
}  // namespace qm::backend
