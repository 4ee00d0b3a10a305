// Helpers shared by the bridge's method files.
#include "app/bridge_support.h"

#include "content/note_body.h"

#include "app/page.h"
#include "app/route.h"
#include "core/ids.h"
#include "core/record_codec.h"

namespace qm {

using Json = nlohmann::json;

namespace {

// A timestamp field from the views: null, or an ISO text rewritten in the stored form.
Result<Value> timestampValue(const Json& v) {
  // Null clears the timestamp. A string is parsed and rewritten with formatIso, so the stored text
  // is in the stored form rather than the sender's spelling. Text parseIso cannot read fails.
  if (v.is_null()) return Value();
  if (!v.is_string()) return Error{"a timestamp must be a string or null"};
  auto t = parseIso(v.get<std::string>());
  if (!t) return Error{"unreadable timestamp"};
  return Value(formatIso(*t));
}

}  // namespace

// A missing key or any non-string value, null included, fails. For example, {"id": 5} gives
// "params.id must be a string".
Result<std::string> stringParam(const Json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_string()) {
    return Error{std::string("params.") + name + " must be a string"};
  }
  return it->get<std::string>();
}

// Every repository-backed method goes through here, so without a repository they all fail with
// "session not open".
Result<std::shared_ptr<Repository>> openRepo(Page& page) {
  auto repo = page.repository();
  if (!repo) return Error{"session not open"};
  return repo;
}

// Any record as the views see it: without the local bookkeeping fields.
Json noteJson(const RecordPtr& note) {
  // A null record becomes JSON null rather than an error.
  if (!note) return nullptr;
  return toJson(*stripBookkeeping(*note));
}

// Gives null when no repository is open, and callers such as preferencesJson must accept that.
SnapshotPtr snapshotOf(Page& page) {
  auto repo = page.repository();
  return repo ? repo->getSnapshot() : nullptr;
}

// The note fields the views may set, checked for type.
Result<Fields> noteChanges(const Json& changes) {
  // The first bad key fails the whole change, so no partial Fields list is returned.
  if (!changes.is_object()) return Error{"changes must be an object"};
  Fields out;
  for (const auto& [key, v] : changes.items()) {
    if (key == "title" || key == "content" || key == "notebook_id" || key == "source_url") {
      // Of the four text fields, only source_url accepts null, which clears it. title, content and
      // notebook_id must be strings.
      if (key == "source_url" && v.is_null()) {
        out.push_back({Name(key), Value()});
        continue;
      }
      if (!v.is_string()) return Error{key + " must be a string"};
      // A body is stored only in its canonical, sanitised form, whoever sends it.
      out.push_back(
          {Name(key), Value(key == "content" ? content::canonicalBody(v.get<std::string>())
                                             : v.get<std::string>())});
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
      // The error is prefixed with the key, for example "reminder_at: unreadable timestamp".
      auto t = timestampValue(v);
      if (!t) return Error{key + ": " + t.message()};
      out.push_back({Name(key), *t});
    } else {
      // Any other key, such as "id" or "is_template", is rejected.
      return Error{"field " + key + " cannot be changed here"};
    }
  }
  return out;
}

Result<NewNoteOptions> newNoteOptions(const Json& options) {
  NewNoteOptions o;
  // Null options give a NewNoteOptions with every field empty. Callers pass Json() when "options"
  // is absent.
  if (options.is_null()) return o;
  if (!options.is_object()) return Error{"options must be an object"};
  // Absent or null leaves the optional empty. A non-string fails with a message naming the key.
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
  // Content is canonicalised here, just as noteChanges does for "content".
  if (o.content) o.content = content::canonicalBody(*o.content);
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
  // The route is given both as JSON and as the fragment built from it.
  return {{"note", noteJson(r.note)},
          {"route", routeToJson(r.route)},
          {"fragment", buildRoute(r.route)}};
}

BridgeRegistry::SyncHandler withRepo(RepoMethod op) {
  // op runs only when openRepo finds a repository; otherwise openRepo's error is answered.
  return [op = std::move(op)](Page& page, const Json& params) -> Result<Json> {
    auto repo = openRepo(page);
    if (!repo) return Error{repo.message()};
    return op(page, **repo, params);
  };
}

// A method that takes {"id"} and runs one Repository operation on it.
BridgeRegistry::SyncHandler byId(std::function<Json(Repository&, const std::string&)> op) {
  // The id is read after the repository check, so without a session the call fails with "session
  // not open" even when "id" is bad.
  return withRepo(
      [op = std::move(op)](Page&, Repository& repo, const Json& params) -> Result<Json> {
        auto id = stringParam(params, "id");
        if (!id) return Error{id.message()};
        return op(repo, *id);
      });
}

// There are three outcomes: absent or null gives an empty optional, a string gives its value, and
// any other type fails.
Result<std::optional<std::string>> optionalStringParam(const Json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) return Error{std::string("params.") + name + " must be a string or null"};
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace qm
