/*
 * Exercises the browser-mode server's HTTP helpers directly on strings and a temporary folder,
 * with no server running. The helpers cover static file lookup under a UI folder, Host and Origin
 * checks against the served address, device cookie parsing and writing, and injection of a theme
 * attribute and a texts block into HTML. MIME types are chosen by file extension.
 */
#include "web/http_rules.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/core_fixture.h"

namespace qm {
namespace {

namespace fs = std::filesystem;

TEST(StaticFiles, ResolvesOnlyFilesInsideTheFolder) {
  testing::TempDir dir;
  const fs::path ui = dir.path() / "ui";
  fs::create_directories(ui / "assets");
  std::ofstream(ui / "index.html") << "<html></html>";
  std::ofstream(ui / "assets" / "a b.js") << "x";
  std::ofstream(dir.path() / "secret.txt") << "secret";
  // The link sits inside the UI folder but points to a file outside it, so its rejection below
  // shows that the resolved target, not the requested name, is checked.
  fs::create_symlink(dir.path() / "secret.txt", ui / "link.txt");

  // Expected values are canonical paths, so the resolver must return the fully resolved path. A
  // bare "/" maps to index.html.
  EXPECT_EQ(resolveStaticFile(ui, "/"), fs::canonical(ui / "index.html"));
  // The query string is dropped before lookup.
  EXPECT_EQ(resolveStaticFile(ui, "/index.html?x=1"), fs::canonical(ui / "index.html"));
  // Percent escapes are decoded, so "%20" finds the file whose name has a space.
  EXPECT_EQ(resolveStaticFile(ui, "/assets/a%20b.js"), fs::canonical(ui / "assets" / "a b.js"));
  // Every request below is refused, including "/assets/../index.html", whose target lies inside
  // the folder. The list also covers encoded dot segments in either case, encoded slashes, a
  // doubled slash, directories, a NUL escape, a malformed escape, a backslash and a target without
  // a leading slash.
  for (const char* bad : {"/../secret.txt", "/%2e%2e/secret.txt", "/%2E%2E%2Fsecret.txt",
                          "/assets/..%2f..%2fsecret.txt", "/assets/../index.html", "/./index.html",
                          "//etc/passwd", "/assets", "/assets/", "/link.txt", "/x%00.html", "/%zz",
                          "/..\\secret.txt", "index.html", "/missing.js"}) {
    EXPECT_FALSE(resolveStaticFile(ui, bad)) << bad;
  }
}

TEST(Origins, OnlyTheServedHostAndItsOwnOrigin) {
  // The port must be present and must match, while the host name is compared without regard to
  // case, and "localhost" is accepted alongside the loopback address.
  const auto hosts = servedHosts("127.0.0.1", 8123);
  EXPECT_TRUE(hostAllowed(hosts, "127.0.0.1:8123"));
  EXPECT_TRUE(hostAllowed(hosts, "LOCALHOST:8123"));
  EXPECT_FALSE(hostAllowed(hosts, "127.0.0.1"));
  EXPECT_FALSE(hostAllowed(hosts, "evil.example:8123"));  // DNS rebinding
  EXPECT_FALSE(hostAllowed(hosts, "127.0.0.1:8124"));
  EXPECT_TRUE(originAllowed(hosts, "http://127.0.0.1:8123"));
  // An origin must match both scheme and port, and the literal "null" origin is refused.
  EXPECT_FALSE(originAllowed(hosts, "https://127.0.0.1:8123"));
  EXPECT_FALSE(originAllowed(hosts, "http://evil.example"));
  EXPECT_FALSE(originAllowed(hosts, "null"));
  // A server bound to port 80 accepts the bracketed IPv6 host with no port, but "localhost" is not
  // accepted for a LAN address.
  EXPECT_FALSE(hostAllowed(servedHosts("192.168.1.5", 80), "localhost"));
  EXPECT_TRUE(hostAllowed(servedHosts("::1", 80), "[::1]"));
}

TEST(DeviceCookie, ParsedAndWrittenStrictly) {
  // The value is trimmed of surrounding spaces, and the name must match whole, not as a suffix.
  EXPECT_EQ(cookieValue("a=1; quillmark-device=abc ; b=2", "quillmark-device"), "abc");
  EXPECT_FALSE(cookieValue("xquillmark-device=abc", "quillmark-device"));
  // A valid id is exactly 32 lowercase hex characters; uppercase is refused.
  EXPECT_TRUE(validDeviceId("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(validDeviceId("../../0123456789abcdef0123456789"));
  EXPECT_FALSE(validDeviceId("0123456789ABCDEF0123456789ABCDEF"));
  const std::string header = deviceCookieHeader("0123456789abcdef0123456789abcdef");
  EXPECT_NE(header.find("; HttpOnly"), std::string::npos);
  EXPECT_NE(header.find("; SameSite=Strict"), std::string::npos);
}

TEST(Theme, WrittenIntoTheHtmlStartTagOnly) {
  // The attribute goes first in the html start tag, before any existing attributes.
  EXPECT_EQ(withTheme("<!doctype html><html lang=\"lv\"><head>", "dark"),
            "<!doctype html><html data-theme=\"dark\" lang=\"lv\"><head>");
  EXPECT_EQ(withTheme("<html>", "light"), "<html data-theme=\"light\">");
  // Any value outside the known themes leaves the tag unchanged rather than being escaped.
  EXPECT_EQ(withTheme("<html>", "\"><script>"), "<html>");
  // The system's choice is no attribute at all: the stylesheet follows the system only then.
  EXPECT_EQ(withTheme("<html lang=\"lv\">", "system"), "<html lang=\"lv\">");
  // A tag whose name only begins with "html" is not touched.
  EXPECT_EQ(withTheme("<htmlx>", "dark"), "<htmlx>");
}

TEST(Texts, WrittenBeforeTheHeadEnds) {
  // The JSON script is placed just before "</head>" and followed by a newline; without a head
  // element the page is returned as it was.
  EXPECT_EQ(withTexts("<html><head><title>Q</title></head><body></body></html>", "{\"a\":1}"),
            "<html><head><title>Q</title><script type=\"application/json\" "
            "id=\"quillmark-texts\">{\"a\":1}</script>\n</head><body></body></html>");
  EXPECT_EQ(withTexts("<html><body></body></html>", "{}"), "<html><body></body></html>");
}

TEST(MimeTypes, ByExtension) {
  // The extension is matched without regard to case, and text types carry a UTF-8 charset.
  EXPECT_EQ(mimeTypeFor("a/index.HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(mimeTypeFor("app.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(mimeTypeFor("app.css"), "text/css; charset=utf-8");
  EXPECT_EQ(mimeTypeFor("x.svg"), "image/svg+xml");
  EXPECT_EQ(mimeTypeFor("x.unknown"), "application/octet-stream");
}

}  // namespace
}  // namespace qm
