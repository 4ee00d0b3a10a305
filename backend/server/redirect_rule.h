#pragma once
// Which addresses mail links and provider sign-ins may lead back to. Addresses are parsed, not
// compared as text: "https://notes.example.com.evil.example/" and
// "https://notes.example.com@evil.example/" start with an allowed text but lead elsewhere.
#include <optional>
#include <string>
#include <vector>

namespace qm::backend {

struct WebAddress {
  std::string scheme;  // http or https
  std::string host;    // lower case; IPv6 in brackets
  int port = 0;        // the scheme's default when none is given
  std::string path;    // "/" at least
};

// An absolute http(s) address without user information, blanks, control characters,
// backslashes or "."/".." path segments; none otherwise.
std::optional<WebAddress> parseWebAddress(const std::string& text);

// True when `url` has the origin (scheme, host, port) of one of `allowed` and its path lies
// under that entry's path on a segment boundary ("/app" allows "/app" and "/app/x", not
// "/apps"). Loopback origins (127.0.0.1, localhost, [::1]) are allowed on any port.
bool redirectAllowed(const std::string& url, const std::vector<std::string>& allowed);

}  // namespace qm::backend
