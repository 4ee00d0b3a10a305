// Helpers shared by the bridge's method bindings.
#include "bridge/support.h"

#include "content/note_body.h"
#include "core/ids.h"
#include "core/record_codec.h"

namespace qm {

using Json = nlohmann::json;

// A null pointer becomes JSON null. Otherwise the bookkeeping-stripped copy of the record is
// encoded, so the stored record itself is left unchanged.
Json noteJson(const RecordPtr& note) {
  if (!note) return nullptr;
  return toJson(*stripBookkeeping(*note));
}

// A non-object gives all options empty. A key whose value has the wrong JSON type is skipped
// silently rather than rejected.
NewNoteOptions newNoteOptions(const Json& options) {
  NewNoteOptions o;
  if (!options.is_object()) return o;
  auto str = [&](const char* key, std::optional<std::string>& into) {
    auto it = options.find(key);
    if (it != options.end() && it->is_string()) into = it->get<std::string>();
  };
  str("title", o.title);
  str("content", o.content);
  // A body is stored only in its canonical, sanitised form, whoever sends it.
  if (o.content) o.content = content::canonicalBody(*o.content);
  str("notebook_id", o.notebookId);
  str("source_url", o.sourceUrl);
  // The array's elements are taken to be strings, as the schema check for these params requires.
  if (auto it = options.find("tag_ids"); it != options.end() && it->is_array()) {
    o.tagIds = it->get<std::vector<std::string>>();
  }
  if (auto it = options.find("is_template"); it != options.end() && it->is_boolean()) {
    o.isTemplate = it->get<bool>();
  }
  return o;
}

// The fragment is built from the same route that is returned, so the two always agree.
Json newNoteJson(const NewNoteResult& r) {
  return {{"note", noteJson(r.note)},
          {"route", routeToJson(r.route)},
          {"fragment", buildRoute(r.route)}};
}

// The message is prefixed so it names the parameter, e.g. "params.route: …", and the code is
// always "badParams".
Result<Route> routeParam(const Json& route) {
  auto r = routeFromJson(route);
  if (!r) return Error{"params.route: " + r.message(), "badParams"};
  return r;
}

// The branch order matters. tag_ids and is_shortcut are converted before the null test. A null on
// any other key clears that field, so {"title": null} yields a title with an empty Value. Reminder
// times are parsed and then re-formatted, so any accepted ISO spelling is stored in one form.
Result<Fields> noteChanges(const Json& changes) {
  Fields out;
  for (const auto& [key, v] : changes.items()) {
    if (key == "tag_ids") {
      out.push_back({field::tag_ids, Value::strings(v.get<std::vector<std::string>>())});
    } else if (key == "is_shortcut") {
      out.push_back({field::is_shortcut, v.get<bool>()});
    } else if (v.is_null()) {
      out.push_back({Name(key), Value()});
    } else if (key == "reminder_at" || key == "reminder_done_at") {
      // Timestamps are kept in the stored form.
      auto t = parseIso(v.get<std::string>());
      // One unreadable timestamp fails the whole change set, and none of the earlier keys is
      // applied.
      if (!t) return Error{"params.changes." + key + ": unreadable timestamp", "badParams"};
      out.push_back({Name(key), Value(formatIso(*t))});
    } else if (key == "content") {
      out.push_back({field::content, Value(content::canonicalBody(v.get<std::string>()))});
    } else {
      out.push_back({Name(key), Value(v.get<std::string>())});
    }
  }
  return out;
}

}  // namespace qm
