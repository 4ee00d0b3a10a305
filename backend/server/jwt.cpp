/*
 * Makes and checks HS256 tokens. sign joins the base64url header and claims with a dot and appends
 * the base64url HMAC-SHA256 of that text. verify undoes this in order: three parts, decoding,
 * algorithm, constant-time signature check, claim types, then the exp/nbf window. The outcome
 * stays Malformed unless the signature or the time window fails.
 */
#include "jwt.h"

#include <chrono>

#include "core/json_read.h"
#include "crypto_util.h"

namespace qm::backend {

using qm::readJson;

long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string Jwt::sign(const nlohmann::json& claims) const {
  // A token from sign always carries the one algorithm that verify accepts.
  std::string head = base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})");
  std::string body = base64UrlEncode(claims.dump());
  std::string input = head + "." + body;
  return input + "." + base64UrlEncode(hmacSha256(secret_, input));
}

JwtCheck Jwt::verify(const std::string& token, long long now) const {
  JwtCheck out;
  // a and b are the first two dots; a third dot also refuses the token. For example, "x.y" has no
  // b, and "a.b.c.d" has a third dot.
  size_t a = token.find('.');
  size_t b = a == std::string::npos ? a : token.find('.', a + 1);
  if (a == std::string::npos || b == std::string::npos ||
      token.find('.', b + 1) != std::string::npos) {
    // The count is dots plus one, so "a.b.c.d" reports 4 parts.
    int parts = 1;
    for (char c : token) parts += c == '.';
    out.message = "Expected 3 parts in JWT; got " + std::to_string(parts);
    return out;
  }
  auto header = base64UrlDecode(std::string_view(token).substr(0, a));
  auto payload = base64UrlDecode(std::string_view(token).substr(a + 1, b - a - 1));
  auto signature = base64UrlDecode(std::string_view(token).substr(b + 1));
  if (!header || !payload || !signature) {
    out.message = "JWT cryptographic operation failed";
    return out;
  }
  // Nesting is bounded before anything is built; any type of "alg" but the one string is refused.
  auto h = readJson(*header);
  if (!h || !h->is_object() || !h->contains("alg") || (*h)["alg"] != "HS256") {
    out.message = "Wrong or unsupported encoding algorithm";
    return out;
  }
  // The HMAC is taken over the token's own first two parts, as sent, so a re-encoded header or
  // payload would not match.
  std::string expected = hmacSha256(secret_, std::string_view(token).substr(0, b));
  if (!constantTimeEqual(expected, *signature)) {
    out.outcome = JwtCheck::BadSignature;
    out.message = "JWSError JWSInvalidSignature";
    return out;
  }
  // The payload is parsed only after the signature has matched.
  auto parsed = readJson(*payload);
  if (!parsed || !parsed->is_object()) {
    out.message = "JWT claims are not an object";
    return out;
  }
  nlohmann::json claims = std::move(*parsed);
  // Claims that are read as text or as times must have those types; a signed token from a
  // careless issuer is refused rather than misread.
  for (const char* key : {"sub", "role", "session_id", "email", "iss"}) {
    if (claims.contains(key) && !claims[key].is_string()) {
      out.message = std::string("JWT claim \"") + key + "\" is not a string";
      return out;
    }
  }
  for (const char* key : {"exp", "nbf", "iat"}) {
    if (claims.contains(key) && !claims[key].is_number()) {
      out.message = std::string("JWT claim \"") + key + "\" is not a number";
      return out;
    }
  }
  constexpr long long leeway = 30;
  if (claims.contains("exp")) {
    // The value is read as a double because is_number also admits fractions. With exp 1000, now
    // 1030 passes (1030 < 1030 is false), and now 1031 is refused.
    if (claims["exp"].get<double>() + leeway < static_cast<double>(now)) {
      out.outcome = JwtCheck::Expired;
      out.message = "JWT expired";
      return out;
    }
  }
  // A token that is not yet valid gets the same Expired outcome. With nbf 1000, now 969 is refused
  // and now 970 passes. iat is only type-checked.
  if (claims.contains("nbf") && claims["nbf"].is_number() &&
      claims["nbf"].get<double>() - leeway > static_cast<double>(now)) {
    out.outcome = JwtCheck::Expired;
    out.message = "JWT not yet valid";
    return out;
  }
  out.outcome = JwtCheck::Valid;
  out.claims = std::move(claims);
  return out;
}

}  // namespace qm::backend
