/*
 * Wraps libpq. PgResult copies a result's names, types, cells and row count, then frees it.
 * PgConnection runs parameterised queries or whole scripts. PgPool keeps a fixed set of
 * connections; acquire blocks until one is free, and a Lease rolls back any open transaction
 * before returning its connection.
 */
#include "pg.h"

#include <libpq-fe.h>

#include <cstdio>

namespace qm::backend {

namespace {
std::optional<std::string> field(const PGresult* r, int code) {
  const char* v = PQresultErrorField(r, code);
  if (!v) return std::nullopt;
  return std::string(v);
}

void quietNotices(void*, const PGresult*) {}
}  // namespace

PgResult::PgResult(pg_result* res) {
  // A null result becomes a failure with a fixed code and message.
  if (!res) {
    sqlstate_ = "08006";
    message_ = "no result from the database";
    return;
  }
  auto status = PQresultStatus(res);
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
    ok_ = true;
    int nf = PQnfields(res);
    for (int c = 0; c < nf; ++c) {
      names_.emplace_back(PQfname(res, c));
      types_.push_back(PQftype(res, c));
    }
    int nr = PQntuples(res);
    values_.resize(nr);
    for (int r = 0; r < nr; ++r) {
      values_[r].reserve(nf);
      for (int c = 0; c < nf; ++c) {
        // SQL NULL is kept as nullopt, apart from the empty string, though get() returns empty for
        // both.
        if (PQgetisnull(res, r, c)) {
          values_[r].emplace_back(std::nullopt);
        } else {
          // The length is passed so that embedded zero bytes are kept.
          values_[r].emplace_back(std::string(PQgetvalue(res, r, c), PQgetlength(res, r, c)));
        }
      }
    }
    const char* tuples = PQcmdTuples(res);
    // Commands that report no row count give an empty string, read as 0.
    affected_ = (tuples && *tuples) ? std::stoll(tuples) : 0;
  } else {
    // Fallbacks are used when the server sent no such field.
    sqlstate_ = field(res, PG_DIAG_SQLSTATE).value_or("XX000");
    message_ = field(res, PG_DIAG_MESSAGE_PRIMARY).value_or(PQresultErrorMessage(res));
    detail_ = field(res, PG_DIAG_MESSAGE_DETAIL);
    hint_ = field(res, PG_DIAG_MESSAGE_HINT);
  }
  // Everything needed has been copied, so no PgResult holds libpq memory.
  PQclear(res);
}

const std::string& PgResult::get(int r, int c) const {
  static const std::string empty;
  const auto& v = values_[r][c];
  return v ? *v : empty;
}

PgResult PgResult::failure(std::string sqlstate, std::string message) {
  PgResult r;
  r.sqlstate_ = std::move(sqlstate);
  r.message_ = std::move(message);
  return r;
}

Result<std::unique_ptr<PgConnection>> PgConnection::open(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (!c || PQstatus(c) != CONNECTION_OK) {
    std::string msg = c ? PQerrorMessage(c) : "out of memory";
    if (c) PQfinish(c);
    return Error{"cannot connect to PostgreSQL: " + msg};
  }
  // Server notices are dropped instead of being printed by libpq's default receiver.
  PQsetNoticeReceiver(c, quietNotices, nullptr);
  return std::unique_ptr<PgConnection>(new PgConnection(c));
}

PgConnection::~PgConnection() {
  PQfinish(conn_);
}

PgResult PgConnection::exec(const std::string& sql, const PgParams& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  // A nullopt parameter is sent as SQL NULL. All parameters and results use text format.
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return PgResult(PQexecParams(conn_, sql.c_str(), static_cast<int>(params.size()), nullptr,
                               values.data(), nullptr, nullptr, 0));
}

Status PgConnection::script(const std::string& sql) {
  PGresult* r = PQexec(conn_, sql.c_str());
  // PQexec returns the last statement's result; an error stops the script there.
  PgResult res(r);
  if (!res.ok()) return Status::failure(res.sqlstate() + ": " + res.message());
  return {};
}

bool PgConnection::healthy() const {
  return PQstatus(conn_) == CONNECTION_OK;
}

void PgConnection::resetTransaction() {
  // Rolls back only inside a transaction or a failed one. The result is discarded.
  if (PQtransactionStatus(conn_) != PQTRANS_IDLE) PQclear(PQexec(conn_, "ROLLBACK"));
}

PgPool::PgPool(std::string conninfo, int size) : conninfo_(std::move(conninfo)), size_(size) {}

// Opens every connection up front. The first failure returns, and connections opened before it
// stay in free_.
Status PgPool::start() {
  for (int i = 0; i < size_; ++i) {
    auto c = PgConnection::open(conninfo_);
    if (!c) return c.status();
    free_.push_back(std::move(c.value()));
  }
  return {};
}

Result<PgPool::Lease> PgPool::acquire() {
  std::unique_ptr<PgConnection> c;
  {
    std::unique_lock lock(mu_);
    // Waits with no timeout until give() returns a connection.
    cv_.wait(lock, [&] { return !free_.empty(); });
    c = std::move(free_.back());
    free_.pop_back();
  }
  // A broken connection is replaced before it is leased.
  if (!c->healthy()) {
    auto fresh = PgConnection::open(conninfo_);
    if (!fresh) {
      give(std::move(c));  // keep the slot; the next caller tries to reconnect again
      return Error{fresh.message()};
    }
    c = std::move(fresh.value());
  }
  return Lease(this, std::move(c));
}

void PgPool::give(std::unique_ptr<PgConnection> c) {
  {
    std::lock_guard lock(mu_);
    free_.push_back(std::move(c));
  }
  // Notifies after unlocking, so the woken waiter can take the mutex at once.
  cv_.notify_one();
}

PgPool::Lease::~Lease() {
  if (conn_) {
    // The next lease then starts outside any transaction this one left open.
    conn_->resetTransaction();
    pool_->give(std::move(conn_));
  }
}

}  // namespace qm::backend
