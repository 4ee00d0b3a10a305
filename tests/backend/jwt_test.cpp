// Tokens as the gateway checks them, and the small parsers of the HTTP layer.
#include "jwt.h"

#include <gtest/gtest.h>

#include "crypto_util.h"
#include "http_message.h"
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

}  // namespace
}  // namespace qm::backend
