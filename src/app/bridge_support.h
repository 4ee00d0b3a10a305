#pragma once
// Helpers shared by the bridge's method files: reading params, the open Repository, records
// and new notes as the views see them.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/bridge_registry.h"
#include "app/new_note.h"
#include "core/record.h"
#include "core/repository.h"
#include "core/result.h"

namespace qm {

class Page;

Result<std::string> stringParam(const nlohmann::json& params, const char* name);
// The optional string param: absent or null gives nothing.
Result<std::optional<std::string>> optionalStringParam(const nlohmann::json& params,
                                                       const char* name);
Result<std::shared_ptr<Repository>> openRepo(Page& page);
SnapshotPtr snapshotOf(Page& page);

// Any record as the views see it: without the local bookkeeping fields; null for none.
nlohmann::json noteJson(const RecordPtr& note);

// The note fields the views may set, checked for type.
Result<Fields> noteChanges(const nlohmann::json& changes);
Result<NewNoteOptions> newNoteOptions(const nlohmann::json& options);
nlohmann::json newNoteJson(const NewNoteResult& r);

// A method that needs the open Repository: it fails with "session not open" without one.
using RepoMethod =
    std::function<Result<nlohmann::json>(Page&, Repository&, const nlohmann::json& params)>;
BridgeRegistry::SyncHandler withRepo(RepoMethod op);

// A method that takes {"id"} and runs one Repository operation on it.
BridgeRegistry::SyncHandler byId(std::function<nlohmann::json(Repository&, const std::string&)> op);

// The method groups, each in its own file.
void addActionMethods(BridgeRegistry& r);      // bridge_actions.cpp
void addManagementMethods(BridgeRegistry& r);  // bridge_management.cpp
void addEditorMethods(BridgeRegistry& r);      // bridge_editor.cpp

}  // namespace qm
