#pragma once
// The sidebar's counts and navigation tree.
#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/note_facts.h"
#include "app/preferences.h"
#include "app/record_cache.h"
#include "app/route.h"
#include "core/snapshot.h"

namespace qm {

// Unchecked checklist items with text, per note record.
using OpenTaskCache = RecordCache<int>;
int openTaskCount(const Record& note);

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

SidebarCounts sidebarCounts(const Snapshot& snapshot, OpenTaskCache* tasks = nullptr);
// The same from the facts of the snapshot's notes (already updated for it).
SidebarCounts sidebarCounts(const Snapshot& snapshot, NoteFactsIndex& facts);

// The account block of the session.
struct AccountInfo {
  std::optional<std::string> email;  // none in local-only mode
  std::string syncState = "offline-only";
  bool canSync = false;
};

nlohmann::json sidebarModel(const Snapshot& snapshot, const SidebarCounts& counts,
                            const Preferences& prefs, const std::optional<Route>& route,
                            const AccountInfo& account);

}  // namespace qm
