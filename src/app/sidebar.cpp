#include "app/sidebar.h"

#include <algorithm>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "content/messages.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

using nlohmann::json;

int openTaskCount(const Record& note) {
  int n = 0;
  for (const TaskItem& item : listTaskItems(note.id(), note.str(field::content))) {
    if (!item.checked && !trimWhitespace(item.text).empty()) ++n;
  }
  return n;
}

SidebarCounts sidebarCounts(const Snapshot& snapshot, OpenTaskCache* tasks) {
  SidebarCounts c;
  c.templates = snapshot.templates.size();
  for (const RecordPtr& nb : snapshot.notebooks) c.notebooks.emplace(std::string(nb->id()), 0);
  for (const RecordPtr& t : snapshot.tags) c.tags.emplace(std::string(t->id()), 0);
  if (tasks) tasks->prune(snapshot.notes.size());
  std::unordered_map<std::string_view, std::size_t*> notebookSlots, tagSlots;
  for (auto& [id, n] : c.notebooks) notebookSlots.emplace(id, &n);
  for (auto& [id, n] : c.tags) tagSlots.emplace(id, &n);

  for (const RecordPtr& p : snapshot.notes) {
    const Record& note = *p;
    if (inTrash(note)) {
      ++c.trash;
      continue;
    }
    ++c.all;
    if (!note.isNull(field::reminder_at) && note.isNull(field::reminder_done_at)) ++c.reminders;
    if (note.str(field::content).find("taskItem") != std::string_view::npos) {
      c.tasks += tasks ? tasks->get(p, openTaskCount) : openTaskCount(note);
    }
    if (auto it = notebookSlots.find(note.str(field::notebook_id)); it != notebookSlots.end()) {
      ++*it->second;
    }
    // A tag named twice in tag_ids counts the note once.
    const auto tagIds = note.stringList(field::tag_ids);
    for (auto t = tagIds.begin(); t != tagIds.end(); ++t) {
      if (std::find(tagIds.begin(), t, *t) != t) continue;
      if (auto it = tagSlots.find(*t); it != tagSlots.end()) ++*it->second;
    }
  }
  for (const RecordPtr& nb : snapshot.notebooks) {
    if (auto s = nb->optStr(field::stack)) {
      c.stacks[std::string(*s)] += c.notebooks[std::string(nb->id())];
    }
  }
  return c;
}

SidebarCounts sidebarCounts(const Snapshot& snapshot, NoteFactsIndex& facts) {
  SidebarCounts c;
  c.templates = snapshot.templates.size();
  // Counted per interned id in one pass over the facts, then named.
  std::vector<std::size_t> perId(facts.internedCount());
  for (NoteFacts& f : facts.facts()) {
    if (f.inTrash) {
      ++c.trash;
      continue;
    }
    ++c.all;
    if (f.hasReminder && !f.reminderDone) ++c.reminders;
    c.tasks += static_cast<std::size_t>(NoteFactsIndex::openTaskCount(f));
    ++perId[f.notebook];
    for (std::uint32_t tag : f.tags) ++perId[tag];
  }
  auto countOf = [&](std::string_view id) -> std::size_t {
    auto slot = facts.find(id);
    return slot && *slot < perId.size() ? perId[*slot] : 0;
  };
  for (const RecordPtr& nb : snapshot.notebooks) {
    const std::size_t n = countOf(nb->id());
    c.notebooks.emplace(std::string(nb->id()), n);
    if (auto s = nb->optStr(field::stack)) c.stacks[std::string(*s)] += n;
  }
  for (const RecordPtr& t : snapshot.tags) c.tags.emplace(std::string(t->id()), countOf(t->id()));
  return c;
}

namespace {

bool activeKind(const std::optional<Route>& route, ViewKind kind) {
  return route && route->view.kind == kind;
}
bool activeView(const std::optional<Route>& route, ViewKind kind, std::string_view param) {
  return activeKind(route, kind) && route->view.param == param;
}

// The avatar letter: the first character, upper-cased by the default (root) rules.
std::string firstCharUpper(std::string_view text) {
  if (text.empty()) return "";
  std::size_t i = 0;
  decodeUtf8(text, i);
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(i)));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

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

json statusLine(const AccountInfo& account) {
  std::string_view text = msg::syncLocalOnly;
  if (account.syncState == "syncing")
    text = msg::syncSyncing;
  else if (account.syncState == "idle")
    text = msg::syncIdle;
  else if (account.syncState == "offline")
    text = msg::syncOffline;
  else if (account.syncState == "error")
    text = msg::syncError;
  return {{"state", account.syncState},
          {"text", text},
          {"tooltip", nullptr},
          {"spinning", account.syncState == "syncing"}};
}

}  // namespace

json sidebarModel(const Snapshot& snapshot, const SidebarCounts& counts, const Preferences& prefs,
                  const std::optional<Route>& route, const AccountInfo& account) {
  json out;
  const std::string name = account.email ? *account.email : std::string(msg::localMode);
  // Items whose feature has not landed yet are present and disabled.
  json menu = json::array({
      {{"id", "sync"}, {"label", msg::syncNow}, {"enabled", account.canSync}},
      {{"id", "importAppleNotes"}, {"label", msg::importAppleNotes}, {"enabled", false}},
      {{"id", "importEnex"}, {"label", msg::importEnex}, {"enabled", false}},
      {{"id", "importJex"}, {"label", msg::importJex}, {"enabled", false}},
      {{"id", "backupJex"}, {"label", msg::backupJex}, {"enabled", false}},
      {{"id", "theme"}, {"label", themeLabel(prefs.theme())}, {"enabled", true}},
      {{"id", "settings"}, {"label", msg::settings}, {"enabled", true}},
  });
  if (account.email) {
    menu.push_back(
        {{"id", "signOut"}, {"label", msg::signOut}, {"enabled", true}, {"separatorBefore", true}});
  }
  out["account"] = {{"name", name},
                    {"initial", firstCharUpper(name)},
                    {"status", statusLine(account)},
                    {"menu", std::move(menu)}};

  out["all"] = {{"count", counts.all}, {"active", activeKind(route, ViewKind::All)}};

  json starred = json::array();
  for (const RecordPtr& n : snapshot.notes) {
    if (inTrash(*n) || !n->flag(field::is_shortcut)) continue;
    starred.push_back({{"id", n->id()},
                       {"title", displayTitle(n->str(field::title))},
                       {"active", route && route->noteId && *route->noteId == n->id()}});
  }
  out["shortcuts"] = {{"open", prefs.isOpen("shortcuts")},
                      {"active", activeKind(route, ViewKind::Shortcuts)},
                      {"notes", std::move(starred)},
                      {"emptyText", msg::shortcutsEmpty}};

  auto counted = [&](std::size_t n, ViewKind kind) {
    return json{{"count", n}, {"show", n > 0}, {"active", activeKind(route, kind)}};
  };
  out["reminders"] = counted(counts.reminders, ViewKind::Reminders);
  out["tasks"] = counted(counts.tasks, ViewKind::Tasks);

  auto notebookEntry = [&](const RecordPtr& nb) {
    auto it = counts.notebooks.find(std::string(nb->id()));
    return json{{"id", nb->id()},
                {"name", nb->str(field::name)},
                {"count", it == counts.notebooks.end() ? 0 : it->second},
                {"isDefault", nb->flag(field::is_default)},
                {"active", activeView(route, ViewKind::Notebook, nb->id())}};
  };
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
  for (const RecordPtr& t : snapshot.tags) {
    auto it = counts.tags.find(std::string(t->id()));
    tags.push_back({{"id", t->id()},
                    {"name", t->str(field::name)},
                    {"count", it == counts.tags.end() ? 0 : it->second},
                    {"active", activeView(route, ViewKind::Tag, t->id())}});
  }
  out["tags"] = {{"open", prefs.isOpen("tags")},
                 {"active", activeKind(route, ViewKind::Tags)},
                 {"items", std::move(tags)},
                 {"emptyText", msg::tagsEmptySidebar}};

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
