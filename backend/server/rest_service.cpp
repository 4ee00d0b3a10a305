/*
 * Serves a PostgREST-style REST API over PostgreSQL. handle authenticates the caller and leases a
 * pooled connection, then either calls a public function under rpc/ or reads or writes one public
 * table. Request parameters become SQL whose identifiers are checked against the catalog and
 * quoted, and whose values are bound as parameters. Each statement runs in a transaction opened by
 * beginAs for the caller. Database errors are mapped to HTTP statuses and error bodies by
 * statusFor and postgrestError. Row results come back as one JSON array text plus a count.
 */
#include "rest_service.h"

#include <algorithm>
#include <set>

#include "caller.h"
#include "core/json_read.h"

namespace qm::backend {

using nlohmann::json;
using qm::readJson;

namespace {

// Doubles every double quote, so a"b becomes "a""b" and any name stays a single identifier.
std::string quoteIdent(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// An array literal for `col = ANY($n)`: every element quoted.
std::string arrayLiteral(const std::vector<std::string>& items) {
  // Quotes and backslashes are backslash-escaped, so the items a and b"c give {"a","b\"c"}. No
  // items give {}, an empty array.
  std::string out = "{";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += '"';
    for (char c : items[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

// Splits "a,b" at commas outside double quotes; strips the quotes.
std::vector<std::string> splitList(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  // Inside quotes a backslash takes the next character literally, so `a,"b,c"` splits into a and
  // b,c. An empty text yields one empty item, never none.
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size()) {
        cur += text[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        cur += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

struct Relation {
  std::string name;
  std::set<std::string> columns;
};

// Holds the WHERE text (empty, or starting with " WHERE "), its parameters in $n order, and a
// message that is non-empty when parsing failed.
struct Query {
  std::string where;
  PgParams params;
  std::string error;
};

// Privilege errors give 401 for anon callers and 403 otherwise. A "PT" code carries its own
// status, so PT404 gives 404; digits outside 100 to 599 fall through. Anything left unmatched is
// 400.
int statusFor(const std::string& code, bool anon) {
  if (code == "42501") return anon ? 401 : 403;
  if (code == "23503" || code == "23505") return 409;
  if (code == "42P01" || code == "42883") return 404;
  if (code == "25006") return 405;
  if (code.size() == 5 && code.rfind("PT", 0) == 0) {
    int s = std::atoi(code.c_str() + 2);
    if (s >= 100 && s <= 599) return s;
  }
  // Class prefixes are checked after the exact codes, so P0001 gives 400 before the P0 class could
  // give 500.
  if (code.rfind("08", 0) == 0 || code.rfind("53", 0) == 0) return 503;
  if (code.rfind("0L", 0) == 0 || code.rfind("0P", 0) == 0 || code.rfind("28", 0) == 0) return 403;
  if (code == "P0001") return 400;
  for (const char* cls :
       {"09", "25", "2D", "38", "39", "3B", "40", "55", "57", "58", "F0", "HV", "P0", "XX"})
    if (code.rfind(cls, 0) == 0) return 500;
  return 400;
}

json nullable(const std::optional<std::string>& v) {
  return v ? json(*v) : json(nullptr);
}

}  // namespace

HttpResponse postgrestError(int status, const std::string& code, const std::string& message,
                            const std::optional<std::string>& details,
                            const std::optional<std::string>& hint) {
  return HttpResponse::json(status, {{"code", code},
                                     {"details", nullable(details)},
                                     {"hint", nullable(hint)},
                                     {"message", message}});
}

HttpResponse postgrestError(const PgResult& err, bool anon) {
  return postgrestError(statusFor(err.sqlstate(), anon), err.sqlstate(), err.message(),
                        err.detail(), err.hint());
}

namespace {

// Both outcomes use status 401. An expired token gives PGRST303 plus a WWW-Authenticate header
// with the message; any other failure gives PGRST301.
HttpResponse jwtError(const JwtCheck& check) {
  bool expired = check.outcome == JwtCheck::Expired;
  auto r = postgrestError(401, expired ? "PGRST303" : "PGRST301", check.message);
  if (expired)
    r.set("WWW-Authenticate",
          "Bearer error=\"invalid_token\", error_description=\"" + check.message + "\"");
  return r;
}

// Looks a relation of the public schema up; none when it does not exist.
std::optional<Relation> findRelation(PgConnection& db, const std::string& name) {
  // Lists the live columns (attnum above 0, not dropped) of a public relation of one of the listed
  // kinds. A failed query is treated the same as a missing relation.
  auto r = db.exec(
      "SELECT a.attname FROM pg_catalog.pg_class c "
      "JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = c.oid AND a.attnum > 0 AND NOT "
      "a.attisdropped "
      "WHERE n.nspname = 'public' AND c.relname = $1 AND c.relkind IN ('r', 'v', 'm', 'p', 'f')",
      {name});
  if (!r.ok() || r.rows() == 0) return std::nullopt;
  Relation rel{name, {}};
  for (int i = 0; i < r.rows(); ++i) rel.columns.insert(r.get(i, 0));
  return rel;
}

// These query keys configure the request rather than filter a column.
const std::set<std::string> kReserved = {"select", "order",   "limit",
                                         "offset", "columns", "on_conflict"};

// Builds the WHERE clause from the request's filters (col=op.value), binding every value.
Query buildFilters(const HttpRequest& req, const Relation& rel, PgParams params) {
  Query q;
  q.params = std::move(params);
  std::vector<std::string> terms;
  // Each non-reserved key must be a real column. The first bad key or filter stops parsing with an
  // error.
  for (const auto& [key, raw] : req.query) {
    if (kReserved.count(key)) continue;
    if (!rel.columns.count(key)) {
      q.error = "column " + rel.name + "." + key + " does not exist";
      return q;
    }
    std::string value = raw;
    bool negate = false;
    // A "not." prefix wraps the finished term, so id=not.eq.5 gives NOT ("id" = $1).
    if (value.rfind("not.", 0) == 0) {
      negate = true;
      value = value.substr(4);
    }
    size_t dot = value.find('.');
    if (dot == std::string::npos) {
      q.error = "failed to parse filter (" + raw + ")";
      return q;
    }
    std::string op = value.substr(0, dot), arg = value.substr(dot + 1);
    std::string col = quoteIdent(key), term;
    // Placeholder numbers continue after the parameters passed in, so a PATCH body bound as $1
    // makes the first filter $2.
    auto bind = [&](std::string v) {
      q.params.emplace_back(std::move(v));
      return "$" + std::to_string(q.params.size());
    };
    static const std::map<std::string, std::string> cmp = {
        {"eq", "="}, {"neq", "<>"}, {"gt", ">"}, {"gte", ">="}, {"lt", "<"}, {"lte", "<="}};
    if (auto it = cmp.find(op); it != cmp.end()) {
      term = col + " " + it->second + " " + bind(arg);
    } else if (op == "like" || op == "ilike") {
      // "*" becomes "%", and the column is cast to text so that a column of any type can be
      // matched.
      std::replace(arg.begin(), arg.end(), '*', '%');
      term = col + "::text " + (op == "like" ? "LIKE " : "ILIKE ") + bind(arg);
    } else if (op == "is") {
      // "is" accepts only these four keywords, in any case, and binds no parameter.
      std::string lower = arg;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower == "null")
        term = col + " IS NULL";
      else if (lower == "true")
        term = col + " IS TRUE";
      else if (lower == "false")
        term = col + " IS FALSE";
      else if (lower == "unknown")
        term = col + " IS UNKNOWN";
      else {
        q.error = "failed to parse filter (" + raw + ")";
        return q;
      }
    } else if (op == "in") {
      if (arg.size() < 2 || arg.front() != '(' || arg.back() != ')') {
        q.error = "failed to parse filter (" + raw + ")";
        return q;
      }
      auto items = splitList(arg.substr(1, arg.size() - 2));
      // "in.()" gives one empty item from splitList. It is cleared, so the array is empty and
      // matches nothing.
      if (items.size() == 1 && items[0].empty()) items.clear();
      term = col + " = ANY(" + bind(arrayLiteral(items)) + ")";
    } else {
      q.error = "failed to parse filter (" + raw + ")";
      return q;
    }
    terms.push_back(negate ? "NOT (" + term + ")" : term);
  }
  // Terms are joined with AND, so two filters give " WHERE t1 AND t2".
  for (size_t i = 0; i < terms.size(); ++i) q.where += (i ? " AND " : " WHERE ") + terms[i];
  return q;
}

// An absent, empty or "*" select gives all columns. Otherwise each comma-separated item is trimmed
// of spaces, and "*" may be mixed with named columns: "id, *" gives "id", *.
std::optional<std::string> selectList(const HttpRequest& req, const Relation& rel,
                                      std::string& error) {
  auto sel = req.param("select");
  if (!sel || *sel == "*" || sel->empty()) return "*";
  std::string out;
  for (const auto& raw : splitList(*sel)) {
    std::string c = raw;
    c.erase(0, c.find_first_not_of(' '));
    c.erase(c.find_last_not_of(' ') + 1);
    if (c == "*") {
      out += (out.empty() ? "" : ", ") + std::string("*");
      continue;
    }
    if (!rel.columns.count(c)) {
      error = "column " + rel.name + "." + c + " does not exist";
      return std::nullopt;
    }
    out += (out.empty() ? "" : ", ") + quoteIdent(c);
  }
  return out;
}

std::optional<std::string> orderClause(const HttpRequest& req, const Relation& rel,
                                       std::string& error) {
  auto order = req.param("order");
  if (!order || order->empty()) return "";
  std::string out;
  // Each item is split at dots into a column and its modifiers, so "name.desc.nullslast" gives
  // "name" DESC NULLS LAST. Any other modifier fails the whole clause.
  for (const auto& item : splitList(*order)) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
      size_t dot = item.find('.', start);
      parts.push_back(item.substr(start, dot - start));
      if (dot == std::string::npos) break;
      start = dot + 1;
    }
    if (!rel.columns.count(parts[0])) {
      error = "column " + rel.name + "." + parts[0] + " does not exist";
      return std::nullopt;
    }
    std::string term = quoteIdent(parts[0]);
    for (size_t i = 1; i < parts.size(); ++i) {
      if (parts[i] == "asc")
        term += " ASC";
      else if (parts[i] == "desc")
        term += " DESC";
      else if (parts[i] == "nullsfirst")
        term += " NULLS FIRST";
      else if (parts[i] == "nullslast")
        term += " NULLS LAST";
      else {
        error = "failed to parse order (" + *order + ")";
        return std::nullopt;
      }
    }
    out += (out.empty() ? " ORDER BY " : ", ") + term;
  }
  return out;
}

bool wantsObject(const HttpRequest& req) {
  auto accept = req.header("accept");
  return accept && accept->find("application/vnd.pgrst.object+json") != std::string::npos;
}

bool wantsRepresentation(const HttpRequest& req) {
  auto prefer = req.header("prefer");
  return prefer && prefer->find("return=representation") != std::string::npos;
}

// Answers rows (a JSON array text and a count) as an array or, when asked, a single object.
HttpResponse rowsAnswer(const HttpRequest& req, int status, const std::string& array, long long n) {
  HttpResponse r;
  r.status = status;
  r.set("Content-Type", "application/json; charset=utf-8");
  if (wantsObject(req)) {
    // The object form needs exactly one row; any other count gives 406 with the count in the
    // details.
    if (n != 1)
      return postgrestError(406, "PGRST116", "Cannot coerce the result to a single JSON object",
                            "The result contains " + std::to_string(n) + " rows");
    auto rows = readJson(array);
    if (!rows || !rows->is_array() || rows->empty())
      return postgrestError(500, "PGRST000", "Could not read the result");
    r.body = (*rows)[0].dump();
  } else {
    r.body = array;
  }
  r.set("Content-Range", n == 0 ? "*/*" : "0-" + std::to_string(n - 1) + "/*");
  return r;
}

// The count is the second column of the first row; a result with no rows counts as 0.
long long toCount(const PgResult& r) {
  return r.rows() ? std::stoll(r.get(0, 1)) : 0;
}

}  // namespace

HttpResponse RestService::handle(const HttpRequest& req, const std::string& rest) {
  auto who = callerOf(req, jwt_);
  if (!who.caller) return jwtError(who.failure);
  const Caller& caller = *who.caller;
  bool anon = caller.role == "anon";

  // The lease is held until handle returns, across every statement below.
  auto lease = pool_.acquire();
  if (!lease)
    return postgrestError(503, "PGRST000", "Database client error. Retrying the connection.");
  PgConnection& db = **lease;

  // GET checks accept-profile and other methods check content-profile; any schema other than
  // public is refused.
  if (auto profile = req.header(req.method == "GET" ? "accept-profile" : "content-profile");
      profile && *profile != "public")
    return postgrestError(406, "PGRST106", "The schema must be one of the following: public");

  bool rpc = rest.rfind("rpc/", 0) == 0;
  if (rpc) {
    std::string fn = rest.substr(4);
    json args = json::object();
    if (req.method == "POST") {
      if (!req.body.empty()) {
        auto parsed = readJson(req.body);
        if (!parsed || !parsed->is_object())
          return postgrestError(400, "PGRST102", "Empty or invalid json");
        args = std::move(*parsed);
      }
    } else if (req.method == "GET") {
      // For GET, every query parameter is passed as a string argument.
      for (const auto& [k, v] : req.query) args[k] = v;
    } else {
      return postgrestError(405, "PGRST117", "Unsupported HTTP method: " + req.method);
    }
    // Candidate functions of that name in public, with their argument names and types.
    auto fns = db.exec(
        "SELECT p.oid, coalesce(p.proargnames, '{}')::text[], p.pronargs, p.pronargdefaults, "
        "p.proretset, t.typtype, p.prorettype = 'void'::regtype, "
        "ARRAY(SELECT format_type(x, NULL) FROM unnest(p.proargtypes) x), "
        "coalesce(p.proargmodes, '{}')::text[] "
        "FROM pg_catalog.pg_proc p JOIN pg_catalog.pg_namespace n ON n.oid = p.pronamespace "
        "JOIN pg_catalog.pg_type t ON t.oid = p.prorettype "
        "WHERE n.nspname = 'public' AND p.proname = $1",
        {fn});
    if (!fns.ok()) return postgrestError(fns, anon);
    std::vector<std::string> given;
    // given is sorted so that the not-found message lists the names in a stable order.
    for (auto it = args.begin(); it != args.end(); ++it) given.push_back(it.key());
    std::sort(given.begin(), given.end());
    auto parseArray = [](const std::string& lit) {
      std::vector<std::string> out;
      if (lit.size() < 2) return out;
      return lit == "{}" ? out : splitList(lit.substr(1, lit.size() - 2));
    };
    int chosen = -1;
    std::vector<std::string> names, types;
    // The first fitting candidate is used. Every given name must be an input argument, and the
    // first nargs - ndefaults inputs must all be given, since defaults cover the trailing ones.
    // For example, f(a, b default 1) fits {a} and {a, b} but not {b}.
    for (int i = 0; i < fns.rows() && chosen < 0; ++i) {
      auto allNames = parseArray(fns.get(i, 1));
      auto modes = parseArray(fns.get(i, 8));
      auto argTypes = parseArray(fns.get(i, 7));
      int nargs = std::stoi(fns.get(i, 2)), ndefaults = std::stoi(fns.get(i, 3));
      // Input arguments only (out/table columns also appear in proargnames).
      std::vector<std::string> inNames;
      // Modes i, b and v are kept as inputs. An empty modes array means every argument is an
      // input.
      for (size_t k = 0; k < allNames.size(); ++k)
        if (modes.empty() || modes[k] == "i" || modes[k] == "b" || modes[k] == "v")
          inNames.push_back(allNames[k]);
      if (static_cast<int>(inNames.size()) < nargs) continue;
      inNames.resize(nargs);
      bool fits = true;
      for (const auto& g : given)
        if (std::find(inNames.begin(), inNames.end(), g) == inNames.end()) fits = false;
      for (int k = 0; k < nargs - ndefaults; ++k)
        if (!args.contains(inNames[k])) fits = false;
      if (!fits) continue;
      chosen = i;
      names = inNames;
      types = argTypes;
    }
    if (chosen < 0) {
      std::string list;
      for (size_t i = 0; i < given.size(); ++i) list += (i ? ", " : "") + given[i];
      return postgrestError(
          404, "PGRST202",
          "Could not find the function public." + fn + "(" + list + ") in the schema cache",
          "Searched for the function public." + fn +
              (given.empty() ? " without parameters" : " with parameters " + list) +
              ", but no matches were found in the schema cache.");
    }
    // Arguments are converted by PostgreSQL from the bound JSON body, typed by the catalog.
    std::string call = "public." + quoteIdent(fn) + "(", recordDef;
    bool first = true;
    // Only the given arguments are passed, in named notation, so omitted ones take their defaults.
    // Each is read from x, the body converted by jsonb_to_record with the catalog's types.
    for (size_t k = 0; k < names.size(); ++k) {
      if (!args.contains(names[k])) continue;
      call += (first ? "" : ", ") + quoteIdent(names[k]) + " := x." + quoteIdent(names[k]);
      recordDef += (first ? "" : ", ") + quoteIdent(names[k]) + " " + types[k];
      first = false;
    }
    call += ")";
    std::string from =
        recordDef.empty() ? "" : " FROM jsonb_to_record($1::jsonb) AS x(" + recordDef + ")";
    bool retset = fns.get(chosen, 4) == "t", composite = fns.get(chosen, 5) == "c",
         isVoid = fns.get(chosen, 6) == "t";
    // Set-returning functions are aggregated into an array with a count. Composite results become
    // one JSON object, and scalars become their JSON value. SQL null becomes the text null. The
    // lateral join lets the call read the converted arguments.
    std::string sql;
    if (isVoid)
      sql = "SELECT " + call + from;
    else if (retset)
      sql = "SELECT coalesce(json_agg(to_json(r)), '[]')::text, count(*) FROM " +
            (recordDef.empty()
                 ? call + " r"
                 : "jsonb_to_record($1::jsonb) AS x(" + recordDef + "), LATERAL " + call + " r");
    else if (composite)
      sql = "SELECT coalesce(to_json(r), 'null')::text, 1 FROM " +
            (recordDef.empty()
                 ? call + " r"
                 : "jsonb_to_record($1::jsonb) AS x(" + recordDef + "), LATERAL " + call + " r");
    else
      sql = "SELECT coalesce(to_json(" + call + "), 'null')::text, 1" + from;

    // The last argument tells beginAs whether the request is a GET.
    auto begin = beginAs(db, caller, req, req.method == "GET");
    if (!begin.ok()) return postgrestError(begin, anon);
    PgParams params;
    // The argument object is bound as $1 only when the SQL refers to it.
    if (!recordDef.empty()) params.push_back(args.dump());
    auto res = db.exec(sql, params);
    if (!res.ok()) return postgrestError(res, anon);
    auto done = commit(db);
    if (!done.ok()) return postgrestError(done, anon);
    // A void function answers 204 with no body. A non-set result returns its JSON text as the body
    // without setting a status.
    if (isVoid) return HttpResponse::empty(204);
    if (retset) return rowsAnswer(req, 200, res.get(0, 0), toCount(res));
    HttpResponse r;
    r.set("Content-Type", "application/json; charset=utf-8");
    r.body = res.get(0, 0);
    return r;
  }

  // Tables.
  if (rest.empty() || rest.find('/') != std::string::npos)
    return postgrestError(404, "PGRST125", "Invalid path specified in request URL");
  // The path must name exactly one relation. Its catalog columns are what every later identifier
  // is checked against.
  auto rel = findRelation(db, rest);
  if (!rel)
    return postgrestError(404, "PGRST205",
                          "Could not find the table 'public." + rest + "' in the schema cache");
  std::string table = "public." + quoteIdent(rel->name);
  std::string error;
  // One write statement in its own transaction under the caller's role; the first failure wins.
  auto write = [&](const std::string& sql, const auto& params) {
    // write returns the result of beginAs, the statement or the commit, whichever fails first; if
    // none fails, it returns the statement's result.
    auto begin = beginAs(db, caller, req, false);
    if (!begin.ok()) return begin;
    auto res = db.exec(sql, params);
    if (!res.ok()) return res;
    auto done = commit(db);
    return done.ok() ? res : done;
  };

  if (req.method == "GET" || req.method == "HEAD") {
    auto cols = selectList(req, *rel, error);
    // Unknown columns use code 42703; other filter failures use PGRST100.
    if (!cols) return postgrestError(400, "42703", error);
    auto order = orderClause(req, *rel, error);
    if (!order) return postgrestError(400, "42703", error);
    Query q = buildFilters(req, *rel, {});
    if (!q.error.empty())
      return postgrestError(400, q.error.rfind("column", 0) == 0 ? "42703" : "PGRST100", q.error);
    std::string limit;
    // limit and offset must be plain digit strings. They are bound and cast to bigint, so limit=10
    // with one filter becomes " LIMIT $2::bigint".
    for (const char* key : {"limit", "offset"}) {
      if (auto v = req.param(key)) {
        if (v->empty() || v->find_first_not_of("0123456789") != std::string::npos)
          return postgrestError(400, "PGRST100", std::string("failed to parse ") + key);
        q.params.emplace_back(*v);
        limit += std::string(key == std::string("limit") ? " LIMIT $" : " OFFSET $") +
                 std::to_string(q.params.size()) + "::bigint";
      }
    }
    // The query is wrapped so that one row carries the JSON array of all rows and their count,
    // which rowsAnswer turns into the response.
    std::string sql = "SELECT coalesce(json_agg(to_json(t)), '[]')::text, count(*) FROM (SELECT " +
                      *cols + " FROM " + table + q.where + *order + limit + ") t";
    auto begin = beginAs(db, caller, req, true);
    if (!begin.ok()) return postgrestError(begin, anon);
    auto res = db.exec(sql, q.params);
    if (!res.ok()) return postgrestError(res, anon);
    commit(db);
    auto r = rowsAnswer(req, 200, res.get(0, 0), toCount(res));
    // HEAD runs the same query and keeps its headers, but drops the body.
    if (req.method == "HEAD") r.body.clear();
    return r;
  }

  bool represent = wantsRepresentation(req);
  // Without return=representation only a count is needed, so each row is reduced to 1 and the
  // array text is "[]".
  std::string returning = represent ? " RETURNING *" : " RETURNING 1";
  std::string wrap = represent
                         ? "SELECT coalesce(json_agg(to_json(w)), '[]')::text, count(*) FROM w"
                         : "SELECT '[]', count(*) FROM w";

  if (req.method == "POST" || req.method == "PATCH") {
    json body = readJson(req.body).value_or(json());
    // A single POSTed object is inserted as a one-row array.
    if (body.is_object() && req.method == "POST") body = json::array({body});
    bool okShape = req.method == "POST" ? body.is_array() : body.is_object();
    if (!okShape) return postgrestError(400, "PGRST102", "Empty or invalid json");
    std::set<std::string> keys;
    // A columns parameter fixes the column list. Otherwise the list is the union of keys over all
    // rows, and a row missing a key gets NULL there from json_populate_recordset.
    if (auto columns = req.param("columns")) {
      for (auto c : splitList(*columns)) keys.insert(c);
    } else {
      for (const auto& row : (body.is_array() ? body : json::array({body}))) {
        if (!row.is_object()) return postgrestError(400, "PGRST102", "Empty or invalid json");
        for (auto it = row.begin(); it != row.end(); ++it) keys.insert(it.key());
      }
    }
    std::string list;
    // The set keeps keys sorted and unique, and every key must be a column of the relation.
    for (const auto& k : keys) {
      if (!rel->columns.count(k))
        return postgrestError(
            400, "PGRST204",
            "Could not find the '" + k + "' column of '" + rel->name + "' in the schema cache");
      list += (list.empty() ? "" : ", ") + quoteIdent(k);
    }
    std::string sql;
    Query q;
    if (req.method == "POST") {
      if (list.empty()) return postgrestError(400, "PGRST102", "Empty or invalid json");
      q.params.emplace_back(body.dump());
      sql = "WITH w AS (INSERT INTO " + table + " (" + list + ") SELECT " + list +
            " FROM json_populate_recordset(NULL::" + table + ", $1::json)" + returning + ") " +
            wrap;
    } else {
      // The PATCH body is $1, so filters bind from $2.
      q = buildFilters(req, *rel, {body.dump()});
      if (!q.error.empty()) return postgrestError(400, "PGRST100", q.error);
      // An empty object changes nothing, so 204 is returned without running a statement.
      if (list.empty()) return HttpResponse::empty(204);
      sql = "WITH w AS (UPDATE " + table + " SET (" + list + ") = (SELECT " + list +
            " FROM json_populate_record(NULL::" + table + ", $1::json))" + q.where + returning +
            ") " + wrap;
    }
    auto res = write(sql, q.params);
    if (!res.ok()) return postgrestError(res, anon);
    // POST answers 201. PATCH answers 200 with representation and 204 without.
    int status = req.method == "POST" ? 201 : (represent ? 200 : 204);
    if (!represent) return HttpResponse::empty(status);
    return rowsAnswer(req, status, res.get(0, 0), toCount(res));
  }

  // Without filters, q.where is empty and the DELETE statement names the whole table.
  if (req.method == "DELETE") {
    Query q = buildFilters(req, *rel, {});
    if (!q.error.empty()) return postgrestError(400, "PGRST100", q.error);
    std::string sql = "WITH w AS (DELETE FROM " + table + q.where + returning + ") " + wrap;
    auto res = write(sql, q.params);
    if (!res.ok()) return postgrestError(res, anon);
    if (!represent) return HttpResponse::empty(204);
    return rowsAnswer(req, 200, res.get(0, 0), toCount(res));
  }
  return postgrestError(405, "PGRST117", "Unsupported HTTP method: " + req.method);
}

}  // namespace qm::backend
