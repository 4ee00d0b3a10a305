/*
 * Converts routes to and from the address fragment and the bridge's JSON forms. parseRoute cuts
 * the query at the first "?", form-decodes each pair while keeping the first q and note, and
 * component-decodes at most two path segments; buildRoute writes the reverse, escaping path parts
 * with encodeComponent and query values with encodeFormValue. Both directions take kind names from
 * kKindNames, and the JSON forms take the parameter's key from paramKey. Parsing never fails: a
 * bad path part stays as written, bad query bytes become U+FFFD, and an unknown kind gives the All
 * view.
 */
#include "app/route.h"
#include "core/strings.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

namespace qm {

namespace {

// One table serves both directions: viewKindName searches it by kind and viewKindFromName by name,
// so a kind missing here is written as "all" and never parsed.
constexpr std::array<std::pair<ViewKind, std::string_view>, 14> kKindNames = {{
    {ViewKind::All, "all"},
    {ViewKind::Notebook, "notebook"},
    {ViewKind::Stack, "stack"},
    {ViewKind::Tag, "tag"},
    {ViewKind::Search, "search"},
    {ViewKind::Shortcuts, "shortcuts"},
    {ViewKind::Reminders, "reminders"},
    {ViewKind::Templates, "templates"},
    {ViewKind::Trash, "trash"},
    {ViewKind::Notebooks, "notebooks"},
    {ViewKind::Tags, "tags"},
    {ViewKind::Tasks, "tasks"},
    {ViewKind::Settings, "settings"},
    {ViewKind::Admin, "admin"},
}};

// Whether bytes are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // The sequence runs past the end of the input; for example "\xE2\x82" has n = 2 and fails at
      // k = 2.
      if (i + k >= s.size()) return false;
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    // Overlong forms are refused by the smallest value each length may carry: C0 80 decodes to 0
    // with n = 1 and is rejected. Values above U+10FFFF and UTF-16 surrogate halves are rejected
    // too.
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

// Strict decoding of a path part: any malformed escape or byte sequence leaves it as written.
std::string decodeComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // An escape needs two characters after "%", so a lone or trailing "%" or "%4" returns the
    // whole part undecoded rather than partly decoded.
    if (i + 2 >= text.size()) return std::string(text);
    const int hi = hexDigitValue(text[i + 1]);
    const int lo = hexDigitValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::string(text);
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Decoded bytes that are not UTF-8, such as those from "%FF", also leave the part exactly as
  // written, escapes included.
  if (!validUtf8(out)) return std::string(text);
  return out;
}

// Lenient form decoding of a query key or value: "+" is a space, a malformed escape stays as
// written, malformed UTF-8 becomes U+FFFD.
std::string decodeForm(std::string_view text) {
  std::string out = decodeFormBytes(text);
  if (validUtf8(out)) return out;
  // Replace each byte of a broken sequence, one U+FFFD per bad byte run start.
  std::string fixed;
  std::size_t i = 0;
  while (i < out.size()) {
    // The lead byte gives the length; a stray continuation byte or an invalid lead keeps length 1
    // and fails the check below.
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(out[i]);
    if ((c & 0xE0) == 0xC0)
      len = 2;
    else if ((c & 0xF0) == 0xE0)
      len = 3;
    else if ((c & 0xF8) == 0xF0)
      len = 4;
    // Example: "a\xE2\x82" keeps "a"; E2 claims three bytes but only two remain, so it becomes
    // U+FFFD, and 82 alone fails as well, giving a second U+FFFD.
    if (i + len <= out.size() && validUtf8(std::string_view(out).substr(i, len))) {
      fixed.append(out, i, len);
      i += len;
    } else {
      fixed += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return fixed;
}

// Component encoding leaves letters, digits and -_.!~*'() unescaped, the same set as JavaScript's
// encodeURIComponent; "/" and "?" are escaped, so a parameter cannot split the path.
bool unreservedComponent(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '!' || c == '~' || c == '*' || c == '\'' || c == '(' ||
         c == ')';
}

// Form encoding leaves fewer characters: letters, digits and -_.* only; encodeFormValue turns
// spaces into "+" before this check.
bool unreservedForm(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '*';
}

void appendEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  // The high nibble comes first, so a space becomes "%20" and "/" becomes "%2F".
  out.push_back(kHex[c >> 4]);
  out.push_back(kHex[c & 15]);
}

// An empty key marks a kind without a parameter; viewToJson then writes no field, and viewFromJson
// neither reads nor requires one.
std::string paramKey(ViewKind kind) {
  switch (kind) {
    case ViewKind::Notebook:
    case ViewKind::Tag:
      return "id";
    case ViewKind::Stack:
      return "name";
    case ViewKind::Search:
      return "query";
    default:
      return "";
  }
}

}  // namespace

std::string encodeComponent(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreservedComponent(c))
      out.push_back(ch);
    else
      appendEscape(out, c);
  }
  return out;
}

std::string encodeFormValue(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ')
      out.push_back('+');
    else if (unreservedForm(c))
      out.push_back(ch);
    else
      appendEscape(out, c);
  }
  return out;
}

std::string decodeFormValue(std::string_view text) {
  return decodeForm(text);
}

std::string_view viewKindName(ViewKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "all";
}

std::optional<ViewKind> viewKindFromName(std::string_view name) {
  for (const auto& [k, n] : kKindNames) {
    if (n == name) return k;
  }
  return std::nullopt;
}

bool isNoteView(const View& view) {
  switch (view.kind) {
    case ViewKind::Notebooks:
    case ViewKind::Tags:
    case ViewKind::Settings:
    case ViewKind::Tasks:
    case ViewKind::Admin:
      return false;
    default:
      return true;
  }
}

Route parseRoute(std::string_view fragment) {
  // Both "#/all" and "#all" are accepted; a fragment without "#" is parsed as it is.
  if (fragment.starts_with("#/"))
    fragment.remove_prefix(2);
  else if (fragment.starts_with("#"))
    fragment.remove_prefix(1);

  std::string_view path = fragment;
  std::string_view query;
  if (const auto q = fragment.find('?'); q != std::string_view::npos) {
    path = fragment.substr(0, q);
    query = fragment.substr(q + 1);
    // Anything after a second "?" is dropped, so "#/search?q=a?b" searches for "a".
    if (const auto again = query.find('?'); again != std::string_view::npos) {
      query = query.substr(0, again);
    }
  }

  std::optional<std::string> q, note;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pairs from "&&" or a trailing "&" are skipped.
    if (pair.empty()) continue;
    const auto eq = pair.find('=');
    const std::string key = decodeForm(pair.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : decodeForm(pair.substr(eq + 1));
    // Only the first q and the first note count; a key without "=" gives an empty value, so "?q"
    // yields an empty search.
    if (key == "q" && !q) q = value;
    if (key == "note" && !note) note = value;
  }

  std::vector<std::string> parts;
  std::string_view rest = path;
  // At most two segments are read, and the rest is ignored: "notebook/abc/x" gives id "abc".
  for (int i = 0; i < 2; ++i) {
    const auto slash = rest.find('/');
    parts.push_back(decodeComponent(rest.substr(0, slash)));
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }

  Route route;
  // An empty note= is the same as no open note.
  if (note && !note->empty()) route.noteId = std::move(*note);
  const std::string& first = parts[0];
  const std::string second = parts.size() > 1 ? parts[1] : std::string();
  const auto kind = viewKindFromName(first);
  // An unknown first segment keeps the default All view but still opens the note.
  if (!kind) return route;
  route.view.kind = *kind;
  switch (*kind) {
    case ViewKind::Notebook:
    case ViewKind::Tag:
    case ViewKind::Stack:
      // These kinds take their parameter from the second path segment, which is empty when absent;
      // Search ignores the path and reads q.
      route.view.param = second;
      break;
    case ViewKind::Search:
      route.view.param = q.value_or("");
      break;
    default:
      break;
  }
  return route;
}

std::optional<std::string> sharedNoteToken(std::string_view fragment) {
  // Only the exact "#/s/" prefix counts, not "#s/".
  if (!fragment.starts_with("#/s/")) return std::nullopt;
  fragment.remove_prefix(4);
  std::size_t n = 0;
  while (n < fragment.size() && ((fragment[n] >= '0' && fragment[n] <= '9') ||
                                 (fragment[n] >= 'a' && fragment[n] <= 'f'))) {
    ++n;
  }
  // The run must be at least 24 characters; what follows it is ignored, so a run of 30 hex
  // characters followed by "?x" returns those 30.
  if (n < 24) return std::nullopt;
  return std::string(fragment.substr(0, n));
}

std::string buildRoute(const Route& route) {
  std::string out = "#/";
  out += viewKindName(route.view.kind);
  std::vector<std::pair<std::string, std::string>> params;
  switch (route.view.kind) {
    case ViewKind::Notebook:
    case ViewKind::Tag:
    case ViewKind::Stack:
      out += '/';
      out += encodeComponent(route.view.param);
      break;
    case ViewKind::Search:
      // A search query goes into the query string, not the path, which matches parseRoute: Search
      // "a b" with note "n1" builds "#/search?q=a+b&note=n1".
      params.emplace_back("q", route.view.param);
      break;
    default:
      break;
  }
  if (route.noteId) params.emplace_back("note", *route.noteId);
  for (std::size_t i = 0; i < params.size(); ++i) {
    out += i == 0 ? '?' : '&';
    out += params[i].first;
    out += '=';
    out += encodeFormValue(params[i].second);
  }
  return out;
}

nlohmann::json viewToJson(const View& view) {
  nlohmann::json out = {{"kind", viewKindName(view.kind)}};
  const std::string key = paramKey(view.kind);
  // The parameter is written even when it is empty, so an empty search still carries "query": "".
  if (!key.empty()) out[key] = view.param;
  return out;
}

nlohmann::json routeToJson(const Route& route) {
  return {{"view", viewToJson(route.view)},
          {"noteId", route.noteId ? nlohmann::json(*route.noteId) : nlohmann::json(nullptr)}};
}

Result<View> viewFromJson(const nlohmann::json& json) {
  if (!json.is_object() || !json.contains("kind") || !json["kind"].is_string()) {
    return Error{"view needs a kind"};
  }
  const auto kind = viewKindFromName(json["kind"].get<std::string>());
  if (!kind) return Error{"unknown view kind"};
  View view{*kind, {}};
  const std::string key = paramKey(*kind);
  if (!key.empty()) {
    auto it = json.find(key);
    if (it != json.end() && it->is_string())
      view.param = it->get<std::string>();
    else if (*kind != ViewKind::Search)
      return Error{"view needs " + key};
  }
  return view;
}

Result<Route> routeFromJson(const nlohmann::json& json) {
  if (!json.is_object()) return Error{"route must be an object"};
  auto it = json.find("view");
  if (it == json.end()) return Error{"route needs a view"};
  auto view = viewFromJson(*it);
  if (!view) return Error{view.message()};
  Route route{*view, std::nullopt};
  auto note = json.find("noteId");
  // An empty or non-string noteId means no open note, as in parseRoute.
  if (note != json.end() && note->is_string() && !note->get<std::string>().empty()) {
    route.noteId = note->get<std::string>();
  }
  return route;
}

}  // namespace qm
