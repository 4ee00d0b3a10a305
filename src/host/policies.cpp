/*
 * Address and file-name rules for the desktop window, all plain string and path work. The
 * navigation, download, open-address and deep-link checks each compare schemeOf's lower-cased
 * result against fixed schemes. A suggested download name passes through safeFileName and then
 * freeDestination. hostContentSecurityPolicy builds one policy string from the backend addresses,
 * and withPolicyMeta writes that string into a page's <head>.
 */
#include "host/policies.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace qm::host {

namespace fs = std::filesystem;

std::string schemeOf(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(uri[i]);
    const bool ok =
        std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

Navigation decideNavigation(std::string_view uri) {
  const std::string scheme = schemeOf(uri);
  if (scheme == ASSET_SCHEME || scheme == "about" || scheme == "blob" || scheme == "data") {
    return Navigation::Allow;
  }
  if (scheme == "http" || scheme == "https") return Navigation::OpenInBrowser;
  return Navigation::Cancel;
}

// With the asset origin as prefix, the origin followed by "/file" passes. The origin followed by
// ".other/file" fails because the character after the prefix is not '/', and the bare origin fails
// because it is not longer than the prefix.
bool downloadAllowed(std::string_view uri) {
  const std::string scheme = schemeOf(uri);
  if (scheme == "blob" || scheme == "data") return true;
  // Only the own origin, not another host name under the same scheme.
  return scheme == ASSET_SCHEME && uri.size() > ASSET_ORIGIN.size() &&
         uri.substr(0, ASSET_ORIGIN.size()) == ASSET_ORIGIN && uri[ASSET_ORIGIN.size()] == '/';
}

std::string safeFileName(std::string_view suggested) {
  // A path's last part only: the page names a file, never a folder.
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) {
    // "../../.bashrc" keeps ".bashrc" here, and the leading-dot strip below turns it into
    // "bashrc".
    suggested = suggested.substr(slash + 1);
  }
  std::string name;
  for (char c : suggested) {
    const auto u = static_cast<unsigned char>(c);
    // Only control bytes and DEL are dropped; bytes of 0x80 and up pass, so UTF-8 names stay
    // whole.
    if (u < 0x20 || u == 0x7f) continue;
    name.push_back(c);
  }
  const auto first = name.find_first_not_of(". ");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '.')) name.pop_back();
  if (name.size() > 200) name.resize(200);  // may cut a character; the folder still takes it
  return name.empty() ? std::string("lejupielāde") : name;
}

fs::path freeDestination(const fs::path& folder, std::string_view name) {
  const fs::path first = folder / fs::path(std::string(name));
  std::error_code ec;
  // exists() with an error code returns false when the check itself fails, so such a path counts
  // as free. If "report.pdf" is taken, the loop tries "report (2).pdf", then "report (3).pdf".
  // extension() takes only the last suffix, so "a.tar.gz" becomes "a.tar (2).gz".
  if (!fs::exists(first, ec)) return first;
  const std::string stem = first.stem().string();
  const std::string ext = first.extension().string();
  for (int n = 2; n < 10000; ++n) {
    fs::path candidate = folder / (stem + " (" + std::to_string(n) + ")" + ext);
    if (!fs::exists(candidate, ec)) return candidate;
  }
  return first;
}

namespace {

bool underPrefix(std::string_view uri, std::string_view base) {
  if (base.empty()) return false;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  if (uri.size() <= base.size() || uri.substr(0, base.size()) != base) return false;
  return uri[base.size()] == '/';
}

}  // namespace

bool openAddressAllowed(std::string_view uri, const BackendAddresses& backend) {
  const std::string scheme = schemeOf(uri);
  if (scheme != "https" && scheme != "http") return false;
  return underPrefix(uri, backend.baseUrl) || underPrefix(uri, backend.projectUrl);
}

namespace {

// "https://x.lv" → "https://x.lv wss://x.lv"
std::string withSocketOrigin(const std::string& url) {
  if (url.empty()) return {};
  std::string origin = url;
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  std::string socket = origin;
  if (socket.rfind("https://", 0) == 0) {
    socket.replace(0, 5, "wss");
  } else if (socket.rfind("http://", 0) == 0) {
    socket.replace(0, 4, "ws");
  }
  return " " + origin + " " + socket;
}

}  // namespace

std::string hostContentSecurityPolicy(const BackendAddresses& backend) {
  const std::string own(ASSET_ORIGIN);
  return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self' blob:; "
         "connect-src 'self' " +
         own + withSocketOrigin(backend.baseUrl) + withSocketOrigin(backend.projectUrl) +
         "; img-src 'self' " + own +
         " blob: data: https:; style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
         "frame-src blob:; media-src 'self' blob:; manifest-src 'self'; object-src 'none'; "
         "base-uri 'none'; form-action 'none'";
}

std::string withPolicyMeta(std::string html, std::string_view policy) {
  // Only a literal lowercase "<head>" without attributes is found; otherwise the page comes back
  // without the policy. at + 6 is just past those six characters.
  auto at = html.find("<head>");
  if (at == std::string::npos) return html;
  std::string escaped;
  // Escaping '"' and '&' keeps the policy inside the double-quoted content attribute.
  for (char c : policy) {
    if (c == '"') {
      escaped += "&quot;";
    } else if (c == '&') {
      escaped += "&amp;";
    } else {
      escaped.push_back(c);
    }
  }
  html.insert(at + 6,
              "\n<meta http-equiv=\"Content-Security-Policy\" content=\"" + escaped + "\">");
  return html;
}

std::vector<std::string> deepLinksIn(const std::vector<std::string>& args) {
  std::vector<std::string> links;
  for (const auto& a : args) {
    // "://" must follow the scheme directly, so an argument of the form "<scheme>:path" is not
    // taken.
    if (schemeOf(a) == DEEP_LINK_SCHEME && a.find("://") == DEEP_LINK_SCHEME.size()) {
      links.push_back(a);
    }
  }
  return links;
}

}  // namespace qm::host
