#pragma once
// Absolute http(s)/ws(s) addresses as the backend client uses them, and the rule that plain
// (unencrypted) connections go only to this machine.
#include <string>
#include <string_view>

#include "core/result.h"

namespace qm::sync {

struct Url {
  std::string scheme;  // lower case: http, https, ws, wss
  std::string host;    // without brackets for IPv6
  unsigned short port = 0;
  std::string target;  // path and query, at least "/"

  bool secure() const { return scheme == "https" || scheme == "wss"; }
  // "host:port" as the Host header wants it (brackets around IPv6).
  std::string hostHeader() const;
};

// Parses an absolute address. Only http, https, ws and wss are accepted; user information and
// fragments are refused.
Result<Url> parseUrl(std::string_view text);

// A literal loopback address (127.0.0.0/8, ::1, ::ffff:127.x.y.z) or the name "localhost".
bool isLoopbackHost(std::string_view host);

// The first label of the host name ("abcd" for abcd.supabase.co, "127" for 127.0.0.1).
std::string firstHostLabel(std::string_view host);

// Plain connections carry tokens in the clear: refused unless they stay on this machine.
Status checkTransportAllowed(const Url& url);

// Percent-encoding of a query value as URLSearchParams does it (space as '+').
std::string encodeQueryValue(std::string_view value);

}  // namespace qm::sync
