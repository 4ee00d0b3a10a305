/*
 * Provides the network-independent request and response types plus URL coding. parseTarget fills a
 * request's path and query by splitting first and then percent-decoding each piece, with '+' as a
 * space only in the query. Headers are stored under lower-case names, so lookups must use
 * lower-case names. Responses collect headers in order, duplicates included.
 */
#include "http_message.h"

namespace qm::backend {

std::optional<std::string> HttpRequest::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  // Exact lookup, so "Content-Type" finds nothing; the name must already be lower case.
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> HttpRequest::param(const std::string& name) const {
  // When a name repeats, the first value in the query wins.
  for (const auto& [k, v] : query)
    if (k == name) return v;
  return std::nullopt;
}

HttpResponse& HttpResponse::set(std::string name, std::string value) {
  // Appends rather than replaces, so calling it twice with one name sends two headers.
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

HttpResponse HttpResponse::json(int status, const nlohmann::json& body) {
  HttpResponse r;
  r.status = status;
  r.body = body.dump();
  r.set("Content-Type", "application/json; charset=utf-8");
  return r;
}

HttpResponse HttpResponse::empty(int status) {
  HttpResponse r;
  r.status = status;
  return r;
}

std::string percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only '%' followed by two hex digits is decoded; "%zz" or a trailing "%4" is copied through
    // unchanged.
    if (c == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string percentEncode(std::string_view text) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // Only unreserved characters pass. Every other byte becomes upper-case hex, so a space becomes
    // "%20".
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

void parseTarget(const std::string& target, std::string& path,
                 std::vector<std::pair<std::string, std::string>>& query) {
  size_t q = target.find('?');
  // The target is split before decoding, so "%3F" in the path stays part of the path as '?'.
  path = percentDecode(std::string_view(target).substr(0, q), false);
  query.clear();
  if (q == std::string::npos) return;
  std::string_view rest = std::string_view(target).substr(q + 1);
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view part = rest.substr(0, amp);
    // Empty pieces such as in "a=1&&b" are skipped. A key without '=' gets an empty value, and
    // only the first '=' splits, so "a=b=c" gives a and "b=c".
    if (!part.empty()) {
      size_t eq = part.find('=');
      query.emplace_back(
          percentDecode(part.substr(0, eq), true),
          eq == std::string_view::npos ? "" : percentDecode(part.substr(eq + 1), true));
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
}

}  // namespace qm::backend
