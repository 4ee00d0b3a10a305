// The stored session's form and the code-exchange proof.
#include "sync/auth_session.h"

#include <gtest/gtest.h>

#include "sync/pkce.h"

namespace qm::sync {
namespace {

// Only a text that parses to an object with an access token, a refresh token and a user with an id
// yields a session. The object may be stored directly or wrapped in a JSON string that holds it.
TEST(StoredSession, CompleteOnlyWithBothTokensAndAUser) {
  struct Case {
    const char* what;
    std::string text;
    bool complete;
  } cases[] = {
      {"complete",
       R"({"access_token":"a","refresh_token":"r","expires_at":5,"user":{"id":"u","email":"e@x"}})",
       true},
      {"written as a JSON string",
       R"("{\"access_token\":\"a\",\"refresh_token\":\"r\",\"user\":{\"id\":\"u\"}}")", true},
      {"no refresh token", R"({"access_token":"a","user":{"id":"u"}})", false},
      {"no user", R"({"access_token":"a","refresh_token":"r"})", false},
      {"user without id", R"({"access_token":"a","refresh_token":"r","user":{}})", false},
      {"not JSON", "{access_token", false},
      {"a number", "42", false},
  };
  // Every complete row carries access token "a" and user id "u", so the field checks below can be
  // shared by all rows of the table.
  for (const auto& c : cases) {
    auto s = AuthSession::fromStored(c.text);
    EXPECT_EQ(s.has_value(), c.complete) << c.what;
    if (s) {
      EXPECT_EQ(s->accessToken, "a");
      EXPECT_EQ(s->user.id, "u");
    }
  }
}

// The second argument is the time of the answer. A session built from an answer that has only a
// lifetime gets its expiry from that time.
TEST(StoredSession, AnswerWithoutExpiryTimeGetsOneFromItsLifetime) {
  auto s = AuthSession::fromAnswer(
      nlohmann::json::parse(
          R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":"u"},"weak_password":null})"),
      1000);
  ASSERT_TRUE(s.has_value());
  // With a time of 1000 and expires_in 3600, expiresAt is 1000 + 3600 = 4600, so the time is
  // counted in the same unit as expires_in.
  EXPECT_EQ(s->expiresAt, 4600);
  // A round trip through stored() must keep the derived expiry, so reading it back does not need
  // the answer time again.
  auto back = AuthSession::fromStored(s->stored());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->expiresAt, 4600);
  EXPECT_TRUE(back->raw.contains("weak_password"));  // extra keys are kept
  // A sign-up answer that is only the user is no session.
  EXPECT_FALSE(AuthSession::fromAnswer(nlohmann::json::parse(R"({"id":"u","email":"e"})"), 0));
}

// The bare "auth_api" code counts, and so does one followed by a colon and a service code. A
// longer word with the same start, such as "auth_apix", does not, and neither does an empty code.
TEST(AuthErrors, ApiErrorsCarryTheServiceCode) {
  EXPECT_TRUE(isAuthApiError("auth_api"));
  EXPECT_TRUE(isAuthApiError("auth_api:invalid_credentials"));
  EXPECT_EQ(authServiceCode("auth_api:invalid_credentials"), "invalid_credentials");
  for (const char* other : {"network", "auth_retryable", "auth_apix", "", "42501"})
    EXPECT_FALSE(isAuthApiError(other)) << other;
}

TEST(Pkce, VerifierAndChallengeHaveTheServiceForms) {
  // RFC 7636, appendix B.
  EXPECT_EQ(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A verifier is 112 lowercase hex characters, and two calls give different verifiers. The
  // challenge of any verifier is 43 characters long.
  std::string a = makeCodeVerifier(), b = makeCodeVerifier();
  EXPECT_EQ(a.size(), 112u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(codeChallenge(a).size(), 43u);
}

}  // namespace
}  // namespace qm::sync
