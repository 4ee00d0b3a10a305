#pragma once
// The sidebar's counts and navigation tree.
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/preferences.h"
#include "app/route.h"
#include "core/local_time.h"
#include "core/snapshot.h"

namespace qm::sync {
struct SyncStatus;
}

namespace qm {

struct SidebarCounts {
  std::size_t all = 0;        // notes not in the trash
  std::size_t reminders = 0;  // reminder set, not done
  std::size_t tasks = 0;      // unchecked checklist items with text
  std::size_t templates = 0;
  std::size_t trash = 0;
  std::unordered_map<std::string, std::size_t> notebooks;  // by id, live notebooks only
  std::map<std::string, std::size_t> stacks;               // by name
  std::unordered_map<std::string, std::size_t> tags;       // by id, live tags only
};

// The snapshot's counts by id and name.
SidebarCounts sidebarCounts(const Snapshot& snapshot);

// The account block of the session.
struct AccountInfo {
  std::optional<std::string> email;  // none in local-only mode
  std::string syncState = "offline-only";
  std::optional<std::string> syncedAgo;  // idle: when the last run completed, in words
  std::optional<std::string> syncError;  // error: what failed
  bool canSync = false;
};

// The account block of a session that synchronises: the engine's status, and its command.
void setSyncStatus(AccountInfo& account, const sync::SyncStatus& status, TimePoint now,
                   const TimeZone& zone);

// How many starred notes the sidebar lists unless all are asked for; the rest are a click away.
inline constexpr std::size_t SIDEBAR_SHORTCUTS = 50;

// The counts are the snapshot's own. `shortcutLimit` caps the starred notes listed.
nlohmann::json sidebarModel(const Snapshot& snapshot, const Preferences& prefs,
                            const std::optional<Route>& route, const AccountInfo& account,
                            std::size_t shortcutLimit = SIDEBAR_SHORTCUTS);

}  // namespace qm
