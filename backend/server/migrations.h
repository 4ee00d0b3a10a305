#pragma once
// Brings a database up to date: local platform stand-ins, then every migration not yet
// recorded (each in its own transaction), then the local change notifications.
#include "core/result.h"

namespace qm::backend {

class PgConnection;

Status applyMigrations(PgConnection& db);

}  // namespace qm::backend
