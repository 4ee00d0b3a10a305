#include "core/store_schema.h"

#include <sqlite3.h>

namespace qm {

namespace {

Status sqlFailure(sqlite3* db, const std::string& what) {
  return Status::failure(what + ": " + sqlite3_errmsg(db));
}

}  // namespace

// Steps must be in ascending version order: the target is taken from the last one, and each step
// runs once the stored number is below it.
const std::vector<SchemaStep>& schemaSteps() {
  static const std::vector<SchemaStep> steps = {
      {1,
       {
           "CREATE TABLE IF NOT EXISTS notebooks (id TEXT PRIMARY KEY NOT NULL, data BLOB NOT "
           "NULL)",
           "CREATE TABLE IF NOT EXISTS tags (id TEXT PRIMARY KEY NOT NULL, data BLOB NOT NULL)",
           "CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY NOT NULL, data BLOB NOT NULL)",
           "CREATE TABLE IF NOT EXISTS attachments (id TEXT PRIMARY KEY NOT NULL, data BLOB NOT "
           "NULL)",
           "CREATE TABLE IF NOT EXISTS saved_searches (id TEXT PRIMARY KEY NOT NULL, data BLOB NOT "
           "NULL)",
           "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL)",
           "CREATE TABLE IF NOT EXISTS blobs (id TEXT PRIMARY KEY NOT NULL, data BLOB NOT NULL)",
       }},
  };
  return steps;
}

int currentSchemaVersion() {
  return schemaSteps().back().version;
}

Result<int> schemaVersion(sqlite3* db) {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &stmt, nullptr) != SQLITE_OK)
    return Error{sqlFailure(db, "schema").message()};
  const int rc = sqlite3_step(stmt);
  // A fresh database reports user_version 0, so every step runs.
  const int version = rc == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : 0;
  // The statement is finalized before either return, on success and on failure.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_ROW) return Error{sqlFailure(db, "schema").message()};
  return version;
}

Status migrateSchema(sqlite3* db, const std::vector<SchemaStep>& steps) {
  // An empty step list means a target of 0.
  const int target = steps.empty() ? 0 : steps.back().version;
  auto before = schemaVersion(db);
  if (!before) return Status::failure(before.message());
  auto newer = [target](int found) {
    return Status::failure("schema: the database was made by a newer version of Quillmark (" +
                           std::to_string(found) + "; this version knows up to " +
                           std::to_string(target) + "); it is left as it is");
  };
  // A database already at the target starts no transaction.
  if (*before == target) return {};
  if (*before > target) return newer(*before);
  auto exec = [db](const std::string& sql) {
    return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  };
  // BEGIN IMMEDIATE takes the write lock at once, so no other writer can migrate between the
  // re-read and the commit.
  if (!exec("BEGIN IMMEDIATE")) return sqlFailure(db, "schema");
  // Read again inside the transaction: another connection may have migrated meanwhile.
  auto from = schemaVersion(db);
  if (!from || *from >= target) {
    exec("ROLLBACK");
    if (!from) return Status::failure(from.message());
    // Another connection reaching the target first counts as success.
    return *from == target ? Status{} : newer(*from);
  }
  for (const SchemaStep& step : steps) {
    if (step.version <= *from) continue;
    for (const std::string& sql : step.statements) {
      // The first failing statement rolls back everything, leaving the stored number untouched.
      if (!exec(sql)) {
        Status failed = sqlFailure(db, "schema step " + std::to_string(step.version));
        exec("ROLLBACK");
        return failed;
      }
    }
  }
  // The number is a literal of our own, never text from outside.
  if (!exec("PRAGMA user_version = " + std::to_string(target))) {
    Status failed = sqlFailure(db, "schema");
    exec("ROLLBACK");
    return failed;
  }
  if (!exec("COMMIT")) {
    Status failed = sqlFailure(db, "schema");
    exec("ROLLBACK");
    return failed;
  }
  return {};
}

}  // namespace qm
