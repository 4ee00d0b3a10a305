/*
 * Parses absolute http, https, ws and wss addresses into scheme, host, port and target. It also
 * builds Host header values, recognises loopback hosts, refuses plain connections that leave this
 * machine and percent-encodes query values. parseUrl fills in the default port for the scheme and
 * a target of at least "/", so callers can use a Url without further checks.
 */
#include "sync/url.h"

#include <arpa/inet.h>

#include <cstring>

namespace qm::sync {

namespace {

// Only ASCII A to Z change; other bytes, UTF-8 included, pass through untouched.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

unsigned short defaultPort(std::string_view scheme) {
  return (scheme == "https" || scheme == "wss") ? 443 : 80;
}

}  // namespace

std::string Url::hostHeader() const {
  // A colon in the host is taken as IPv6 and bracketed: host ::1 with port 8080 gives
  // "[::1]:8080", while https on 443 gives the bare host.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != defaultPort(scheme)) h += ":" + std::to_string(port);
  return h;
}

Result<Url> parseUrl(std::string_view text) {
  Url url;
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return Error{"Not an absolute address", "bad_url"};
  url.scheme = lower(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https" && url.scheme != "ws" && url.scheme != "wss")
    return Error{"Unsupported address scheme: " + url.scheme, "bad_url"};
  std::string_view rest = text.substr(colon + 3);
  auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  std::string_view tail = slash == std::string_view::npos ? "" : rest.substr(slash);
  if (authority.find('@') != std::string_view::npos)
    return Error{"Addresses with user information are not accepted", "bad_url"};
  // Any '#' lands in the tail, because the tail starts at the first of "/?#".
  if (!tail.empty() && tail.find('#') != std::string_view::npos)
    return Error{"Addresses with a fragment are not accepted", "bad_url"};
  std::string_view portText;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Error{"Bad IPv6 address", "bad_url"};
    // A bracketed host is kept as written, not lower-cased.
    url.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return Error{"Bad address", "bad_url"};
      portText = after.substr(1);
    }
  } else {
    // The last colon splits off the port; with no colon, substr up to npos keeps the whole
    // authority as the host.
    auto p = authority.rfind(':');
    url.host = lower(authority.substr(0, p));
    if (p != std::string_view::npos) portText = authority.substr(p + 1);
  }
  if (url.host.empty()) return Error{"Address without a host", "bad_url"};
  // ':' is allowed so that IPv6 hosts pass this check.
  for (char c : url.host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '_';
    if (!ok) return Error{"Bad host name", "bad_url"};
  }
  url.port = defaultPort(url.scheme);
  if (!portText.empty()) {
    unsigned long v = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return Error{"Bad port", "bad_url"};
      v = v * 10 + unsigned(c - '0');
      // Checking after each digit stops v from growing on long digit runs; an empty port, as in
      // "h:", keeps the default.
      if (v > 65535) return Error{"Bad port", "bad_url"};
    }
    if (v == 0) return Error{"Bad port", "bad_url"};
    url.port = static_cast<unsigned short>(v);
  }
  url.target = tail.empty() ? "/" : std::string(tail);
  // A tail holding only a query gets a leading slash, so the target always starts with '/'.
  if (url.target.front() == '?') url.target.insert(0, "/");
  return url;
}

bool isLoopbackHost(std::string_view host) {
  if (lower(host) == "localhost") return true;
  std::string h(host);
  unsigned char b[16];
  if (::inet_pton(AF_INET, h.c_str(), b) == 1) return b[0] == 127;
  if (::inet_pton(AF_INET6, h.c_str(), b) != 1) return false;
  static const unsigned char v6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(b, v6, 16) == 0 || (std::memcmp(b, mapped, 12) == 0 && b[12] == 127);
}

std::string firstHostLabel(std::string_view host) {
  return std::string(host.substr(0, host.find('.')));
}

Status checkTransportAllowed(const Url& url) {
  if (url.secure() || isLoopbackHost(url.host)) return {};
  return Error{"Refusing an unencrypted connection to " + url.host +
                   ": plain http is allowed only to a loopback address",
               "insecure_url"};
}

std::string encodeQueryValue(std::string_view value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || c == '.' || c == '*';
    if (keep) {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace qm::sync
