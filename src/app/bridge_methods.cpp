// The application's bridge methods. Each reads its params, asks the core, and answers a view
// model; docs/bridge.md lists them with their shapes.
#include <nlohmann/json.hpp>

#include "app/bridge_registry.h"
#include "app/new_note.h"
#include "app/note_list.h"
#include "app/page.h"
#include "app/route.h"
#include "app/sidebar.h"
#include "app/tasks_view.h"
#include "core/ids.h"
#include "core/record_codec.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxStorageValue = 1 << 20;

Result<std::string> stringParam(const Json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) {
    return Error{std::string("params.") + name + " must be a string"};
  }
  return it->get<std::string>();
}

Result<std::shared_ptr<Repository>> openRepo(Page& page) {
  auto repo = page.repository();
  if (!repo) return Error{"session not open"};
  return repo;
}

// Any record as the views see it: without the local bookkeeping fields.
Json noteJson(const RecordPtr& note) {
  if (!note) return nullptr;
  return toJson(*stripBookkeeping(*note));
}

bool validStorageKey(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

Json preferencesJson(Page& page, const SnapshotPtr& snap) {
  const Preferences& prefs = page.prefs();
  Json sections = Json::object();
  for (const char* id : {"notebooks", "tags", "shortcuts", "searches"}) {
    sections[id] = prefs.isOpen(id);
  }
  if (snap) {
    for (const StackGroup& g : groupByStack(snap->notebooks).stacks) {
      sections["stack:" + g.name] = prefs.isOpen("stack:" + g.name);
    }
  }
  return {{"noteSort", sortKeyName(prefs.noteSort())},
          {"noteDensity", densityName(prefs.noteDensity())},
          {"sidebarOpen", std::move(sections)},
          {"theme", themeName(prefs.theme())}};
}

SnapshotPtr snapshotOf(Page& page) {
  auto repo = page.repository();
  return repo ? repo->getSnapshot() : nullptr;
}

// A timestamp field from the views: null, or an ISO text rewritten in the stored form.
Result<Value> timestampValue(const Json& v) {
  if (v.is_null()) return Value();
  if (!v.is_string()) return Error{"a timestamp must be a string or null"};
  auto t = parseIso(v.get<std::string>());
  if (!t) return Error{"unreadable timestamp"};
  return Value(formatIso(*t));
}

// The note fields the views may set, checked for type.
Result<Fields> noteChanges(const Json& changes) {
  if (!changes.is_object()) return Error{"changes must be an object"};
  Fields out;
  for (const auto& [key, v] : changes.items()) {
    if (key == "title" || key == "content" || key == "notebook_id" || key == "source_url") {
      if (key == "source_url" && v.is_null()) {
        out.push_back({Name(key), Value()});
        continue;
      }
      if (!v.is_string()) return Error{key + " must be a string"};
      out.push_back({Name(key), Value(v.get<std::string>())});
    } else if (key == "tag_ids") {
      if (!v.is_array()) return Error{"tag_ids must be a list"};
      std::vector<std::string> ids;
      for (const Json& t : v) {
        if (!t.is_string()) return Error{"tag_ids must hold strings"};
        ids.push_back(t.get<std::string>());
      }
      out.push_back({field::tag_ids, Value::strings(ids)});
    } else if (key == "is_shortcut") {
      if (!v.is_boolean()) return Error{"is_shortcut must be a boolean"};
      out.push_back({field::is_shortcut, v.get<bool>()});
    } else if (key == "reminder_at" || key == "reminder_done_at") {
      auto t = timestampValue(v);
      if (!t) return Error{key + ": " + t.message()};
      out.push_back({Name(key), *t});
    } else {
      return Error{"field " + key + " cannot be changed here"};
    }
  }
  return out;
}

Result<NewNoteOptions> newNoteOptions(const Json& options) {
  NewNoteOptions o;
  if (options.is_null()) return o;
  if (!options.is_object()) return Error{"options must be an object"};
  auto str = [&](const char* key, std::optional<std::string>& into) -> Status {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return {};
    if (!it->is_string()) return Status::failure(std::string(key) + " must be a string");
    into = it->get<std::string>();
    return {};
  };
  for (auto [key, into] :
       {std::pair{"title", &o.title}, std::pair{"content", &o.content},
        std::pair{"notebook_id", &o.notebookId}, std::pair{"source_url", &o.sourceUrl}}) {
    if (Status s = str(key, *into); !s) return Error{s.message()};
  }
  if (auto it = options.find("tag_ids"); it != options.end() && !it->is_null()) {
    if (!it->is_array()) return Error{"tag_ids must be a list"};
    std::vector<std::string> ids;
    for (const Json& t : *it) {
      if (!t.is_string()) return Error{"tag_ids must hold strings"};
      ids.push_back(t.get<std::string>());
    }
    o.tagIds = std::move(ids);
  }
  if (auto it = options.find("is_template"); it != options.end() && !it->is_null()) {
    if (!it->is_boolean()) return Error{"is_template must be a boolean"};
    o.isTemplate = it->get<bool>();
  }
  return o;
}

Json newNoteJson(const NewNoteResult& r) {
  return {{"note", noteJson(r.note)},
          {"route", routeToJson(r.route)},
          {"fragment", buildRoute(r.route)}};
}

// A method that takes {"id"} and runs one Repository operation on it.
BridgeRegistry::SyncHandler byId(std::function<Json(Repository&, const std::string&)> op) {
  return [op = std::move(op)](Page& page, const Json& params) -> Result<Json> {
    auto repo = openRepo(page);
    if (!repo) return Error{repo.message()};
    auto id = stringParam(params, "id");
    if (!id) return Error{id.message()};
    return op(**repo, *id);
  };
}

BridgeRegistry makeRegistry() {
  BridgeRegistry r;
  using Sync = BridgeRegistry::SyncHandler;

  // Session.
  // Reading the session starts it too, so a page needs no separate first call.
  r.add("getSession", Sync([](Page& page, const Json&) -> Result<Json> {
          page.start();
          return page.sessionJson();
        }));
  r.add("startSession", Sync([](Page& page, const Json&) -> Result<Json> {
          page.start();
          return page.sessionJson();
        }));
  r.add("useHere", Sync([](Page& page, const Json&) -> Result<Json> {
          page.gate().useHere();
          return page.sessionJson();
        }));

  // Routes.
  r.add("parseRoute", Sync([](Page&, const Json& params) -> Result<Json> {
          auto fragment = stringParam(params, "fragment");
          if (!fragment) return Error{fragment.message()};
          return routeToJson(parseRoute(*fragment));
        }));
  r.add("appRoot", Sync([](Page&, const Json& params) -> Result<Json> {
          auto fragment = stringParam(params, "fragment");
          if (!fragment) return Error{fragment.message()};
          auto token = sharedNoteToken(*fragment);
          return Json{{"sharedToken", token ? Json(*token) : Json(nullptr)}};
        }));
  r.add("buildRoute", Sync([](Page&, const Json& params) -> Result<Json> {
          auto route = routeFromJson(params.value("route", Json()));
          if (!route) return Error{route.message()};
          return Json{{"fragment", buildRoute(*route)}};
        }));
  r.add("isNoteView", Sync([](Page&, const Json& params) -> Result<Json> {
          auto view = viewFromJson(params.value("view", Json()));
          if (!view) return Error{view.message()};
          return Json(isNoteView(*view));
        }));

  // Preferences.
  r.add("getPreferences", Sync([](Page& page, const Json&) -> Result<Json> {
          return preferencesJson(page, snapshotOf(page));
        }));
  r.add("setNoteSort", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto key = stringParam(params, "key");
          if (!key) return Error{key.message()};
          auto sort = sortKeyFromName(*key);
          if (!sort) return Error{"unknown sort key"};
          page.prefs().setNoteSort(*sort);
          return preferencesJson(page, snapshotOf(page));
        }));
  r.add("setNoteDensity", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto d = stringParam(params, "density");
          if (!d) return Error{d.message()};
          if (*d != "snippet" && *d != "compact") return Error{"unknown density"};
          page.prefs().setNoteDensity(*d == "compact" ? Density::Compact : Density::Snippet);
          return preferencesJson(page, snapshotOf(page));
        }));
  r.add("toggleSidebarSection", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto id = stringParam(params, "id");
          if (!id) return Error{id.message()};
          const bool known = *id == "notebooks" || *id == "tags" || *id == "shortcuts" ||
                             *id == "searches" || id->starts_with("stack:");
          if (!known) return Error{"unknown section"};
          page.prefs().toggle(*id);
          return preferencesJson(page, snapshotOf(page));
        }));
  r.add("setTheme", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto name = stringParam(params, "theme");
          if (!name) return Error{name.message()};
          auto theme = themeFromName(*name);
          if (!theme) return Error{"unknown theme"};
          page.prefs().setTheme(*theme);
          return preferencesJson(page, snapshotOf(page));
        }));
  r.add("storageGet", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto key = stringParam(params, "key");
          if (!key) return Error{key.message()};
          if (!validStorageKey(*key)) return Error{"invalid key"};
          auto v = page.storage().get(*key);
          return v ? Json(*v) : Json(nullptr);
        }));
  r.add("storageSet", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto key = stringParam(params, "key");
          if (!key) return Error{key.message()};
          if (!validStorageKey(*key)) return Error{"invalid key"};
          auto it = params.find("value");
          if (it == params.end() || it->is_null()) {
            Status s = page.storage().remove(*key);
            if (!s) return Error{s.message()};
            return Json(nullptr);
          }
          if (!it->is_string()) return Error{"value must be a string or null"};
          std::string value = it->get<std::string>();
          if (value.size() > kMaxStorageValue) return Error{"value too large"};
          Status s = page.storage().set(*key, std::move(value));
          if (!s) return Error{s.message()};
          return Json(nullptr);
        }));

  // Sidebar, note list, tasks.
  r.add("getSidebar", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          std::optional<Route> route;
          if (auto it = params.find("route"); it != params.end() && !it->is_null()) {
            auto parsed = routeFromJson(*it);
            if (!parsed) return Error{parsed.message()};
            route = *parsed;
          }
          const SnapshotPtr snap = (*repo)->getSnapshot();
          const SidebarCounts counts = sidebarCounts(*snap, page.noteList().facts(snap));
          AccountInfo account;
          if (const auto& user = page.gate().user()) account.email = user->email;
          return sidebarModel(*snap, counts, page.prefs(), route, account);
        }));
  r.add("getNoteList", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto route = routeFromJson(params.value("route", Json()));
          if (!route) return Error{route.message()};
          NoteListRequest req;
          req.route = *route;
          const Json offset = params.value("offset", Json(0));
          const Json limit = params.value("limit", Json(50));
          if (!offset.is_number_unsigned() && !(offset.is_number_integer() && offset >= 0)) {
            return Error{"offset must be a non-negative integer"};
          }
          if (!limit.is_number_unsigned() && !(limit.is_number_integer() && limit >= 0)) {
            return Error{"limit must be a non-negative integer"};
          }
          req.offset = offset.get<std::size_t>();
          req.limit = limit.get<std::size_t>();
          req.sort = page.prefs().noteSort();
          req.density = page.prefs().noteDensity();
          return page.noteList().build((*repo)->getSnapshot(), req);
        }));
  r.add("getTasks", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto name = stringParam(params, "filter");
          if (!name) return Error{name.message()};
          auto filter = taskFilterFromName(*name);
          if (!filter) return Error{"unknown filter"};
          return tasksModel(*(*repo)->getSnapshot(), *filter, page.scheduler().now(), page.zone());
        }));
  r.add("setTaskChecked", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto id = stringParam(params, "noteId");
          if (!id) return Error{id.message()};
          const Json index = params.value("index", Json());
          const Json checked = params.value("checked", Json());
          if (!index.is_number_integer() || !checked.is_boolean()) {
            return Error{"index (integer) and checked (boolean) are needed"};
          }
          RecordPtr note = (*repo)->get(Kind::Notes, *id);
          if (!note || note->deleted()) return Json(nullptr);
          const std::string content(note->str(field::content));
          (*repo)->updateNote(
              *id,
              {{field::content, setTaskChecked(content, index.get<int>(), checked.get<bool>())}});
          return Json(nullptr);
        }));

  // Notes.
  r.add("newNote", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto route = routeFromJson(params.value("route", Json()));
          if (!route) return Error{route.message()};
          auto options = newNoteOptions(params.value("options", Json()));
          if (!options) return Error{options.message()};
          return newNoteJson(newNote(**repo, route->view, *options));
        }));
  r.add("newTemplate", Sync([](Page& page, const Json&) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          return newNoteJson(newTemplate(**repo));
        }));
  r.add("createNote", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto options = newNoteOptions(params.value("fields", Json()));
          if (!options) return Error{options.message()};
          Fields fields;
          if (options->notebookId) fields.push_back({field::notebook_id, *options->notebookId});
          if (options->title) fields.push_back({field::title, *options->title});
          if (options->content) fields.push_back({field::content, *options->content});
          if (options->tagIds) fields.push_back({field::tag_ids, Value::strings(*options->tagIds)});
          if (options->sourceUrl) fields.push_back({field::source_url, *options->sourceUrl});
          if (options->isTemplate) fields.push_back({field::is_template, *options->isTemplate});
          return noteJson((*repo)->createNote(fields));
        }));
  // Notebooks and tags by name, as the management views and the tag chooser make them.
  r.add("createNotebook", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto name = stringParam(params, "name");
          if (!name) return Error{name.message()};
          std::optional<std::string> stack;
          if (auto it = params.find("stack"); it != params.end() && !it->is_null()) {
            if (!it->is_string()) return Error{"params.stack must be a string or null"};
            stack = it->get<std::string>();
          }
          return noteJson((*repo)->createNotebook(*name, stack));
        }));
  r.add("createTag", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto name = stringParam(params, "name");
          if (!name) return Error{name.message()};
          return noteJson((*repo)->getOrCreateTag(*name));
        }));
  r.add("getNote", Sync(byId([](Repository& repo, const std::string& id) {
          RecordPtr n = repo.get(Kind::Notes, id);
          return n && !n->deleted() ? noteJson(n) : Json(nullptr);
        })));
  r.add("updateNote", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto id = stringParam(params, "id");
          if (!id) return Error{id.message()};
          auto changes = noteChanges(params.value("changes", Json()));
          if (!changes) return Error{changes.message()};
          return noteJson((*repo)->updateNote(*id, *changes));
        }));
  r.add(
      "toggleShortcut", Sync(byId([](Repository& repo, const std::string& id) {
        RecordPtr n = repo.get(Kind::Notes, id);
        if (!n || n->deleted()) return Json(nullptr);
        return noteJson(repo.updateNote(id, {{field::is_shortcut, !n->flag(field::is_shortcut)}}));
      })));
  r.add("toggleReminderDone", Sync(byId([](Repository& repo, const std::string& id) {
          RecordPtr n = repo.get(Kind::Notes, id);
          if (!n || n->deleted()) return Json(nullptr);
          const Value done = n->isNull(field::reminder_done_at)
                                 ? Value(nowIso(repo.scheduler().clock()))
                                 : Value();
          return noteJson(repo.updateNote(id, {{field::reminder_done_at, done}}));
        })));
  r.add("trashNote", Sync(byId([](Repository& repo, const std::string& id) {
          return noteJson(repo.trashNote(id));
        })));
  r.add("restoreNote", Sync(byId([](Repository& repo, const std::string& id) {
          return noteJson(repo.restoreNote(id));
        })));
  r.add("duplicateNote", Sync(byId([](Repository& repo, const std::string& id) {
          return noteJson(repo.duplicateNote(id));
        })));
  r.add("deleteNotePermanently", Sync(byId([](Repository& repo, const std::string& id) {
          repo.deleteNotePermanently(id);
          return Json(nullptr);
        })));
  r.add("emptyTrash", Sync([](Page& page, const Json&) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          (*repo)->emptyTrash();
          return Json(nullptr);
        }));

  // Saved searches.
  r.add("saveSearch", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto name = stringParam(params, "name");
          if (!name) return Error{name.message()};
          auto query = stringParam(params, "query");
          if (!query) return Error{query.message()};
          const std::string_view trimmed = trimWhitespace(*name);
          if (trimmed.empty()) return Json(nullptr);  // a blank answer saves nothing
          RecordPtr saved = (*repo)->createSavedSearch(trimmed, *query);
          return toJson(*stripBookkeeping(*saved));
        }));
  r.add("deleteSavedSearch", Sync(byId([](Repository& repo, const std::string& id) {
          repo.deleteSavedSearch(id);
          return Json(nullptr);
        })));
  return r;
}

}  // namespace

const BridgeRegistry& BridgeRegistry::standard() {
  static const BridgeRegistry registry = makeRegistry();
  return registry;
}

}  // namespace qm
