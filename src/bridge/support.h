#pragma once
// Helpers shared by the bridge's method bindings: records and new notes as the views see them.
#include <nlohmann/json.hpp>

#include "app/new_note.h"
#include "app/route.h"
#include "core/record.h"
#include "core/repository.h"
#include "core/result.h"

namespace qm {

// Any record as the views see it: without the local bookkeeping fields; null for none.
nlohmann::json noteJson(const RecordPtr& note);

// The new-note options of newNote and createNote (already checked against the schema).
NewNoteOptions newNoteOptions(const nlohmann::json& options);
nlohmann::json newNoteJson(const NewNoteResult& r);

// A route or view the schema let through, read by the routing rules.
Result<Route> routeParam(const nlohmann::json& route);

// The note fields a test may write as another device would (already checked against the schema).
Result<Fields> noteChanges(const nlohmann::json& changes);

}  // namespace qm
