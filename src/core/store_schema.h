#pragma once
// The local database's schema as numbered steps. A database whose `PRAGMA user_version` is N has
// had steps 1..N applied; opening it applies the rest, all in one transaction, and refuses a
// database made by a newer program rather than change it.
#include <string>
#include <vector>

#include "core/result.h"

struct sqlite3;

namespace qm {

struct SchemaStep {
  int version;  // the user_version once this step is applied; steps are numbered 1, 2, 3 …
  std::vector<std::string> statements;
};

// The steps of this program's schema, in order.
const std::vector<SchemaStep>& schemaSteps();
// The version this program writes: the number of the last step.
int currentSchemaVersion();

// The database's user_version.
Result<int> schemaVersion(sqlite3* db);

// Applies every step above the database's version in one immediate transaction, and sets the
// version to the last step's. Nothing is written when the database is up to date. A database of a
// version above the last step is refused and left untouched. A failure rolls back every step.
Status migrateSchema(sqlite3* db, const std::vector<SchemaStep>& steps);

}  // namespace qm
