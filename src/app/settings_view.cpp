/*
 * Builds the JSON model of the settings view from the snapshot, preferences and sync status, with
 * sections for account, sync, appearance, clipper and shortcuts, all of their text taken from the
 * message table. The sync status decides both the state name shown and whether the sync button is
 * enabled; an OfflineOnly status is treated like having no engine. The theme choices mark the one
 * preferences currently report, and the clipper section is null when no bookmarklet address can be
 * made from the origin.
 */
#include "app/settings_view.h"

#include <nlohmann/json.hpp>

#include "app/web_clip.h"
#include "content/messages.h"
#include "sync/sync_engine.h"

namespace qm {

using nlohmann::json;

std::string settingsSyncText(const sync::SyncStatus* status, const TimeZone& zone) {
  using State = sync::SyncStatus::State;
  // A null status means no sync engine; OfflineOnly breaks out of the switch and reaches the same
  // "sync off" text.
  if (!status) return std::string(msg::settingsSyncOff);
  switch (status->state) {
    case State::Idle:
      // Idle after at least one sync shows that time in the given zone; idle without one shows the
      // plain idle text.
      if (status->lastSyncAt) {
        return msg::fill(msg::settingsSyncedAt,
                         {{"time", formatDateTime(*status->lastSyncAt, zone)}});
      }
      return std::string(msg::syncIdle);
    case State::Syncing:
      return std::string(msg::syncSyncing);
    case State::Offline:
      return std::string(msg::settingsOffline);
    case State::Error:
      return msg::fill(msg::settingsSyncError, {{"message", status->message}});
    case State::OfflineOnly:
      break;
  }
  return std::string(msg::settingsSyncOff);
}

std::string settingsCountsText(const Snapshot& snapshot) {
  return msg::fill(msg::settingsCounts,
                   {{"notes", std::to_string(snapshot.notes.size())},
                    {"notebooks", std::to_string(snapshot.notebooks.size())},
                    {"tags", std::to_string(snapshot.tags.size())},
                    {"attachments", std::to_string(snapshot.attachments.size())}});
}

json settingsModel(const Snapshot& snapshot, const Preferences& prefs, const SettingsInput& input,
                   const TimeZone& zone) {
  json out;
  out["title"] = msg::settings;
  out["account"] = {{"heading", msg::settingsAccount},
                    {"email", input.email ? json(*input.email) : json(nullptr)},
                    {"localText", input.email ? json(nullptr) : json(msg::settingsLocalOnly)},
                    {"signOut", msg::signOut}};
  // False both without a status and for OfflineOnly; the text then gets nullptr in both cases, so
  // they read alike.
  const bool engine = input.sync && input.sync->state != sync::SyncStatus::State::OfflineOnly;
  out["sync"] = {{"heading", msg::settingsSync},
                 {"state", std::string(input.sync ? sync::stateName(input.sync->state)
                                                  : std::string_view("offline-only"))},
                 {"text", settingsSyncText(engine ? input.sync : nullptr, zone)},
                 {"button", msg::syncNow},
                 {"enabled", engine},
                 {"counts", settingsCountsText(snapshot)}};

  // theme() returns the in-memory choice when the storage refused it, so "active" matches what the
  // page shows.
  const Theme current = prefs.theme();
  json choices = json::array();
  for (auto [theme, label] : {std::pair{Theme::System, msg::themeChoiceSystem},
                              std::pair{Theme::Light, msg::themeChoiceLight},
                              std::pair{Theme::Dark, msg::themeChoiceDark}}) {
    choices.push_back(
        {{"theme", themeName(theme)}, {"label", label}, {"active", theme == current}});
  }
  out["appearance"] = {{"heading", msg::settingsAppearance}, {"choices", std::move(choices)}};

  const auto href = bookmarkletHref(input.origin);
  // Null rather than absent, so the "clipper" key is always present for the view.
  out["clipper"] = href ? json{{"heading", msg::settingsClipper},
                               {"text", msg::clipperHint},
                               {"button", msg::clipperButton},
                               {"dragHint", msg::clipperDragHint},
                               {"href", *href}}
                        : json(nullptr);

  // The keys as Apple writes them; the view names them for the system it runs on.
  static constexpr std::pair<std::string_view, std::string_view> kShortcuts[] = {
      {"⌘ N", msg::newNote},
      {"⌘ K", msg::search},
      {"⌘ ⇧ F", msg::focusMode},
      {"⌘ B / I / U", msg::shortcutHelpFormatting},
      {"⌘ ⇧ 9", msg::shortcutHelpChecklist},
      {"⌘ ⇧ 8", msg::shortcutHelpBullets},
      {"⌘ ⌥ 1–3", msg::shortcutHelpHeadings},
      {"↑ / ↓", msg::shortcutHelpMoveInList},
      {"⌘ ⌫", msg::shortcutHelpTrash},
  };
  json keys = json::array();
  for (const auto& [k, description] : kShortcuts) {
    keys.push_back({{"keys", k}, {"description", description}});
  }
  out["shortcuts"] = {{"heading", msg::settingsShortcuts}, {"items", std::move(keys)}};
  return out;
}

}  // namespace qm
