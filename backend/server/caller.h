#pragma once
// Who is asking: the role and claims of the request's bearer token, and a database transaction
// acting as that caller the way PostgREST and Storage do (SET LOCAL ROLE plus the claims as
// transaction settings), so that row-level security decides.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "http_message.h"
#include "jwt.h"
#include "pg.h"

namespace qm::backend {

struct Caller {
  std::string role;  // anon, authenticated or service_role
  nlohmann::json claims;
  std::string token;
  std::string userId() const { return claims.value("sub", ""); }
};

struct CallerOrError {
  std::optional<Caller> caller;
  JwtCheck failure;  // when no caller
};

// No bearer: anon. A token that does not verify, or names another role: a failure.
CallerOrError callerOf(const HttpRequest& req, const Jwt& jwt);

// BEGIN, SET LOCAL ROLE, request.* settings. The caller must finish with commit() or let the
// connection's lease roll back.
PgResult beginAs(PgConnection& db, const Caller& caller, const HttpRequest& req, bool readOnly);
PgResult commit(PgConnection& db);

}  // namespace qm::backend
