#pragma once
// The SQL that quillmark-backend applies, compiled into the program: the Supabase migrations of
// backend/sql/ and the local stand-ins for what a hosted project provides around them.
#include <string>
#include <vector>

namespace qm::backend {

struct SqlFile {
  std::string name;
  std::string text;
};

// backend/sql/*.sql in name order.
const std::vector<SqlFile>& migrationFiles();
// Roles, auth and storage schemas, realtime publication: applied before the migrations.
const char* localPlatformSql();
// Change notifications for the local Realtime service: applied after the migrations.
const char* localChangesSql();

}  // namespace qm::backend
