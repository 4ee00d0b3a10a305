#pragma once
// The PostgREST subset under /rest/v1: table reads with filters, ordering and limits; inserts,
// updates and deletes; remote functions under rpc/. Every statement runs as the caller (see
// caller.h), so row-level security and grants decide; answers and errors take PostgREST's form.
#include "backend_config.h"
#include "http_message.h"
#include "jwt.h"
#include "pg.h"

namespace qm::backend {

class RestService {
 public:
  RestService(PgPool& pool, const Jwt& jwt) : pool_(pool), jwt_(jwt) {}
  // `rest` is the path after /rest/v1/.
  HttpResponse handle(const HttpRequest& req, const std::string& rest);

 private:
  PgPool& pool_;
  const Jwt& jwt_;
};

// PostgREST's error body and HTTP status for a database error; `anon` picks 401 over 403.
HttpResponse postgrestError(const PgResult& err, bool anon);
HttpResponse postgrestError(int status, const std::string& code, const std::string& message,
                            const std::optional<std::string>& details = std::nullopt,
                            const std::optional<std::string>& hint = std::nullopt);

}  // namespace qm::backend
