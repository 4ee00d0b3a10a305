#pragma once
// The settings view: account, synchronisation state with the library's numbers, appearance,
// the web clipper's bookmark and the list of keyboard shortcuts.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "app/preferences.h"
#include "core/local_time.h"
#include "core/snapshot.h"

namespace qm::sync {
struct SyncStatus;
}

namespace qm {

struct SettingsInput {
  std::optional<std::string> email;  // none in local-only mode
  // The engine's status; none without an engine (local-only mode).
  const sync::SyncStatus* sync = nullptr;
  // The web app origin the bookmark opens; empty: no bookmark.
  std::string origin;
};

// The state line of the synchronisation row.
std::string settingsSyncText(const sync::SyncStatus* status, const TimeZone& zone);

// The numbers line: every note of the snapshot's note list (trashed ones included), notebooks,
// tags and attachments.
std::string settingsCountsText(const Snapshot& snapshot);

nlohmann::json settingsModel(const Snapshot& snapshot, const Preferences& prefs,
                             const SettingsInput& input, const TimeZone& zone);

}  // namespace qm
