#pragma once
// A signed-in session as the Auth service answers it and as it is kept in the device's
// storage: the whole answer (with user, and any extra keys) as JSON text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qm::sync {

struct AuthUser {
  std::string id;
  std::string email;
};

struct AuthSession {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresAt = 0;  // Unix seconds
  AuthUser user;
  nlohmann::json raw;  // the stored form

  // A session answer of the Auth service (access and refresh token, expires_in or expires_at,
  // and a user with an id); expires_at is filled in from nowSeconds when only expires_in came.
  static std::optional<AuthSession> fromAnswer(const nlohmann::json& answer,
                                               std::int64_t nowSeconds);
  // A stored value: JSON text (a JSON string holding JSON text is read through). Complete only
  // with an access token, a refresh token and a user.
  static std::optional<AuthSession> fromStored(std::string_view text);
  std::string stored() const { return raw.dump(); }
};

// Where the Auth service's errors come from: its own refusal (an API error), a fault it
// reported (5xx, worth retrying), or no answer at all (code "network" of http_client.h).
inline constexpr std::string_view kAuthApiError = "auth_api";
inline constexpr std::string_view kAuthRetryable = "auth_retryable";

// Error codes of Auth API errors are "auth_api" or "auth_api:<the service's code>".
bool isAuthApiError(std::string_view code);
// The service's own code of an Auth API error ("invalid_credentials"), or empty.
std::string_view authServiceCode(std::string_view code);

}  // namespace qm::sync
