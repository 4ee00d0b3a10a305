/*
 * Helpers for tests against one shared local PostgreSQL cluster, started on first use with the
 * migrations applied; any failure there aborts the process. connect opens fresh connections to it.
 * beginAs opens a transaction under the anon or authenticated role with request.jwt.claims set for
 * the user. runAs and push wrap one statement in such a transaction, committing on success and
 * resetting on failure.
 */
#include "database.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "migrations.h"

namespace qm::backend::testing {

namespace {

// Destroyed at exit, which stops the cluster and removes its folder.
struct Shared {
  std::unique_ptr<LocalCluster> cluster;
  std::string conninfo;
};

Shared& shared() {
  // A function-local static: the cluster starts on the first call only, and its initialisation is
  // thread-safe.
  static Shared s = [] {
    Shared out;
    auto c = LocalCluster::start();
    if (!c) {
      std::fprintf(stderr, "[test] %s\n", c.message().c_str());
      std::abort();
    }
    out.cluster = std::move(c.value());
    out.conninfo = out.cluster->conninfo();
    auto db = PgConnection::open(out.conninfo);
    if (!db) {
      std::fprintf(stderr, "[test] %s\n", db.message().c_str());
      std::abort();
    }
    if (auto st = applyMigrations(**db); !st) {
      std::fprintf(stderr, "[test] migrations: %s\n", st.message().c_str());
      std::abort();
    }
    return out;
  }();
  return s;
}

}  // namespace

const std::string& conninfo() {
  return shared().conninfo;
}

std::unique_ptr<PgConnection> connect() {
  auto c = PgConnection::open(conninfo());
  EXPECT_TRUE(c.ok()) << c.message();
  // A failed open is recorded as a test failure and gives nullptr, which callers must check.
  return c ? std::move(c.value()) : nullptr;
}

std::string newId() {
  unsigned char b[16];
  RAND_bytes(b, sizeof b);
  // Sets the version nibble to 4 and the variant bits to binary 10, making a random version-4
  // UUID.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 hex layout.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 15];
  }
  return out;
}

std::string createUser(PgConnection& db, const std::string& email) {
  std::string id = newId();
  auto r = db.exec("INSERT INTO auth.users (id, email) VALUES ($1, $2)",
                   {id, email.empty() ? id + "@example.test" : email});
  EXPECT_TRUE(r.ok()) << r.message();
  return id;
}

void beginAs(PgConnection& db, const std::string& uid) {
  ASSERT_TRUE(db.exec("BEGIN").ok());
  nlohmann::json claims = {{"role", uid.empty() ? "anon" : "authenticated"}};
  if (!uid.empty()) claims["sub"] = uid;
  auto r = db.exec(uid.empty() ? "SET LOCAL ROLE anon" : "SET LOCAL ROLE authenticated");
  ASSERT_TRUE(r.ok()) << r.message();
  // The claims carry the role and, for a user, sub set to the id; passing true makes the setting
  // last only until the transaction ends, like SET LOCAL ROLE.
  r = db.exec("SELECT set_config('request.jwt.claims', $1, true)", {claims.dump()});
  ASSERT_TRUE(r.ok()) << r.message();
}

void commit(PgConnection& db) {
  auto r = db.exec("COMMIT");
  ASSERT_TRUE(r.ok()) << r.message();
}

void rollback(PgConnection& db) {
  db.resetTransaction();
}

PgResult runAs(PgConnection& db, const std::string& uid, const std::string& sql,
               const PgParams& params) {
  beginAs(db, uid);
  auto r = db.exec(sql, params);
  if (r.ok()) {
    auto c = db.exec("COMMIT");
    // A failed COMMIT is returned in place of the statement's own result.
    if (!c.ok()) return c;
  } else {
    db.resetTransaction();
  }
  return r;
}

nlohmann::json push(PgConnection& db, const std::string& uid, const std::string& table,
                    const std::vector<nlohmann::json>& rows) {
  auto r = runAs(db, uid, "SELECT public.sync_push($1, $2::jsonb)",
                 {table, nlohmann::json(rows).dump()});
  EXPECT_TRUE(r.ok()) << r.sqlstate() << " " << r.message();
  // Anything but exactly one row gives null JSON; otherwise the single cell is parsed as the
  // function's JSON answer.
  if (!r.ok() || r.rows() != 1) return nullptr;
  return nlohmann::json::parse(r.get(0, 0));
}

}  // namespace qm::backend::testing
