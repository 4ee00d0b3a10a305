/*
 * Checks the host's policy functions against fixed inputs, one test per concern: which navigations
 * stay in the web view, open in the browser or are cancelled, which downloads are saved and under
 * what name, which external addresses may be opened, the content security policy and its insertion
 * into the start page, which command line arguments are deep links, and lookup and decompression
 * of the embedded interface files. Every function is pure except `freeDestination`, which looks at
 * a real folder. The embedded-file test needs the build to have embedded the interface.
 */
#include "host/policies.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/embedded_files.h"

namespace qm::host {
namespace {

namespace fs = std::filesystem;

// Schemes are matched without regard to case. Only the app's own origin, about:blank, blob: and
// data: stay in the view, and http(s) goes to the browser. Everything else is cancelled: the app's
// deep-link scheme, a scheme that merely starts like the app's, no scheme, and an empty string.
TEST(HostNavigation, OwnOriginAndInMemoryPagesStayBrowserLinksLeaveTheRestIsCancelled) {
  struct Case {
    const char* uri;
    Navigation expected;
  };
  const Case cases[] = {
      {"quillmark-app://app/index.html", Navigation::Allow},
      {"QUILLMARK-APP://app/#/notes", Navigation::Allow},
      {"about:blank", Navigation::Allow},
      {"blob:quillmark-app://app/5f0c", Navigation::Allow},
      {"data:text/plain,hello", Navigation::Allow},
      {"https://example.org/page", Navigation::OpenInBrowser},
      {"HTTP://example.org/", Navigation::OpenInBrowser},
      {"mailto:someone@example.org", Navigation::Cancel},
      {"tel:+37100000000", Navigation::Cancel},
      {"file:///etc/passwd", Navigation::Cancel},
      {"quillmark://auth-callback?code=x", Navigation::Cancel},
      {"javascript:alert(1)", Navigation::Cancel},
      {"quillmark-app-evil://app/", Navigation::Cancel},
      {"no scheme at all", Navigation::Cancel},
      {"", Navigation::Cancel},
  };
  for (const auto& c : cases) EXPECT_EQ(decideNavigation(c.uri), c.expected) << c.uri;
}

// For the app's scheme the host must be exactly "app". "other" and "app.evil" are refused, as are
// web and file addresses, while blob: and data: content is always saved.
TEST(HostDownloads, OnlyInMemoryDataAndTheOwnOriginAreSaved) {
  EXPECT_TRUE(downloadAllowed("blob:quillmark-app://app/0b5e"));
  EXPECT_TRUE(downloadAllowed("data:application/json,{}"));
  EXPECT_TRUE(downloadAllowed("quillmark-app://app/attachments/abc?download"));
  EXPECT_FALSE(downloadAllowed("quillmark-app://other/attachments/abc"));
  EXPECT_FALSE(downloadAllowed("quillmark-app://app.evil/x"));
  EXPECT_FALSE(downloadAllowed("https://example.org/file.zip"));
  EXPECT_FALSE(downloadAllowed("file:///etc/passwd"));
}

// Only the text after the last "/" or "\" is kept, control characters such as the line feed are
// dropped, and leading dots go, so ".bashrc" becomes "bashrc". When nothing is left, as with ".."
// or an empty name, the name falls back to "lejupielāde".
TEST(HostDownloads, SuggestedNamesCannotLeaveTheFolderAndNeverOverwrite) {
  EXPECT_EQ(safeFileName("Quillmark-2026-12-17.jex"), "Quillmark-2026-12-17.jex");
  EXPECT_EQ(safeFileName("../../.bashrc"), "bashrc");
  EXPECT_EQ(safeFileName("/etc/passwd"), "passwd");
  EXPECT_EQ(safeFileName("a\\b\\c.txt"), "c.txt");
  EXPECT_EQ(safeFileName("line\nbreak.txt"), "linebreak.txt");
  EXPECT_EQ(safeFileName(".."), "lejupielāde");
  EXPECT_EQ(safeFileName(""), "lejupielāde");

  const fs::path dir = fs::temp_directory_path() / ("qm-host-dl-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // A free name is returned as it is. A taken one gets " (n)" before the extension, starting at 2
  // and counting past numbers already in use.
  EXPECT_EQ(freeDestination(dir, "piezīme.html"), dir / "piezīme.html");
  std::ofstream(dir / "piezīme.html") << "x";
  EXPECT_EQ(freeDestination(dir, "piezīme.html"), dir / "piezīme (2).html");
  std::ofstream(dir / "piezīme (2).html") << "x";
  EXPECT_EQ(freeDestination(dir, "piezīme.html"), dir / "piezīme (3).html");
  fs::remove_all(dir);
}

// An address opens only if it is a configured base followed by "/". The bare base, a longer host
// that merely begins with the base, and a base used as user info before "@" are all refused. The
// second base, configured with a trailing slash, still matches. With no backend configured nothing
// opens.
TEST(HostOpenAddress, OnlyBackendAddressesOpen) {
  const BackendAddresses backend{"https://api.quillmark.lv", "https://abc.supabase.co/"};
  EXPECT_TRUE(
      openAddressAllowed("https://api.quillmark.lv/auth/v1/authorize?provider=google", backend));
  EXPECT_TRUE(openAddressAllowed("https://abc.supabase.co/auth/v1/authorize", backend));
  EXPECT_FALSE(openAddressAllowed("https://api.quillmark.lv", backend));  // needs "/…"
  EXPECT_FALSE(openAddressAllowed("https://api.quillmark.lv.evil.lv/x", backend));
  EXPECT_FALSE(openAddressAllowed("https://api.quillmark.lv@evil.lv/x", backend));
  EXPECT_FALSE(openAddressAllowed("https://example.org/", backend));
  EXPECT_FALSE(openAddressAllowed("https://anything/", BackendAddresses{}));
}

TEST(HostPolicy, ContentSecurityPolicyNamesTheBackendAndGoesIntoTheStartPage) {
  // With no backend, connect-src allows only the page itself and the app origin. The policy also
  // forbids plugins and allows WebAssembly compilation.
  const std::string local = hostContentSecurityPolicy({});
  EXPECT_NE(local.find("connect-src 'self' quillmark-app://app;"), std::string::npos) << local;
  EXPECT_NE(local.find("object-src 'none'"), std::string::npos);
  EXPECT_NE(local.find("script-src 'self' 'wasm-unsafe-eval';"), std::string::npos);
  // For each backend the https origin and its wss counterpart are added, with trailing slashes
  // dropped.
  const std::string hosted = hostContentSecurityPolicy({"https://api.q.lv/", "https://p.sb.co"});
  EXPECT_NE(hosted.find("connect-src 'self' quillmark-app://app https://api.q.lv wss://api.q.lv "
                        "https://p.sb.co wss://p.sb.co;"),
            std::string::npos)
      << hosted;

  // The meta tag goes straight after "<head>" and a line feed, before the page's own head content,
  // and the policy ends with form-action 'none'. A page without "<head>" is returned unchanged.
  const std::string page = withPolicyMeta("<html><head><title>x</title></head></html>", local);
  EXPECT_EQ(page.find("<head>\n<meta http-equiv=\"Content-Security-Policy\" content=\"default-src"),
            page.find("<head>"));
  EXPECT_NE(page.find("form-action 'none'\"><title>"), std::string::npos) << page;
  EXPECT_EQ(withPolicyMeta("<p>no head</p>", local), "<p>no head</p>");
}

TEST(HostDeepLinks, OnlyQuillmarkAddressesAmongTheArguments) {
  EXPECT_EQ(
      deepLinksIn({"--automation", "quillmark://auth-callback?code=1", "https://x/",
                   "QUILLMARK://auth-callback#access_token=2", "quillmark:bad", "quillmarkx://y"}),
      (std::vector<std::string>{"quillmark://auth-callback?code=1",
                                "QUILLMARK://auth-callback#access_token=2"}));
}

TEST(HostEmbeddedFiles, TheBuiltInterfaceIsThereAndDecodesToItsSize) {
  // "/" resolves to the index entry, and the stored data is smaller than the decoded size.
  const EmbeddedFile* index = findEmbeddedFile("/");
  ASSERT_NE(index, nullptr);
  EXPECT_STREQ(index->path, "/index.html");
  EXPECT_LT(index->compressedSize, index->size);
  auto html = decompress(*index);
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<script type=\"module\" src=\"app.js\">"), std::string::npos);
  // A query string is ignored in the lookup, while ".." paths and unknown names find nothing.
  EXPECT_EQ(findEmbeddedFile("/app.js?v=1"), findEmbeddedFile("/app.js"));
  ASSERT_NE(findEmbeddedFile("/app.js"), nullptr);
  EXPECT_TRUE(decompress(*findEmbeddedFile("/app.js")));
  EXPECT_EQ(findEmbeddedFile("/../CMakeLists.txt"), nullptr);
  EXPECT_EQ(findEmbeddedFile("/nothing.js"), nullptr);

  // A damaged entry is refused, not served short.
  EmbeddedFile damaged = *index;
  // One byte more than the data decodes to must make `decompress` fail instead of returning
  // shorter content.
  damaged.size += 1;
  EXPECT_FALSE(decompress(damaged));
}

}  // namespace
}  // namespace qm::host
