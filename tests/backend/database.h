#pragma once
// Shared by the backend tests: one throw-away PostgreSQL cluster per test run with the
// migrations applied, and helpers to act as a given user the way the gateway does.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "local_cluster.h"
#include "pg.h"

namespace qm::backend::testing {

// The migrated database's connection string (the cluster starts at first use).
const std::string& conninfo();

// A fresh connection as the administrative role.
std::unique_ptr<PgConnection> connect();

// A new account in auth.users; returns its id.
std::string createUser(PgConnection& db, const std::string& email = "");

// Opens a transaction acting as `uid` (role authenticated), or as anon when uid is empty.
void beginAs(PgConnection& db, const std::string& uid);
void commit(PgConnection& db);
void rollback(PgConnection& db);

// Runs one statement in its own transaction as the given user.
PgResult runAs(PgConnection& db, const std::string& uid, const std::string& sql,
               const PgParams& params = {});

// Calls sync_push as `uid` and returns its answer (the test fails on an error).
nlohmann::json push(PgConnection& db, const std::string& uid, const std::string& table,
                    const std::vector<nlohmann::json>& rows);

std::string newId();

}  // namespace qm::backend::testing
