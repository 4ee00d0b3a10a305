/*
 * Parses absolute http(s) addresses into scheme, host, port and path, refusing any text that a
 * later resolver could read differently. redirectAllowed then compares parsed origins and path
 * prefixes instead of raw strings to decide whether a redirect target falls under an allowed
 * entry.
 */
#include "redirect_rule.h"

#include <algorithm>
#include <cctype>

namespace qm::backend {

namespace {

// The segment is taken by value and every "%2e" or "%2E" in it is turned into a dot first, so
// "%2E%2e" and ".%2e" are both rejected as "..".
bool isDotSegment(std::string seg) {
  // "%2e" is a dot to whoever resolves the path later.
  for (size_t p;
       (p = seg.find("%2e")) != std::string::npos || (p = seg.find("%2E")) != std::string::npos;)
    seg.replace(p, 3, ".");
  return seg == "." || seg == "..";
}

}  // namespace

std::optional<WebAddress> parseWebAddress(const std::string& text) {
  if (text.empty() || text.size() > 2048) return std::nullopt;
  // Rejects spaces, control characters, DEL, every non-ASCII byte and backslashes before any
  // parsing begins.
  for (unsigned char c : text)
    if (c <= 0x20 || c >= 0x7f || c == '\\') return std::nullopt;
  size_t colon = text.find("://");
  if (colon == std::string::npos) return std::nullopt;
  WebAddress a;
  a.scheme = text.substr(0, colon);
  std::transform(a.scheme.begin(), a.scheme.end(), a.scheme.begin(), ::tolower);
  if (a.scheme != "http" && a.scheme != "https") return std::nullopt;
  size_t start = colon + 3;
  // The authority ends at the first "/", "?" or "#". An "@" anywhere in it is refused, so user
  // information never reaches the host comparison.
  size_t end = text.find_first_of("/?#", start);
  std::string authority =
      text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (authority.empty() || authority.find('@') != std::string::npos) return std::nullopt;
  std::string portText;
  // A bracketed host keeps its brackets, may contain only hex digits, colons and dots, and may be
  // followed only by ":port".
  if (authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return std::nullopt;
    a.host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      portText = rest.substr(1);
    }
    if (!std::all_of(a.host.begin() + 1, a.host.end() - 1,
                     [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; }))
      return std::nullopt;
  } else {
    size_t p = authority.find(':');
    a.host = authority.substr(0, p);
    if (p != std::string::npos) portText = authority.substr(p + 1);
    if (a.host.empty() || !std::all_of(a.host.begin(), a.host.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '.' || c == '-';
        }))
      return std::nullopt;
  }
  std::transform(a.host.begin(), a.host.end(), a.host.begin(), ::tolower);
  if (portText.empty()) {
    a.port = a.scheme == "https" ? 443 : 80;
  } else {
    // At most five digits are accepted before the range check, so stoi cannot overflow; "8080"
    // passes and "70000" fails.
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(), ::isdigit))
      return std::nullopt;
    a.port = std::stoi(portText);
    if (a.port < 1 || a.port > 65535) return std::nullopt;
  }
  if (end != std::string::npos && text[end] == '/') {
    size_t pathEnd = text.find_first_of("?#", end);
    a.path = text.substr(end, pathEnd == std::string::npos ? std::string::npos : pathEnd - end);
  } else {
    a.path = "/";
  }
  // Every segment after a slash is checked, so "/a/../b" fails at its second segment. A trailing
  // slash yields an empty final segment, which is allowed.
  size_t segStart = 1;
  while (segStart <= a.path.size()) {
    size_t slash = a.path.find('/', segStart);
    if (isDotSegment(a.path.substr(
            segStart, slash == std::string::npos ? std::string::npos : slash - segStart)))
      return std::nullopt;
    if (slash == std::string::npos) break;
    segStart = slash + 1;
  }
  return a;
}

bool redirectAllowed(const std::string& url, const std::vector<std::string>& allowed) {
  auto target = parseWebAddress(url);
  if (!target) return false;
  // Loopback hosts pass on any port and path, as long as the parser accepted the address.
  if (target->host == "127.0.0.1" || target->host == "localhost" || target->host == "[::1]")
    return true;
  for (const auto& entry : allowed) {
    auto rule = parseWebAddress(entry);
    if (!rule || rule->scheme != target->scheme || rule->host != target->host ||
        rule->port != target->port)
      continue;
    // Trailing slashes are stripped from the entry's path, so "/app/" acts as "/app". A path of
    // "/" becomes empty, which allows every path on that origin.
    std::string base = rule->path;
    while (!base.empty() && base.back() == '/') base.pop_back();
    const std::string& path = target->path;
    // The character after the prefix must be "/", so base "/app" allows "/app/x" but not "/apps".
    // The index is in range because a path equal to base is handled just before it.
    if (base.empty() || path == base || (path.rfind(base, 0) == 0 && path[base.size()] == '/'))
      return true;
  }
  return false;
}

}  // namespace qm::backend
