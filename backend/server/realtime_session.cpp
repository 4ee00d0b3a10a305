/*
 * Runs one Realtime WebSocket connection as a state machine with no I/O. onFrame decodes a frame
 * in either wire format, validates it, and answers heartbeats, joins, leaves and token updates.
 * onChange sends a committed row change to the channels whose bindings match it. Joined channels
 * live in channels_, keyed by topic, and each holds its verified user, its token expiry and its
 * bindings. onFrame and expire both call closeExpired first, so expired channels are closed before
 * any other frame is produced. Once a malformed frame sets failure_, onFrame produces nothing
 * more.
 */
#include "realtime_session.h"

#include <algorithm>

#include "core/json_read.h"
#include "json_fields.h"

namespace qm::backend {

using nlohmann::json;

// A vsn such as "2.0.0" selects the array format; "1.0.0", or any value not starting with "2.",
// selects the object format.
RealtimeSession::RealtimeSession(const Jwt& jwt, std::string vsn, std::string apiKey)
    : jwt_(jwt), v2_(vsn.rfind("2.", 0) == 0), apiKey_(std::move(apiKey)) {}

std::string RealtimeSession::encode(const json& joinRef, const json& ref, const std::string& topic,
                                    const std::string& event, const json& payload) const {
  // The v2 frame is a five-element array in the same order onFrame reads it back; the v1 object
  // has no join_ref field.
  if (v2_) return json::array({joinRef, ref, topic, event, payload}).dump();
  return json{{"topic", topic}, {"event", event}, {"payload", payload}, {"ref", ref}}.dump();
}

// Every reply is a phx_reply whose payload wraps the status ("ok" or "error") and the response
// object.
std::string RealtimeSession::reply(const json& joinRef, const json& ref, const std::string& topic,
                                   const std::string& status, const json& response) const {
  return encode(joinRef, ref, topic, "phx_reply", {{"status", status}, {"response", response}});
}

// The id depends only on the four binding fields joined with "|". Identical bindings therefore get
// the same id on every join, both across channels and within one channel.
long long RealtimeSession::bindingId(const json& b) {
  std::string key = stringField(b, "event") + "|" + stringField(b, "schema") + "|" +
                    stringField(b, "table") + "|" + stringField(b, "filter");
  unsigned long long h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) {
    h ^= c;
    h *= 1099511628211ull;
  }
  // The remainder is at most 2147483646, so the id is positive and fits in 32 bits; a zero
  // remainder is mapped to 1 so that ids are never zero.
  long long id = static_cast<long long>(h % 2147483647ull);
  return id == 0 ? 1 : id;
}

namespace {
// Strings compare by their content, without quotes. Null becomes the text "null", so "col=eq.null"
// matches a JSON null. Other values use their JSON text, so true becomes "true".
std::string cellText(const json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_null()) return "null";
  return v.dump();
}

// Numbers compare numerically when the argument parses as a double, so 10 against "9" gives 1,
// where text order would give -1. When parsing throws, the text comparison below is used instead.
int compareCell(const json& v, const std::string& arg) {
  if (v.is_number()) {
    try {
      double a = v.get<double>(), b = std::stod(arg);
      return a < b ? -1 : (a > b ? 1 : 0);
    } catch (...) {
    }
  }
  std::string a = cellText(v);
  return a < arg ? -1 : (a > arg ? 1 : 0);
}
}  // namespace

// Only the first "=" and the first "." after it split the filter, so "price=gt.1.5" yields column
// price, op gt and argument "1.5". An empty filter accepts every record. A missing "=" or ".", a
// record without the column, or an unknown operator rejects the record.
bool RealtimeSession::filterMatches(const std::string& filter, const json& record) {
  if (filter.empty()) return true;
  size_t eq = filter.find('=');
  if (eq == std::string::npos) return false;
  std::string column = filter.substr(0, eq), rest = filter.substr(eq + 1);
  size_t dot = rest.find('.');
  if (dot == std::string::npos) return false;
  std::string op = rest.substr(0, dot), arg = rest.substr(dot + 1);
  if (!record.is_object() || !record.contains(column)) return false;
  const json& v = record[column];
  if (op == "eq") return compareCell(v, arg) == 0;
  if (op == "neq") return compareCell(v, arg) != 0;
  if (op == "lt") return compareCell(v, arg) < 0;
  if (op == "lte") return compareCell(v, arg) <= 0;
  if (op == "gt") return compareCell(v, arg) > 0;
  if (op == "gte") return compareCell(v, arg) >= 0;
  // "in" takes a parenthesised, comma-separated list such as "(a,b)". Items are compared exactly
  // as written, without trimming or unquoting. The loop also runs at i == list.size() so that the
  // last item is tested.
  if (op == "in") {
    if (arg.size() < 2 || arg.front() != '(' || arg.back() != ')') return false;
    std::string list = arg.substr(1, arg.size() - 2), item;
    for (size_t i = 0; i <= list.size(); ++i) {
      if (i == list.size() || list[i] == ',') {
        if (compareCell(v, item) == 0) return true;
        item.clear();
      } else {
        item += list[i];
      }
    }
    return false;
  }
  return false;
}

// A channel stays open while its exp is at or after now, so exp == now survives and exp == now - 1
// is closed. Each closed channel gets a system error frame and then a phx_close, and is erased
// through the returned iterator so the loop can continue.
void RealtimeSession::closeExpired(long long now, std::vector<std::string>& out) {
  for (auto it = channels_.begin(); it != channels_.end();) {
    if (it->second.expiresAt >= static_cast<double>(now)) {
      ++it;
      continue;
    }
    json jr = it->second.joinRef.empty() ? json(nullptr) : json(it->second.joinRef);
    // substr(9) removes the "realtime:" prefix. Every stored topic has it, because joins refuse
    // topics without it.
    out.push_back(encode(jr, nullptr, it->first, "system",
                         {{"extension", "system"},
                          {"status", "error"},
                          {"message", "Token has expired 0 seconds ago"},
                          {"channel", it->first.substr(9)}}));
    out.push_back(encode(jr, jr, it->first, "phx_close", json::object()));
    it = channels_.erase(it);
  }
}

namespace {

// Phoenix refs are decimal strings; numbers and null pass too, anything else is no message.
bool validRef(const json& v) {
  return v.is_null() || v.is_string() || v.is_number();
}

// A postgres_changes binding: an object whose known keys, when present, are strings.
bool validBinding(const json& b) {
  if (!b.is_object()) return false;
  for (const char* key : {"event", "schema", "table", "filter"})
    if (b.contains(key) && !b[key].is_string()) return false;
  return true;
}

}  // namespace

std::vector<std::string> RealtimeSession::expire(long long now) {
  std::vector<std::string> out;
  closeExpired(now, out);
  return out;
}

std::vector<std::string> RealtimeSession::onFrame(const std::string& text, long long now) {
  std::vector<std::string> out;
  // After a failure the connection is to be closed, so later frames are ignored, including their
  // expiry checks.
  if (!failure_.empty()) return out;
  closeExpired(now, out);
  // The lambda returns out by value, so frames already produced by closeExpired above are still
  // sent alongside the failure.
  auto malformed = [&] {
    failure_ = "malformed message";
    return out;
  };
  // Depth is bounded before a tree is built; every field is checked before it is read.
  auto parsed = qm::readJson(text);
  if (!parsed) return malformed();
  const json& msg = *parsed;
  json joinRef, ref, payload;
  std::string topic, event;
  // The array form must have exactly five elements; an array of any other length is malformed.
  if (msg.is_array() && msg.size() == 5) {
    if (!msg[2].is_string() || !msg[3].is_string()) return malformed();
    joinRef = msg[0];
    ref = msg[1];
    topic = msg[2].get<std::string>();
    event = msg[3].get<std::string>();
    payload = msg[4];
  } else if (msg.is_object()) {
    auto t = msg.find("topic"), e = msg.find("event");
    if (t == msg.end() || e == msg.end() || !t->is_string() || !e->is_string()) return malformed();
    // In the object form, join_ref and ref default to null, and a missing payload becomes an empty
    // object.
    joinRef = msg.value("join_ref", json());
    ref = msg.value("ref", json());
    topic = t->get<std::string>();
    event = e->get<std::string>();
    payload = msg.value("payload", json::object());
  } else {
    return malformed();
  }
  if (!validRef(joinRef) || !validRef(ref) || topic.size() > 1024 || event.size() > 256)
    return malformed();
  // A null payload is treated as empty, so null and missing payloads behave alike.
  if (payload.is_null()) payload = json::object();
  if (!payload.is_object()) return malformed();

  // Heartbeats are answered with a null join_ref and the client's ref, whatever channels are
  // joined.
  if (topic == "phoenix" && event == "heartbeat") {
    out.push_back(reply(nullptr, ref, topic, "ok", json::object()));
    return out;
  }

  if (event == "phx_join") {
    auto refuse = [&](const std::string& reason) {
      out.push_back(reply(joinRef, ref, topic, "error", {{"reason", reason}}));
      return out;
    };
    // The topic needs something after the nine characters of "realtime:", so "realtime:" alone is
    // refused.
    if (topic.rfind("realtime:", 0) != 0 || topic.size() <= 9) return refuse("invalid topic");
    // Rejoining an existing topic is allowed even at the limit, because it replaces a channel
    // rather than adding one.
    if (channels_.size() >= kMaxChannels && !channels_.count(topic))
      return refuse("too many channels on one connection");
    json config = payload.value("config", json::object());
    if (config.is_null()) config = json::object();
    if (!config.is_object()) return refuse("invalid config");
    // Without an access_token in the payload, the API key given to the constructor is verified as
    // the token.
    std::string token = apiKey_;
    if (payload.contains("access_token") && !payload["access_token"].is_null()) {
      if (!payload["access_token"].is_string()) return refuse("Invalid token: not a string");
      token = payload["access_token"].get<std::string>();
    }
    JwtCheck check = jwt_.verify(token, now);
    // Even a valid token is refused when it lacks a role or exp claim, because the channel needs
    // both.
    if (check.outcome != JwtCheck::Valid || !check.claims.contains("role") ||
        !check.claims.contains("exp"))
      return refuse(check.outcome == JwtCheck::Expired ? "Token has expired"
                                                       : "Invalid token: " + check.message);
    json bindings = config.value("postgres_changes", json::array());
    if (bindings.is_null()) bindings = json::array();
    if (!bindings.is_array() || bindings.size() > kMaxBindings ||
        !std::all_of(bindings.begin(), bindings.end(), validBinding))
      return refuse("invalid postgres_changes bindings");
    Channel ch;
    // The stored join ref is the join_ref if it is a string, else the ref if that is a string,
    // else empty. Later frames send an empty stored ref as null.
    ch.joinRef = joinRef.is_string() ? joinRef.get<std::string>()
                 : ref.is_string()   ? ref.get<std::string>()
                                     : "";
    // Only the role "authenticated" yields a user id, taken from the sub claim. Any other role
    // leaves it empty, and onChange never delivers to an empty id.
    ch.userId = stringField(check.claims, "role") == "authenticated"
                    ? stringField(check.claims, "sub")
                    : "";
    ch.expiresAt = check.claims["exp"].get<double>();
    json echo = json::array();
    for (const auto& b : bindings) {
      json e = b;  // echo exactly the keys the client sent, plus the id
      long long id = bindingId(b);
      e["id"] = id;
      echo.push_back(e);
      ch.bindings.push_back({id, stringField(b, "event", "*"), stringField(b, "schema"),
                             stringField(b, "table"), stringField(b, "filter")});
    }
    // Assignment replaces any earlier channel on the same topic, together with its bindings and
    // token.
    channels_[topic] = std::move(ch);
    out.push_back(reply(joinRef, ref, topic, "ok", {{"postgres_changes", echo}}));
    return out;
  }

  auto it = channels_.find(topic);
  if (it == channels_.end()) {
    out.push_back(reply(joinRef, ref, topic, "error", {{"reason", "unmatched topic"}}));
    return out;
  }
  // A leave gets an ok reply first, then a phx_close that carries the stored join ref as both
  // refs.
  if (event == "phx_leave") {
    json jr = it->second.joinRef.empty() ? json(nullptr) : json(it->second.joinRef);
    out.push_back(reply(joinRef, ref, topic, "ok", json::object()));
    out.push_back(encode(jr, jr, topic, "phx_close", json::object()));
    channels_.erase(it);
    return out;
  }
  if (event == "access_token") {
    // No reply, as the real service; an invalid new token closes the channel.
    json given = payload.value("access_token", json());
    // A null token is ignored. An empty string, or a string starting with "sb_", is also ignored
    // and the current token is kept. A non-string value goes on to be verified as an empty token.
    if (given.is_null()) return out;
    std::string token = given.is_string() ? given.get<std::string>() : "";
    if (given.is_string() && (token.empty() || token.rfind("sb_", 0) == 0)) return out;
    JwtCheck check = jwt_.verify(token, now);
    json jr = it->second.joinRef.empty() ? json(nullptr) : json(it->second.joinRef);
    if (check.outcome != JwtCheck::Valid || !check.claims.contains("exp")) {
      out.push_back(encode(
          jr, nullptr, topic, "system",
          {{"extension", "system"},
           {"status", "error"},
           {"message", check.outcome == JwtCheck::Expired ? "Token has expired" : "Invalid token"},
           {"channel", topic.substr(9)}}));
      out.push_back(encode(jr, jr, topic, "phx_close", json::object()));
      channels_.erase(it);
      return out;
    }
    // A valid new token may change the user. A role other than authenticated leaves the channel
    // open but receiving no changes.
    it->second.userId = stringField(check.claims, "role") == "authenticated"
                            ? stringField(check.claims, "sub")
                            : "";
    it->second.expiresAt = check.claims["exp"].get<double>();
    return out;
  }
  // Broadcast and presence are not offered; acknowledge so that the client does not wait.
  out.push_back(reply(joinRef, ref, topic, "ok", json::object()));
  return out;
}

// A change goes to a channel only when the channel's user equals the change's user_id and its
// token has not expired. Each such channel gets one frame carrying the ids of every binding that
// matched.
std::vector<std::string> RealtimeSession::onChange(const json& change, long long now) const {
  std::vector<std::string> out;
  if (!change.is_object()) return out;
  std::string owner = stringField(change, "user_id");
  // A change without a schema counts as public.
  std::string table = stringField(change, "table"),
              schema = stringField(change, "schema", "public");
  std::string type = stringField(change, "type");
  const json& record = change.contains("record") ? change["record"] : json::object();
  for (const auto& [topic, ch] : channels_) {
    // Rows are private to their owner, as their select policy says; an expired token sees
    // nothing, even before its channel is closed.
    if (ch.userId.empty() || ch.userId != owner) continue;
    if (ch.expiresAt < static_cast<double>(now)) continue;
    json ids = json::array();
    for (const auto& b : ch.bindings) {
      // A binding matches when its schema equals the change's or is "*", its table is empty, "*"
      // or equal, its upper-cased event is "*" or equals the type, and its filter accepts the
      // record. For example, event "insert" matches type "INSERT".
      if (b.schema != schema && b.schema != "*") continue;
      if (!b.table.empty() && b.table != "*" && b.table != table) continue;
      std::string ev = b.event;
      std::transform(ev.begin(), ev.end(), ev.begin(), ::toupper);
      if (ev != "*" && ev != type) continue;
      if (!filterMatches(b.filter, record)) continue;
      ids.push_back(b.id);
    }
    if (ids.empty()) continue;
    // errors is ["Error 413: Payload Too Large"] only when the change has truncated set to true;
    // otherwise it is null.
    json data = {{"schema", schema},
                 {"table", table},
                 {"type", type},
                 {"commit_timestamp", stringField(change, "commit_timestamp")},
                 {"columns", change.value("columns", json::array())},
                 {"record", record},
                 {"errors", change.value("truncated", json(false)) == true
                                ? json::array({"Error 413: Payload Too Large"})
                                : json(nullptr)}};
    // old_record is added only when the change has one and it is not null.
    if (change.contains("old_record") && !change["old_record"].is_null())
      data["old_record"] = change["old_record"];
    out.push_back(
        encode(nullptr, nullptr, topic, "postgres_changes", {{"ids", ids}, {"data", data}}));
  }
  return out;
}

}  // namespace qm::backend
