// The backup download: streamed from a single-use address, only to the device whose page asked.
#include <gtest/gtest.h>

#include <sstream>

#include "interchange/jex_import.h"
#include "web_fixture.h"

namespace qm::testing {
namespace {

// The body of a chunked answer.
std::string unchunk(std::string_view raw) {
  std::string out;
  while (true) {
    const std::size_t lineEnd = raw.find("\r\n");
    // A missing line end marks the output, so a truncated stream fails the comparison instead of
    // throwing.
    if (lineEnd == std::string_view::npos) return out + "<unterminated>";
    // The chunk size line is hexadecimal. For example, "3\r\nabc\r\n0\r\n\r\n" yields "abc", then
    // skips 1+2+3+2 = 8 bytes and stops at the zero-size chunk.
    const std::size_t size = std::stoul(std::string(raw.substr(0, lineEnd)), nullptr, 16);
    if (size == 0) return out;
    out.append(raw.substr(lineEnd + 2, size));
    raw.remove_prefix(lineEnd + 2 + size + 2);
  }
}

TEST_F(WebServerTest, BackupIsStreamedOnceToItsOwnDevice) {
  const std::string cookie = deviceCookie();
  auto page = openPage(cookie);
  const json made =
      call(*page, "createNote",
           {{"fields", {{"title", "Rezerve"}, {"content", "<p>Svarīgs teksts</p>"}}}});
  ASSERT_TRUE(made.contains("result")) << made.dump();
  const json start = call(*page, "prepareBackup", json::object());
  ASSERT_TRUE(start.contains("result")) << start.dump();
  const std::string url = start["result"]["url"];
  const std::string fileName = start["result"]["fileName"];
  EXPECT_TRUE(std::regex_match(fileName, std::regex("Quillmark-\\d{4}-\\d{2}-\\d{2}\\.jex")))
      << fileName;

  // Another browser, or none, gets nothing, and the address stays good for its owner.
  const std::string other = deviceCookie();
  auto otherPage = openPage(other);
  // Both refusals come before the owner's download, so the later 200 shows that a refused request
  // does not spend the single-use address.
  for (const std::string& headers : {"Cookie: " + other + "\r\n", std::string()}) {
    LoopbackConnection c(port);
    EXPECT_EQ(c.get(url, host, headers).status, 404) << headers;
  }

  LoopbackConnection c(port);
  c.send("GET " + url + " HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n");
  // The body is chunked and carries no Content-Length, so the head is read alone and the rest is
  // gathered by readToClose until the server closes the connection.
  const HttpResponse res = c.readResponse(false);
  ASSERT_EQ(res.status, 200);
  EXPECT_EQ(res.header("content-type"), "application/x-tar");
  EXPECT_EQ(res.header("content-disposition"), "attachment; filename=\"" + fileName + "\"");
  EXPECT_EQ(res.header("transfer-encoding"), "chunked");
  EXPECT_FALSE(res.header("content-security-policy").empty());
  const std::string archive = unchunk(c.readToClose());
  std::istringstream in(archive);
  auto notes = readJex(in, fileName, "2026-01-01T00:00:00.000Z");
  ASSERT_TRUE(notes) << notes.message();
  ASSERT_EQ(notes->size(), 1u);
  EXPECT_EQ((*notes)[0].title, "Rezerve");
  EXPECT_EQ((*notes)[0].content, "<p>Svarīgs teksts</p>");
  // The archive keeps the note's own id, not just its title and content.
  EXPECT_EQ((*notes)[0].id, made["result"]["id"].get<std::string>());

  // The ticket from prepareBackup reports how the streamed download went; "missing" counts nothing
  // left out.
  const json outcome = call(*page, "finishBackup", {{"ticket", start["result"]["ticket"]}});
  EXPECT_EQ(outcome["result"]["done"], true) << outcome.dump();
  EXPECT_EQ(outcome["result"]["missing"], 0);
  EXPECT_EQ(outcome["result"]["message"], "Rezerves kopija lejupielādēta");

  // Used once: the same address again is not found, and its outcome is gone.
  LoopbackConnection again(port);
  // After one download the address is gone.
  EXPECT_EQ(again.get(url, host, "Cookie: " + cookie + "\r\n").status, 404);
  const json gone = call(*page, "finishBackup", {{"ticket", start["result"]["ticket"]}});
  // The outcome is also removed once reported, so asking again gives the failure answer.
  EXPECT_EQ(gone["result"]["done"], false);
  EXPECT_EQ(gone["result"]["message"], "Neizdevās izveidot rezerves kopiju");
}

}  // namespace
}  // namespace qm::testing
