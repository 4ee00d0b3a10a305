#pragma once
// HS256 JSON Web Tokens as Supabase issues and checks them.
#include <nlohmann/json.hpp>
#include <string>

namespace qm::backend {

struct JwtCheck {
  enum Outcome { Valid, Malformed, BadSignature, Expired } outcome = Malformed;
  nlohmann::json claims;  // set when Valid
  std::string message;    // why not, in PostgREST's words
};

class Jwt {
 public:
  explicit Jwt(std::string secret) : secret_(std::move(secret)) {}
  std::string sign(const nlohmann::json& claims) const;
  // Checks signature, algorithm and exp/nbf with 30 s of leeway against `now` (Unix seconds).
  JwtCheck verify(const std::string& token, long long now) const;

 private:
  std::string secret_;
};

long long unixNow();

}  // namespace qm::backend
