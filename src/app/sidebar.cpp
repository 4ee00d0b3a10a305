/*
 * Builds the sidebar's JSON model from a library snapshot, the user's preferences, the current
 * route and the account block. sidebarCounts turns the snapshot's positional counts into maps
 * keyed by notebook id, tag id and stack name. setSyncStatus fills an AccountInfo from the sync
 * engine's status, and sidebarModel then reads that AccountInfo for the account name, avatar
 * letter, status line and menu. In every section the "active" flags come from the route and the
 * "open" flags come from the preferences.
 */
#include "app/sidebar.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "content/messages.h"
#include "core/strings.h"
#include "core/text_utils.h"
#include "sync/sync_engine.h"

namespace qm {

using nlohmann::json;

SidebarCounts sidebarCounts(const Snapshot& snapshot) {
  const NoteCounts& n = snapshot.counts;
  SidebarCounts c;
  c.all = n.all;
  c.reminders = n.reminders;
  c.tasks = n.tasks;
  c.templates = n.templates;
  c.trash = n.trash;
  for (std::size_t k = 0; k < snapshot.notebooks.size(); ++k)
    c.notebooks.emplace(std::string(snapshot.notebooks[k]->id()), n.notebooks[k]);
  for (std::size_t k = 0; k < snapshot.tags.size(); ++k)
    c.tags.emplace(std::string(snapshot.tags[k]->id()), n.tags[k]);
  c.stacks = n.stacks;
  return c;
}

namespace {

// A missing route, meaning no view is open, marks nothing active.
bool activeKind(const std::optional<Route>& route, ViewKind kind) {
  return route && route->view.kind == kind;
}
// Both kind and parameter must match. For example, a Notebook route is active only for the
// notebook whose id equals route->view.param.
bool activeView(const std::optional<Route>& route, ViewKind kind, std::string_view param) {
  return activeKind(route, kind) && route->view.param == param;
}

// The avatar letter: the first character, upper-cased by the default (root) rules.
std::string firstCharUpper(std::string_view text) {
  // An empty name gives an empty initial. Otherwise decodeUtf8 moves i past the first encoded
  // character, so only those bytes reach ICU and a multi-byte character is never cut.
  if (text.empty()) return "";
  std::size_t i = 0;
  decodeUtf8(text, i);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(i)));
  // Upper-casing can produce more than one character, so the result is a string rather than a
  // single code point.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Any theme other than Dark or Light gets the system label.
std::string_view themeLabel(Theme t) {
  switch (t) {
    case Theme::Dark:
      return msg::themeDark;
    case Theme::Light:
      return msg::themeLight;
    default:
      return msg::themeSystem;
  }
}

// Maps the state name to its text. An unrecognised name, including the default "offline-only",
// keeps the local-only text. An idle state with a time fills {time} into the idle message. Only an
// error state that has a message gets a tooltip, and only a syncing state spins.
json statusLine(const AccountInfo& account) {
  std::string text(msg::syncLocalOnly);
  if (account.syncState == "syncing")
    text = msg::syncSyncing;
  else if (account.syncState == "idle")
    text = account.syncedAgo ? msg::fill(msg::syncIdleAt, {{"time", *account.syncedAgo}})
                             : std::string(msg::syncIdle);
  else if (account.syncState == "offline")
    text = msg::syncOffline;
  else if (account.syncState == "error")
    text = msg::syncError;
  return {{"state", account.syncState},
          {"text", text},
          {"tooltip", account.syncState == "error" && account.syncError ? json(*account.syncError)
                                                                        : json(nullptr)},
          {"spinning", account.syncState == "syncing"}};
}

}  // namespace

// The previous time and error are cleared first, so nothing from an earlier state lingers. For
// example, an old error message would otherwise still show after the engine returns to idle. The
// time in words is set only for Idle with a known last run, measured against `now` in `zone`.
void setSyncStatus(AccountInfo& account, const sync::SyncStatus& status, TimePoint now,
                   const TimeZone& zone) {
  account.syncState = std::string(sync::stateName(status.state));
  account.syncedAgo.reset();
  account.syncError.reset();
  if (status.state == sync::SyncStatus::State::Idle && status.lastSyncAt)
    account.syncedAgo = relativeTime(*status.lastSyncAt, now, zone);
  if (status.state == sync::SyncStatus::State::Error) account.syncError = status.message;
  // The command needs an engine, not a network: offline it simply ends offline again.
  account.canSync = status.state != sync::SyncStatus::State::OfflineOnly;
}

json sidebarModel(const Snapshot& snapshot, const Preferences& prefs,
                  const std::optional<Route>& route, const AccountInfo& account,
                  std::size_t shortcutLimit) {
  const NoteCounts& counts = snapshot.counts;
  json out;
  // With no email (local-only mode), the local-mode label stands in for the name and also supplies
  // the avatar initial.
  const std::string name = account.email ? *account.email : std::string(msg::localMode);
  json menu = json::array({
      {{"id", "sync"}, {"label", msg::syncNow}, {"enabled", account.canSync}},
      {{"id", "importAppleNotes"}, {"label", msg::importAppleNotes}, {"enabled", true}},
      {{"id", "importEnex"}, {"label", msg::importEnex}, {"enabled", true}},
      {{"id", "importJex"}, {"label", msg::importJex}, {"enabled", true}},
      {{"id", "backupJex"}, {"label", msg::backupJex}, {"enabled", true}},
      {{"id", "theme"}, {"label", themeLabel(prefs.theme())}, {"enabled", true}},
      {{"id", "settings"}, {"label", msg::settings}, {"enabled", true}},
  });
  // Deleting the account and signing out are offered only when an email is present; sign-out is
  // drawn after a separator.
  if (account.email) {
    menu.push_back({{"id", "deleteAccount"}, {"label", msg::deleteAccount}, {"enabled", true}});
    menu.push_back(
        {{"id", "signOut"}, {"label", msg::signOut}, {"enabled", true}, {"separatorBefore", true}});
  }
  out["account"] = {{"name", name},
                    {"initial", firstCharUpper(name)},
                    {"status", statusLine(account)},
                    {"menu", std::move(menu)}};

  out["all"] = {{"count", counts.all}, {"active", activeKind(route, ViewKind::All)}};

  // Only what is drawn: the first starred notes, with how many there are in all.
  json starred = json::array();
  // Example: with a limit of 50 and 120 starred notes, 50 entries are listed, total is 120 and
  // showAll carries its label. With 30 starred notes, all 30 are listed and showAll is null.
  const std::size_t listed = std::min(shortcutLimit, snapshot.shortcuts.size());
  for (std::size_t k = 0; k < listed; ++k) {
    // snapshot.shortcuts holds positions into snapshot.notes, not records.
    const RecordPtr& n = snapshot.notes[snapshot.shortcuts[k]];
    starred.push_back({{"id", n->id()},
                       {"title", displayTitle(n->str(field::title))},
                       {"active", route && route->noteId && *route->noteId == n->id()}});
  }
  out["shortcuts"] = {
      {"open", prefs.isOpen("shortcuts")},
      {"active", activeKind(route, ViewKind::Shortcuts)},
      {"notes", std::move(starred)},
      {"total", snapshot.shortcuts.size()},
      {"showAll", listed < snapshot.shortcuts.size() ? json(msg::showAllShortcuts) : json()},
      {"emptyText", msg::shortcutsEmpty}};

  // "show" is false for a zero count, so an empty view can be hidden.
  auto counted = [&](std::size_t n, ViewKind kind) {
    return json{{"count", n}, {"show", n > 0}, {"active", activeKind(route, kind)}};
  };
  out["reminders"] = counted(counts.reminders, ViewKind::Reminders);
  out["tasks"] = counted(counts.tasks, ViewKind::Tasks);

  auto notebookEntry = [&](const RecordPtr& nb) {
    // A notebook the snapshot cannot index (kNoIndex) shows a count of 0 instead of reading the
    // count vector.
    const std::uint32_t k = snapshot.notebookIndex(nb->id());
    return json{{"id", nb->id()},
                {"name", nb->str(field::name)},
                {"count", k == kNoIndex ? 0 : counts.notebooks[k]},
                {"isDefault", nb->flag(field::is_default)},
                {"active", activeView(route, ViewKind::Notebook, nb->id())}};
  };
  // Stacked notebooks are listed under their stack and the rest are listed as loose. A stack's
  // count is looked up by name and falls back to 0, and its open state is stored under "stack:"
  // followed by the name.
  const StackGrouping grouping = groupByStack(snapshot.notebooks);
  json stacks = json::array();
  for (const StackGroup& g : grouping.stacks) {
    json nbs = json::array();
    for (const RecordPtr& nb : g.notebooks) nbs.push_back(notebookEntry(nb));
    auto it = counts.stacks.find(g.name);
    stacks.push_back({{"name", g.name},
                      {"count", it == counts.stacks.end() ? 0 : it->second},
                      {"open", prefs.isOpen("stack:" + g.name)},
                      {"active", activeView(route, ViewKind::Stack, g.name)},
                      {"notebooks", std::move(nbs)}});
  }
  json loose = json::array();
  for (const RecordPtr& nb : grouping.loose) loose.push_back(notebookEntry(nb));
  out["notebooks"] = {{"open", prefs.isOpen("notebooks")},
                      {"active", activeKind(route, ViewKind::Notebooks)},
                      {"stacks", std::move(stacks)},
                      {"loose", std::move(loose)}};

  json tags = json::array();
  // Tag counts are read by position, on the same parallel-index rule as in sidebarCounts.
  for (std::size_t k = 0; k < snapshot.tags.size(); ++k) {
    const RecordPtr& t = snapshot.tags[k];
    tags.push_back({{"id", t->id()},
                    {"name", t->str(field::name)},
                    {"count", counts.tags[k]},
                    {"active", activeView(route, ViewKind::Tag, t->id())}});
  }
  out["tags"] = {{"open", prefs.isOpen("tags")},
                 {"active", activeKind(route, ViewKind::Tags)},
                 {"items", std::move(tags)},
                 {"emptyText", msg::tagsEmptySidebar}};

  // With no saved searches the section is null rather than an empty list. A search is matched to
  // the route by its query, not its id, so two searches with the same query are both active.
  if (snapshot.savedSearches.empty()) {
    out["searches"] = nullptr;
  } else {
    json items = json::array();
    for (const RecordPtr& s : snapshot.savedSearches) {
      items.push_back({{"id", s->id()},
                       {"name", s->str(field::name)},
                       {"query", s->str(field::query)},
                       {"active", activeView(route, ViewKind::Search, s->str(field::query))}});
    }
    out["searches"] = {{"open", prefs.isOpen("searches")}, {"items", std::move(items)}};
  }
  out["templates"] = counted(counts.templates, ViewKind::Templates);
  out["trash"] = counted(counts.trash, ViewKind::Trash);
  return out;
}

}  // namespace qm
