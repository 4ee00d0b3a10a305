/*
 * Applies schema changes under a database-wide advisory lock. The local platform script runs
 * first, then each unrecorded migration together with its record in one transaction, then the
 * change-feed script. The first failure returns with the step's name, and the lock is released on
 * every return path.
 */
#include "migrations.h"

#include <cstdio>

#include "embedded_sql.h"
#include "pg.h"

namespace qm::backend {

namespace {
// Runs fn between BEGIN and COMMIT; rolls back on failure.
template <class Fn>
Status inTransaction(PgConnection& db, Fn fn) {
  if (auto s = db.script("BEGIN"); !s) return s;
  Status s = fn();
  if (s) s = db.script("COMMIT");
  // Covers a failed fn and a failed COMMIT alike, leaving the connection idle for later use.
  if (!s) db.resetTransaction();
  return s;
}
}  // namespace

Status applyMigrations(PgConnection& db) {
  // Two servers starting on one database must not both apply the same migration.
  if (auto s = db.script("SELECT pg_advisory_lock(hashtext('quillmark_local.migrations'))"); !s)
    return s;
  // The lock is held by the session, not a transaction, so it spans the transactions below until
  // this destructor runs.
  struct Unlock {
    PgConnection& db;
    ~Unlock() {
      (void)db.script("SELECT pg_advisory_unlock(hashtext('quillmark_local.migrations'))");
    }
  } unlock{db};

  if (auto s = inTransaction(db, [&] { return db.script(localPlatformSql()); }); !s)
    return Status::failure("local platform: " + s.message());
  for (const auto& file : migrationFiles()) {
    auto seen = db.exec("SELECT 1 FROM quillmark_local.migrations WHERE name = $1", {file.name});
    if (!seen.ok()) return Status::failure("migrations table: " + seen.message());
    if (seen.rows() > 0) continue;
    std::fprintf(stderr, "[backend] applying %s\n", file.name.c_str());
    auto s = inTransaction(db, [&]() -> Status {
      if (auto r = db.script(file.text); !r) return r;
      // Recorded in the same transaction as the script, so a failed migration leaves no record and
      // is retried on the next start.
      auto rec = db.exec("INSERT INTO quillmark_local.migrations (name) VALUES ($1)", {file.name});
      if (!rec.ok()) return Status::failure(rec.message());
      return {};
    });
    if (!s) return Status::failure(file.name + ": " + s.message());
  }
  if (auto s = inTransaction(db, [&] { return db.script(localChangesSql()); }); !s)
    return Status::failure("local change feed: " + s.message());
  return {};
}

}  // namespace qm::backend
