#pragma once
// The desktop window's rules that need no GTK: which navigations the web view may follow, which
// downloads it may save and where, which addresses the interface may open in the browser, the
// content security policy, and which start arguments are deep links.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_config.h"

namespace qm::host {

// The scheme of an address, lower-cased; empty when there is none.
std::string schemeOf(std::string_view uri);

enum class Navigation {
  Allow,          // own scheme, about, blob, data
  OpenInBrowser,  // http and https: cancelled here, handed to the desktop's browser
  Cancel,         // everything else (mailto, tel, file, deep links …): cancelled, nothing more
};
Navigation decideNavigation(std::string_view uri);

// Downloads of in-memory data (blob, data) and of the interface's own origin (an attachment's
// bytes under its file name); nothing fetched from elsewhere.
bool downloadAllowed(std::string_view uri);

// A file name the page suggested, made safe to put into the Downloads folder: no folders, no
// leading dots, no control characters; "lejupielāde" when nothing usable is left.
std::string safeFileName(std::string_view suggested);
// `folder/name`, or `folder/name (2).ext` … when that exists already.
std::filesystem::path freeDestination(const std::filesystem::path& folder, std::string_view name);

// The interface may open only backend addresses in the browser (provider sign-in).
bool openAddressAllowed(std::string_view uri, const BackendAddresses& backend);

// The content security policy of the host's pages (also written into index.html).
std::string hostContentSecurityPolicy(const BackendAddresses& backend);
// index.html with the policy as a meta element at the start of <head>.
std::string withPolicyMeta(std::string html, std::string_view policy);

// The quillmark:// addresses among start arguments, in order.
std::vector<std::string> deepLinksIn(const std::vector<std::string>& args);

}  // namespace qm::host
