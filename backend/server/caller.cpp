/*
 * Works out who is making a request and opens a database transaction that acts as them. callerOf
 * turns the Authorization header into a Caller: anon when there is no bearer token, otherwise the
 * role and claims of a verified token, restricted to three known roles. beginAs needs that Caller.
 * It starts a transaction, switches to the caller's role and publishes the claims and request
 * details as transaction-local settings. commit ends the transaction.
 */
#include "caller.h"

#include <algorithm>

namespace qm::backend {

CallerOrError callerOf(const HttpRequest& req, const Jwt& jwt) {
  CallerOrError out;
  auto auth = req.header("authorization");
  std::string token;
  if (auth) {
    std::string lower = *auth;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    // The prefix is matched on a lower-cased copy, but the token is cut from the original so its
    // case is kept. "Bearer " with nothing after it leaves the token empty, and the request counts
    // as anonymous.
    if (lower.rfind("bearer ", 0) == 0) token = auth->substr(7);
  }
  if (token.empty()) {
    out.caller = Caller{"anon", {{"role", "anon"}}, ""};
    return out;
  }
  JwtCheck check = jwt.verify(token, unixNow());
  if (check.outcome != JwtCheck::Valid) {
    out.failure = check;
    return out;
  }
  // A token without a role claim yields "", which fails the check below with the message role ""
  // does not exist.
  std::string role = check.claims.value("role", "");
  if (role != "anon" && role != "authenticated" && role != "service_role") {
    out.failure.outcome = JwtCheck::Malformed;
    out.failure.message = "role \"" + role + "\" does not exist";
    return out;
  }
  out.caller = Caller{role, check.claims, token};
  return out;
}

PgResult beginAs(PgConnection& db, const Caller& caller, const HttpRequest& req, bool readOnly) {
  auto r = db.exec(readOnly ? "BEGIN ISOLATION LEVEL READ COMMITTED READ ONLY"
                            : "BEGIN ISOLATION LEVEL READ COMMITTED");
  if (!r.ok()) return r;
  // The role comes from the fixed list checked in callerOf, never from raw input.
  const char* role = caller.role == "authenticated"  ? "authenticated"
                     : caller.role == "service_role" ? "service_role"
                                                     : "anon";
  r = db.exec(std::string("SET LOCAL ROLE ") + role);
  if (!r.ok()) return r;
  nlohmann::json claims = caller.claims;
  // The claims then always carry the role the transaction runs as, including the anon caller's
  // default claims.
  claims["role"] = role;
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [k, v] : req.headers)
    if (k != "authorization" && k != "cookie" && k != "apikey") headers[k] = v;
  // The third argument true makes each setting local to the transaction, so it disappears at
  // commit or rollback just like SET LOCAL ROLE.
  return db.exec(
      "SELECT set_config('search_path', 'public, extensions', true), "
      "set_config('request.jwt.claims', $1, true), "
      "set_config('request.jwt.claim.sub', $2, true), "
      "set_config('request.jwt.claim.role', $3, true), "
      "set_config('request.method', $4, true), "
      "set_config('request.path', $5, true), "
      "set_config('request.headers', $6, true)",
      {claims.dump(), caller.userId(), std::string(role), req.method, req.path, headers.dump()});
}

PgResult commit(PgConnection& db) {
  return db.exec("COMMIT");
}

}  // namespace qm::backend
