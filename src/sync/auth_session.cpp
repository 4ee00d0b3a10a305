/*
 * Reads an AuthSession either from a fresh Auth answer or from its stored JSON text. The whole
 * JSON is kept in raw, so stored() writes it back with any extra keys. Both readers need an access
 * token, a refresh token and a user with a non-empty id; otherwise they give no session. The two
 * error helpers split Auth error codes into the prefix and the service's own code.
 */
#include "sync/auth_session.h"

namespace qm::sync {

namespace {

std::string text(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  // Missing or non-string values read as empty text, which the callers treat as absent.
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<AuthUser> userOf(const nlohmann::json& j) {
  auto it = j.find("user");
  if (it == j.end() || !it->is_object()) return std::nullopt;
  AuthUser u{text(*it, "id"), text(*it, "email")};
  if (u.id.empty()) return std::nullopt;
  return u;
}

}  // namespace

std::optional<AuthSession> AuthSession::fromAnswer(const nlohmann::json& answer,
                                                   std::int64_t nowSeconds) {
  if (!answer.is_object()) return std::nullopt;
  AuthSession s;
  s.accessToken = text(answer, "access_token");
  s.refreshToken = text(answer, "refresh_token");
  auto user = userOf(answer);
  if (s.accessToken.empty() || s.refreshToken.empty() || !user) return std::nullopt;
  s.user = *user;
  s.raw = answer;
  auto at = answer.find("expires_at");
  auto in = answer.find("expires_in");
  // expires_at wins over expires_in. Only a value derived from expires_in is written into raw, so
  // a session read from an answer always stores expires_at.
  if (at != answer.end() && at->is_number()) {
    s.expiresAt = at->get<std::int64_t>();
  } else if (in != answer.end() && in->is_number() && in->get<double>() > 0) {
    s.expiresAt = nowSeconds + in->get<std::int64_t>();
    s.raw["expires_at"] = s.expiresAt;
  } else {
    return std::nullopt;
  }
  return s;
}

std::optional<AuthSession> AuthSession::fromStored(std::string_view stored) {
  nlohmann::json j = nlohmann::json::parse(stored, nullptr, false);
  // Stored text may be JSON text wrapped in a JSON string; one level of wrapping is unwrapped.
  if (j.is_string()) j = nlohmann::json::parse(j.get<std::string>(), nullptr, false);
  if (!j.is_object()) return std::nullopt;
  AuthSession s;
  s.accessToken = text(j, "access_token");
  s.refreshToken = text(j, "refresh_token");
  auto user = userOf(j);
  if (s.accessToken.empty() || s.refreshToken.empty() || !user) return std::nullopt;
  s.user = *user;
  auto at = j.find("expires_at");
  // A stored session without expires_at gets 0, which reads as already expired, so the client's
  // first getSession refreshes it.
  s.expiresAt = at != j.end() && at->is_number() ? at->get<std::int64_t>() : 0;
  s.raw = std::move(j);
  return s;
}

bool isAuthApiError(std::string_view code) {
  // "auth_api" and "auth_api:x" match, but "auth_apis" does not: the character after the prefix
  // must be ':'.
  return code == kAuthApiError || (code.size() > kAuthApiError.size() &&
                                   code.substr(0, kAuthApiError.size()) == kAuthApiError &&
                                   code[kAuthApiError.size()] == ':');
}

std::string_view authServiceCode(std::string_view code) {
  // Plain "auth_api" has no service code; "auth_api:bad_jwt" gives "bad_jwt".
  if (!isAuthApiError(code) || code.size() == kAuthApiError.size()) return {};
  return code.substr(kAuthApiError.size() + 1);
}

}  // namespace qm::sync
