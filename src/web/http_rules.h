#pragma once
// The browser-mode transport's rules that need no network: which hosts and origins are ours,
// how a request path maps to a file under the interface folder, the content types, the content
// security policy and the device cookie.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The interface's content security policy, sent with every answer.
std::string_view contentSecurityPolicy();

// The features the interface never uses, switched off for it and anything it might embed.
std::string_view permissionsPolicy();

// The content type of a served file, by extension; unknown types are served as bytes.
std::string_view mimeTypeFor(const std::filesystem::path& file);

// The file below `root` that a request target names ("/" is index.html). Nothing for a target
// that is malformed, climbs out of the folder (also when encoded, or through a link), or names
// something that is not a regular file.
std::optional<std::filesystem::path> resolveStaticFile(const std::filesystem::path& root,
                                                       std::string_view target);

// The Host values under which the server is reached: the listening address with its port, and
// "localhost" when it listens on loopback.
std::vector<std::string> servedHosts(std::string_view address, unsigned short port);
bool hostAllowed(const std::vector<std::string>& hosts, std::string_view host);
// A request's Origin fits when it is the page's own: "http://" + one of our hosts.
bool originAllowed(const std::vector<std::string>& hosts, std::string_view origin);

inline constexpr std::string_view DEVICE_COOKIE = "quillmark-device";
// A device id: 32 lower-case hexadecimal characters.
bool validDeviceId(std::string_view id);
// The value of one cookie in a Cookie header.
std::optional<std::string> cookieValue(std::string_view header, std::string_view name);
std::string deviceCookieHeader(std::string_view deviceId);

// index.html with data-theme added to its <html> start tag (the stored theme applies before any
// script runs). Only dark and light are written: without the attribute the page follows the
// system's appearance.
std::string withTheme(std::string html, std::string_view theme);

// index.html with the interface's texts (a JSON object safe inside <script>) in a
// <script type="application/json" id="quillmark-texts"> element before </head>, so the page can
// draw its first screens before it reaches the core.
std::string withTexts(std::string html, std::string_view textsJson);

}  // namespace qm
