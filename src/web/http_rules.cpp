/*
 * Stateless functions for serving the interface: fixed header values, content types by extension,
 * mapping a request target to a file, host and origin checks, device id and cookie parsing, and
 * two edits of index.html. resolveStaticFile is a pipeline. It strips the query, percent-decodes,
 * and rejects any unsafe segment. It then canonicalises the path and checks that it still lies
 * under the root.
 */
#include "web/http_rules.h"

#include <algorithm>

namespace qm {

namespace fs = std::filesystem;

std::string_view contentSecurityPolicy() {
  return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
         "connect-src 'self'; img-src 'self' blob: data: https:; "
         "style-src 'self' 'unsafe-inline'; font-src 'self' data:; frame-src blob:; "
         "media-src 'self' blob:; manifest-src 'self'; object-src 'none'; base-uri 'none'; "
         "form-action 'none'";
}

std::string_view permissionsPolicy() {
  return "accelerometer=(), autoplay=(), camera=(), display-capture=(), "
         "geolocation=(), gyroscope=(), hid=(), magnetometer=(), microphone=(), midi=(), "
         "payment=(), serial=(), usb=()";
}

std::string_view mimeTypeFor(const fs::path& file) {
  std::string ext = file.extension().string();
  // The extension is lower-cased first, so "LOGO.PNG" matches ".png". A file without an extension
  // falls through to bytes.
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".gz", "application/gzip"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // A '%' needs two more characters. "%4" or a trailing "%" makes the whole target malformed,
    // and "%zz" fails on its digits; "%20" becomes a space.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexDigit(s[i + 1]), lo = hexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

bool isWithin(const fs::path& child, const fs::path& root) {
  auto c = child.begin();
  // Walks both paths component by component; the child must start with every component of root.
  // With root /srv/ui, the child /srv/ui/a.js passes and /srv/uix/a.js fails at "uix".
  for (auto r = root.begin(); r != root.end(); ++r, ++c) {
    if (r->empty()) continue;  // trailing separator
    if (c == child.end() || *c != *r) return false;
  }
  return true;
}

}  // namespace

std::optional<fs::path> resolveStaticFile(const fs::path& root, std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (!path.starts_with('/')) return std::nullopt;
  auto decoded = percentDecode(path);
  if (!decoded) return std::nullopt;
  // This check runs after decoding, so "%00" or "%5c" cannot slip through. Likewise "%2e%2e"
  // decodes to ".." and is caught by the segment check below.
  if (decoded->find('\0') != std::string::npos || decoded->find('\\') != std::string::npos) {
    return std::nullopt;
  }
  // Every segment must be a plain name: no "..", no ".", no empty segment inside.
  std::string rel = decoded->substr(1);
  if (rel.empty()) rel = "index.html";
  std::string_view rest = rel;
  while (true) {
    const auto slash = rest.find('/');
    const std::string_view seg = rest.substr(0, slash);
    // Rejects "/a//b" and a trailing slash such as "/dir/", since both give an empty segment.
    if (seg.empty() || seg == "." || seg == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    rest = rest.substr(slash + 1);
  }
  std::error_code ec;
  const fs::path base = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // canonical follows symbolic links and fails for a path that does not exist, so a missing file
  // also gives nothing.
  const fs::path file = fs::canonical(base / rel, ec);
  if (ec || !isWithin(file, base)) return std::nullopt;  // links may not lead out
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  return file;
}

std::vector<std::string> servedHosts(std::string_view address, unsigned short port) {
  const std::string p = std::to_string(port);
  std::vector<std::string> out;
  const bool v6 = address.find(':') != std::string_view::npos;
  const std::string host = v6 ? "[" + std::string(address) + "]" : std::string(address);
  out.push_back(host + ":" + p);
  const bool loopback = address == "::1" || address.starts_with("127.");
  if (loopback) out.push_back("localhost:" + p);
  if (port == 80) {
    out.push_back(host);
    if (loopback) out.push_back("localhost");
  }
  return out;
}

bool hostAllowed(const std::vector<std::string>& hosts, std::string_view host) {
  // Only the incoming host is lower-cased; the list is compared exactly as servedHosts built it.
  std::string lower(host);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(hosts.begin(), hosts.end(), lower) != hosts.end();
}

bool originAllowed(const std::vector<std::string>& hosts, std::string_view origin) {
  if (!origin.starts_with("http://")) return false;
  return hostAllowed(hosts, origin.substr(7));
}

bool validDeviceId(std::string_view id) {
  if (id.size() != 32) return false;
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::optional<std::string> cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view part = header.substr(0, semi);
    // Parts are split at ';' and trimmed of spaces, and a part without '=' is skipped. The first
    // part whose name matches exactly wins: "a=1; b=2" with name b gives "2".
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    if (part.substr(0, eq) == name) return std::string(part.substr(eq + 1));
  }
  return std::nullopt;
}

std::string deviceCookieHeader(std::string_view deviceId) {
  // Ten years: a browser stays the same device until its cookies are cleared.
  return std::string(DEVICE_COOKIE) + "=" + std::string(deviceId) +
         "; Path=/; Max-Age=315360000; HttpOnly; SameSite=Strict";
}

std::string withTheme(std::string html, std::string_view theme) {
  // `system` (like anything unknown) leaves the attribute off: the page then follows the
  // system's appearance, which an attribute would override.
  if (theme != "dark" && theme != "light") return html;
  const auto at = html.find("<html");
  if (at == std::string::npos) return html;
  const std::size_t after = at + 5;
  // The tag must end right after "<html" or continue with '>' or whitespace. When "<html" ends the
  // string, the attribute is still inserted.
  if (after < html.size() && html[after] != '>' && html[after] != ' ' && html[after] != '\n' &&
      html[after] != '\t' && html[after] != '\r') {
    return html;  // some other tag that starts with "html"
  }
  // With dark, "<html lang=en>" becomes "<html data-theme="dark" lang=en>".
  html.insert(after, " data-theme=\"" + std::string(theme) + "\"");
  return html;
}

std::string withTexts(std::string html, std::string_view textsJson) {
  const auto at = html.find("</head>");
  // Without a </head> the page is served unchanged, with no texts embedded.
  if (at == std::string::npos) return html;
  html.insert(at, "<script type=\"application/json\" id=\"quillmark-texts\">" +
                      std::string(textsJson) + "</script>\n");
  return html;
}

}  // namespace qm
