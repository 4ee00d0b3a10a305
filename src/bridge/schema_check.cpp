/*
 * Validates JSON values against a schema whose types are trees tagged by "k". checkParams and
 * checkAnswer look up a method under schema.methods and hand its params or result type to
 * checkValue, starting the path at "params" or "result". checkValue dispatches on the tag: refs
 * resolve through schema.types, or are checked against the lists in schema.enums when marked enum.
 * Arrays, records, objects and unions recurse, extending the path with "[i]" or ".key". The first
 * failure found is returned, and its message names the path and the expected type built by
 * describe.
 */
#include "bridge/schema_check.h"

#include <algorithm>

namespace qm {

namespace {

using Json = nlohmann::json;

// A short description of a type for messages: "string", "Route | null", "'a' | 'b'".
std::string describe(const Json& t) {
  // A union is the fall-through case: any tag not listed above is treated as one, and its
  // alternatives are joined. For example, a ref to Route and the prim null give "Route | null".
  const std::string k = t.at("k");
  if (k == "prim") return t.at("p");
  if (k == "lit") return t.at("v").dump();
  if (k == "ref") return t.at("name");
  if (k == "array") return describe(t.at("of")) + "[]";
  if (k == "record") return "an object of " + describe(t.at("of"));
  if (k == "object") return "an object";
  std::string out;
  for (const Json& alt : t.at("of")) out += (out.empty() ? "" : " | ") + describe(alt);
  return out;
}

// "json" accepts any value. "integer" rejects 1.5 while "number" accepts it, and an unrecognised
// prim name matches nothing.
bool primMatches(const std::string& p, const Json& v) {
  if (p == "string") return v.is_string();
  if (p == "integer") return v.is_number_integer();
  if (p == "number") return v.is_number();
  if (p == "boolean") return v.is_boolean();
  if (p == "null") return v.is_null();
  return p == "json";
}

Status mismatch(const std::string& path, const Json& type) {
  return Status::failure(path + " must be " + describe(type));
}

// Declared fields are checked in schema order, so the first missing required field or the first
// bad field decides the message, for example "params.id is required". Keys the schema does not
// declare are then rejected unless the type is marked open.
Status checkObject(const Json& schema, const Json& t, const Json& v, const std::string& path) {
  if (!v.is_object()) return mismatch(path, t);
  for (const Json& f : t.at("fields")) {
    const std::string& name = f.at("name").get_ref<const std::string&>();
    auto it = v.find(name);
    if (it == v.end()) {
      if (f.at("optional").get<bool>()) continue;
      return Status::failure(path + "." + name + " is required");
    }
    if (Status s = checkValue(schema, f.at("type"), *it, path + "." + name); !s) return s;
  }
  if (t.at("open").get<bool>()) return {};
  const Json& fields = t.at("fields");
  for (const auto& [key, value] : v.items()) {
    const bool known = std::any_of(fields.begin(), fields.end(),
                                   [&](const Json& f) { return f.at("name") == key; });
    if (!known) return Status::failure(path + "." + key + " is not expected");
  }
  return {};
}

}  // namespace

Status checkValue(const Json& schema, const Json& t, const Json& v, const std::string& path) {
  const std::string& k = t.at("k").get_ref<const std::string&>();
  if (k == "prim") return primMatches(t.at("p"), v) ? Status() : mismatch(path, t);
  if (k == "lit") return v == t.at("v") ? Status() : mismatch(path, t);
  if (k == "ref") {
    const std::string& name = t.at("name").get_ref<const std::string&>();
    // value() treats a ref without an "enum" key as a plain type ref. An enum value must be a
    // string that appears in schema.enums[name].
    if (t.value("enum", false)) {
      const Json& values = schema.at("enums").at(name);
      if (v.is_string() && std::find(values.begin(), values.end(), v) != values.end()) return {};
      return Status::failure(path + " must be one of " + name + " (" + values.dump() + ")");
    }
    // A non-enum ref is checked against the named type with the same path, so messages show the
    // field's path rather than the type's name.
    return checkValue(schema, schema.at("types").at(name), v, path);
  }
  if (k == "array") {
    if (!v.is_array()) return mismatch(path, t);
    // Elements are checked in order, and the first bad one is reported with its index, e.g.
    // "params.tag_ids[2] must be string".
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (Status s = checkValue(schema, t.at("of"), v[i], path + "[" + std::to_string(i) + "]");
          !s) {
        return s;
      }
    }
    return {};
  }
  if (k == "record") {
    if (!v.is_object()) return mismatch(path, t);
    // Every value of a record must fit the one "of" type, and a bad value is reported as path.key.
    for (const auto& [key, value] : v.items()) {
      if (Status s = checkValue(schema, t.at("of"), value, path + "." + key); !s) return s;
    }
    return {};
  }
  if (k == "object") return checkObject(schema, t, v, path);
  // A union: the first alternative that fits. When none does, the message of the alternative
  // that got furthest is the useful one; the longest message is a fair guess at it.
  Status best;
  // The first alternative that fits ends the check successfully.
  for (const Json& alt : t.at("of")) {
    Status s = checkValue(schema, alt, v, path);
    if (s) return s;
    // best starts as a success, so the first failure always replaces it. After that, a failure
    // replaces it only when its message is strictly longer.
    if (best || s.message().size() > best.message().size()) best = s;
  }
  // For a non-object value the message names the whole union, such as "params.x must be string |
  // null". Only object values get the longest alternative's more detailed message.
  if (!v.is_object()) return mismatch(path, t);
  return best;
}

Status checkParams(const Json& schema, std::string_view method, const Json& params) {
  // at() throws for a method name absent from schema.methods rather than returning a failed
  // Status.
  const Json& m = schema.at("methods").at(std::string(method));
  return checkValue(schema, m.at("params"), params, "params");
}

Status checkAnswer(const Json& schema, std::string_view method, const Json& result) {
  const Json& m = schema.at("methods").at(std::string(method));
  return checkValue(schema, m.at("result"), result, "result");
}

}  // namespace qm
