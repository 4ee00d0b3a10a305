// The application's bridge methods. Each reads its params, asks the core, and answers a view
// model; docs/bridge.md lists them with their shapes.
#include <nlohmann/json.hpp>

#include "app/bridge_registry.h"
#include "app/bridge_support.h"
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

// Upper bound on a stored value's length in bytes: 1 << 20 = 1,048,576. storageSet rejects any
// longer string with "value too large".
constexpr std::size_t kMaxStorageValue = 1 << 20;

// A key must be 1 to 64 characters, and each must be a lowercase ASCII letter, a digit or a
// hyphen. For example, "draft-1" passes, while "Draft", "a_b" and "" fail.
bool validStorageKey(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Builds the preferences view model. sidebarOpen always holds the four fixed sections, plus one
// "stack:<name>" entry for each stack group in the snapshot. With a null snapshot, which is what
// snapshotOf gives when no repository is open, only the four fixed entries appear.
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

// Registers every method by name. BridgeRegistry::add uses insert_or_assign, so registering a name
// twice keeps the later handler.
BridgeRegistry makeRegistry() {
  BridgeRegistry r;
  using Sync = BridgeRegistry::SyncHandler;

  // Session.
  // Reading the session starts it too, so a page needs no separate first call.
  r.add("getSession", Sync([](Page& page, const Json&) -> Result<Json> {
          page.start();
          return page.sessionJson();
        }));
  // This has the same body as getSession: it starts the page, then answers the session JSON.
  r.add("startSession", Sync([](Page& page, const Json&) -> Result<Json> {
          page.start();
          return page.sessionJson();
        }));
  // Answers the session JSON read after gate().useHere(), so the caller sees the state the switch
  // left behind.
  r.add("useHere", Sync([](Page& page, const Json&) -> Result<Json> {
          page.gate().useHere();
          return page.sessionJson();
        }));
  // This is registered as an async Handler, not Sync, because it awaits page.handOverReady(). It
  // answers null once that completes.
  r.add("handOverReady", BridgeRegistry::Handler([](Page& page, const Json&) -> Task<Result<Json>> {
          co_await page.handOverReady();
          co_return Json(nullptr);
        }));

  // Routes.
  r.add("parseRoute", Sync([](Page&, const Json& params) -> Result<Json> {
          auto fragment = stringParam(params, "fragment");
          if (!fragment) return Error{fragment.message()};
          // Once the fragment is a string, its parsed route goes straight to routeToJson with no
          // error branch.
          return routeToJson(parseRoute(*fragment));
        }));
  r.add("appRoot", Sync([](Page&, const Json& params) -> Result<Json> {
          auto fragment = stringParam(params, "fragment");
          if (!fragment) return Error{fragment.message()};
          auto token = sharedNoteToken(*fragment);
          // sharedToken is null when sharedNoteToken finds no token in the fragment.
          return Json{{"sharedToken", token ? Json(*token) : Json(nullptr)}};
        }));
  r.add("buildRoute", Sync([](Page&, const Json& params) -> Result<Json> {
          // An absent "route" becomes JSON null here, so routeFromJson decides the error text for
          // a missing route.
          auto route = routeFromJson(params.value("route", Json()));
          if (!route) return Error{route.message()};
          return Json{{"fragment", buildRoute(*route)}};
        }));
  r.add("isNoteView", Sync([](Page&, const Json& params) -> Result<Json> {
          // As with buildRoute, an absent "view" becomes JSON null and viewFromJson reports the
          // error.
          auto view = viewFromJson(params.value("view", Json()));
          if (!view) return Error{view.message()};
          return Json(isNoteView(*view));
        }));

  // Preferences.
  r.add("getPreferences", Sync([](Page& page, const Json&) -> Result<Json> {
          // This works without an open session: snapshotOf then gives null, and the answer lists
          // only the fixed sidebar sections.
          return preferencesJson(page, snapshotOf(page));
        }));
  r.add("setNoteSort", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto key = stringParam(params, "key");
          if (!key) return Error{key.message()};
          auto sort = sortKeyFromName(*key);
          // An unrecognised sort name fails before setNoteSort, so the stored preference stays as
          // it was.
          if (!sort) return Error{"unknown sort key"};
          page.prefs().setNoteSort(*sort);
          return preferencesJson(page, snapshotOf(page));
        }));
  r.add("setNoteDensity", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto d = stringParam(params, "density");
          if (!d) return Error{d.message()};
          // Only the two names pass this check. The ternary below therefore maps "snippet" to
          // Snippet and never sees any other text.
          if (*d != "snippet" && *d != "compact") return Error{"unknown density"};
          page.prefs().setNoteDensity(*d == "compact" ? Density::Compact : Density::Snippet);
          return preferencesJson(page, snapshotOf(page));
        }));
  r.add("toggleSidebarSection", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto id = stringParam(params, "id");
          if (!id) return Error{id.message()};
          // A known id is one of the four fixed sections or any id beginning with "stack:". The
          // stack name itself is not checked against the snapshot, but preferencesJson reports
          // only the stacks the snapshot holds.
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
          // Answers the stored string, or null when the key has nothing stored.
          return v ? Json(*v) : Json(nullptr);
        }));
  r.add("storageSet", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto key = stringParam(params, "key");
          if (!key) return Error{key.message()};
          if (!validStorageKey(*key)) return Error{"invalid key"};
          auto it = params.find("value");
          // A missing or null "value" removes the key instead of storing anything. A failing
          // remove reports its own message.
          if (it == params.end() || it->is_null()) {
            Status s = page.storage().remove(*key);
            if (!s) return Error{s.message()};
            return Json(nullptr);
          }
          // Numbers, booleans, arrays and objects are rejected rather than converted to text.
          if (!it->is_string()) return Error{"value must be a string or null"};
          std::string value = it->get<std::string>();
          // The size is counted in bytes of the string. A 1,048,576-byte value is stored, and a
          // 1,048,577-byte one fails.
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
          // "route" is optional here: absent or null leaves no route, while a malformed one fails
          // the whole call.
          if (auto it = params.find("route"); it != params.end() && !it->is_null()) {
            auto parsed = routeFromJson(*it);
            if (!parsed) return Error{parsed.message()};
            route = *parsed;
          }
          // Every starred note only when the view asks for all of them.
          std::size_t shortcutLimit = SIDEBAR_SHORTCUTS;
          // true lifts the limit to SIZE_MAX. false, absent or null keeps SIDEBAR_SHORTCUTS, and
          // any other type fails.
          if (auto it = params.find("allShortcuts"); it != params.end() && !it->is_null()) {
            if (!it->is_boolean()) return Error{"params.allShortcuts must be a boolean"};
            if (it->get<bool>()) shortcutLimit = SIZE_MAX;
          }
          // The snapshot is read only after every param has been checked.
          const SnapshotPtr snap = (*repo)->getSnapshot();
          AccountInfo account;
          // The account email is filled only when the gate has a user; otherwise AccountInfo is
          // left default-constructed.
          if (const auto& user = page.gate().user()) account.email = user->email;
          return sidebarModel(*snap, page.prefs(), route, account, shortcutLimit);
        }));
  r.add("getNoteList", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto route = routeFromJson(params.value("route", Json()));
          if (!route) return Error{route.message()};
          NoteListRequest req;
          req.route = *route;
          // The defaults are offset 0 and limit 50, and a limit of 0 passes the checks below.
          const Json offset = params.value("offset", Json(0));
          const Json limit = params.value("limit", Json(50));
          // Json(0) holds a signed integer, so the default passes through the second test. A
          // parsed 5 is unsigned and passes the first. -1 fails the comparison, and 2.5 fails both
          // tests because it is not an integer.
          if (!offset.is_number_unsigned() && !(offset.is_number_integer() && offset >= 0)) {
            return Error{"offset must be a non-negative integer"};
          }
          if (!limit.is_number_unsigned() && !(limit.is_number_integer() && limit >= 0)) {
            return Error{"limit must be a non-negative integer"};
          }
          req.offset = offset.get<std::size_t>();
          req.limit = limit.get<std::size_t>();
          // Sort and density come from the stored preferences, never from the params.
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
          // The task model depends on both the scheduler's current time and the page's zone, so
          // the same snapshot can group tasks differently at another time or in another zone.
          return tasksModel(*(*repo)->getSnapshot(), *filter, page.scheduler().now(), page.zone());
        }));
  r.add("setTaskChecked", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto id = stringParam(params, "noteId");
          if (!id) return Error{id.message()};
          const Json index = params.value("index", Json());
          const Json checked = params.value("checked", Json());
          // Only the types are checked here: a negative index passes this test and goes to
          // setTaskChecked as is.
          if (!index.is_number_integer() || !checked.is_boolean()) {
            return Error{"index (integer) and checked (boolean) are needed"};
          }
          RecordPtr note = (*repo)->getLive(Kind::Notes, *id);
          // When getLive gives no record, the call answers null without an error.
          if (!note) return Json(nullptr);
          // The new content is computed from the note's current content. updateNote's result is
          // discarded, and the call answers null.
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
          // Only the route's view reaches newNote. The answer bundles the note with the route and
          // fragment that newNote returned.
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
          // The "fields" object goes through the same parser as newNote's options, so content is
          // canonicalised and absent or null keys are left out.
          auto options = newNoteOptions(params.value("fields", Json()));
          if (!options) return Error{options.message()};
          Fields fields;
          if (options->notebookId) fields.push_back({field::notebook_id, *options->notebookId});
          if (options->title) fields.push_back({field::title, *options->title});
          if (options->content) fields.push_back({field::content, *options->content});
          if (options->tagIds) fields.push_back({field::tag_ids, Value::strings(*options->tagIds)});
          if (options->sourceUrl) fields.push_back({field::source_url, *options->sourceUrl});
          // is_template is pushed whenever it was given, so an explicit false is stored too.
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
          // Absent or null "stack" creates the notebook outside any stack, and a non-string fails.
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
          // The tag record goes through noteJson like any other record, so its bookkeeping fields
          // are stripped.
          return noteJson((*repo)->getOrCreateTag(*name));
        }));
  // byId reads "id" before calling getLive. noteJson turns a missing record into null.
  r.add("getNote", Sync(byId([](Repository& repo, const std::string& id) {
          return noteJson(repo.getLive(Kind::Notes, id));
        })));
  r.add("updateNote", Sync([](Page& page, const Json& params) -> Result<Json> {
          auto repo = openRepo(page);
          if (!repo) return Error{repo.message()};
          auto id = stringParam(params, "id");
          if (!id) return Error{id.message()};
          // An absent "changes" becomes JSON null, which noteChanges rejects as not an object.
          auto changes = noteChanges(params.value("changes", Json()));
          if (!changes) return Error{changes.message()};
          return noteJson((*repo)->updateNote(*id, *changes));
        }));
  r.add(
      "toggleShortcut", Sync(byId([](Repository& repo, const std::string& id) {
        // Reads the current flag and writes its negation, so two calls restore the original value.
        // A missing note answers null.
        RecordPtr n = repo.getLive(Kind::Notes, id);
        if (!n) return Json(nullptr);
        return noteJson(repo.updateNote(id, {{field::is_shortcut, !n->flag(field::is_shortcut)}}));
      })));
  r.add("toggleReminderDone", Sync(byId([](Repository& repo, const std::string& id) {
          RecordPtr n = repo.getLive(Kind::Notes, id);
          if (!n) return Json(nullptr);
          // If reminder_done_at is null, it is set to the scheduler clock's current time as ISO
          // text; otherwise it is cleared to a null Value. Repeated calls therefore alternate
          // between done and not done.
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
          // Answers null whatever deleteNotePermanently did.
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
          // The trimmed name is stored, so "  Work  " is saved as "Work". The query is passed
          // exactly as sent, and may be empty.
          const std::string_view trimmed = trimWhitespace(*name);
          if (trimmed.empty()) return Json(nullptr);  // a blank answer saves nothing
          RecordPtr saved = (*repo)->createSavedSearch(trimmed, *query);
          // Answered in the same shape noteJson gives any record, without its bookkeeping fields.
          return toJson(*stripBookkeeping(*saved));
        }));
  r.add("deleteSavedSearch", Sync(byId([](Repository& repo, const std::string& id) {
          // Answers null whatever deleteSavedSearch did.
          repo.deleteSavedSearch(id);
          return Json(nullptr);
        })));

  // These groups are added after the methods above, so a same-named method in one of them replaces
  // the earlier entry.
  addActionMethods(r);
  addManagementMethods(r);
  addEditorMethods(r);
  return r;
}

}  // namespace

// The function-local static is built on the first call, and every later call returns that same
// registry.
const BridgeRegistry& BridgeRegistry::standard() {
  static const BridgeRegistry registry = makeRegistry();
  return registry;
}

}  // namespace qm
