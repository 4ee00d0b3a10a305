// Attachments over the browser-mode transport: uploads tied to a page's session, display
// addresses that only ever show safe types, and ids that belong to someone else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "web_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::HttpResponse;
using testing::LoopbackConnection;

class WebAttachmentsTest : public testing::WebServerTest {
 protected:
  // A device with an open page and one note.
  struct Device {
    std::string cookie;
    std::unique_ptr<LoopbackConnection> ws;
    std::string noteId;
  };

  Device openDevice() {
    Device d;
    d.cookie = deviceCookie();
    d.ws = openPage(d.cookie);
    const json made = call(*d.ws, "createNote", {{"fields", {{"title", "Ar failu"}}}});
    d.noteId = made["result"]["id"];
    return d;
  }

  json begin(Device& d, const std::string& name, const std::string& type, std::int64_t size) {
    return call(*d.ws, "beginUpload",
                {{"noteId", d.noteId}, {"name", name}, {"type", type}, {"size", size}})["result"];
  }

  std::string postHead(const std::string& target, const std::string& cookie, std::int64_t length) {
    return "POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
           "\r\nCookie: " + cookie + "\r\nContent-Type: application/octet-stream\r\n" +
           "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  // Uploads `bytes` as a file; the stored record's answer.
  HttpResponse upload(Device& d, const std::string& name, const std::string& type,
                      const std::string& bytes) {
    const json start = begin(d, name, type, static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(start["address"].is_string()) << start;
    LoopbackConnection c(port);
    c.send(postHead(start["address"], d.cookie, static_cast<std::int64_t>(bytes.size())) + bytes);
    return c.readResponse();
  }

  HttpResponse fetch(const std::string& target, const std::string& cookie) {
    LoopbackConnection c(port);
    return c.get(target, host, "Cookie: " + cookie + "\r\n");
  }
};

TEST_F(WebAttachmentsTest, StoredUploadIsServedWithItsSafeTypeOnlyToItsDevice) {
  Device a = openDevice();
  struct Case {
    std::string name, type, servedAs;
    bool download;
  };
  const Case cases[] = {
      {"bilde.png", "image/png", "image/png", false},
      {"lapa.html", "text/html", "application/octet-stream", true},
      {"zīmējums.svg", "image/svg+xml", "application/octet-stream", true},
      {"skripts.js", "text/javascript", "application/octet-stream", true},
      {"ieraksts.m4a", "Audio/MP4", "audio/mp4", false},
      {"bez-tipa", "", "application/octet-stream", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = "<svg onload=alert(1)><script>alert(2)</script></svg> " + c.name;
    const HttpResponse stored = upload(a, c.name, c.type, bytes);
    ASSERT_EQ(stored.status, 200) << stored.body;
    const json record = json::parse(stored.body);
    EXPECT_EQ(record["fileName"], c.name);
    EXPECT_EQ(record["size"], bytes.size());
    const std::string path = "/attachments/" + record["id"].get<std::string>();

    const HttpResponse shown = fetch(path, a.cookie);
    ASSERT_EQ(shown.status, 200);
    EXPECT_EQ(shown.body, bytes);
    EXPECT_EQ(shown.header("content-type"), c.servedAs);
    EXPECT_EQ(shown.header("x-content-type-options"), "nosniff");
    EXPECT_EQ(shown.header("content-disposition").starts_with("attachment;"), c.download)
        << shown.header("content-disposition");
    // Asked as a download, every type is saved as a file under its name.
    const HttpResponse saved = fetch(path + "?download", a.cookie);
    EXPECT_TRUE(saved.header("content-disposition").starts_with("attachment;"));

    // Another browser (its own device and database), and no cookie at all, find nothing.
    Device b = openDevice();
    EXPECT_EQ(fetch(path, b.cookie).status, 404);
    EXPECT_EQ(fetch(path, "").status, 404);
  }
  EXPECT_EQ(fetch("/attachments/00000000-0000-4000-8000-000000000000", a.cookie).status, 404);
  EXPECT_EQ(fetch("/attachments/..%2f..%2fsecret.txt", a.cookie).status, 404);
}

TEST_F(WebAttachmentsTest, UploadTicketsAreSingleUseAndBoundToTheAnnouncedFile) {
  Device a = openDevice();
  Device b = openDevice();
  const std::string bytes(1000, 'x');

  // Used once; the same address again is unknown.
  json start = begin(a, "a.txt", "text/plain", 1000);
  {
    LoopbackConnection c(port);
    c.send(postHead(start["address"], a.cookie, 1000) + bytes);
    EXPECT_EQ(c.readResponse().status, 200);
  }
  {
    LoopbackConnection c(port);
    c.send(postHead(start["address"], a.cookie, 1000) + bytes);
    EXPECT_EQ(c.readResponse().status, 404);
  }
  // Another device cannot use a page's ticket, and a size other than the announced one fails.
  start = begin(a, "b.txt", "text/plain", 1000);
  {
    LoopbackConnection c(port);
    c.send(postHead(start["address"], b.cookie, 1000) + bytes);
    EXPECT_EQ(c.readResponse().status, 404);
  }
  start = begin(a, "c.txt", "text/plain", 1000);
  {
    LoopbackConnection c(port);
    c.send(postHead(start["address"], a.cookie, 999) + bytes.substr(1));
    EXPECT_EQ(c.readResponse().status, 400);
  }
  // Without its page's Origin the request is refused whatever it carries.
  start = begin(a, "d.txt", "text/plain", 10);
  {
    LoopbackConnection c(port);
    c.send("POST " + start["address"].get<std::string>() + " HTTP/1.1\r\nHost: " + host +
           "\r\nCookie: " + a.cookie + "\r\nContent-Length: 10\r\n\r\n0123456789");
    EXPECT_EQ(c.readResponse().status, 403);
  }
  // Of all these, only the first upload made a record.
  const json list = call(*a.ws, "getNoteList",
                         {{"route", {{"view", {{"kind", "all"}}}}}, {"offset", 0}, {"limit", 10}});
  ASSERT_EQ(list["result"]["items"].size(), 1u) << list;
  EXPECT_EQ(list["result"]["items"][0]["attachments"], 1);
}

TEST_F(WebAttachmentsTest, OversizedAndTruncatedUploadsStoreNothing) {
  Device a = openDevice();
  // Over the limit: the page is told so and gets no address.
  const json refused = begin(a, "liels.bin", "", 60 * 1000 * 1000);
  EXPECT_TRUE(refused["address"].is_null());
  EXPECT_EQ(refused["refusal"], "liels.bin: Fails ir par lielu: pielikums var būt līdz 50 MB.");
  // A request announcing 60 MB is answered before its body is sent.
  const json start = begin(a, "mazs.bin", "", 100);
  {
    LoopbackConnection c(port);
    c.send(postHead(start["address"], a.cookie, 60 * 1000 * 1000));
    const HttpResponse res = c.readResponse();
    EXPECT_EQ(res.status, 413);
  }
  // A body that ends early (the peer goes away) stores nothing.
  const json second = begin(a, "puse.bin", "", 100);
  {
    LoopbackConnection c(port);
    c.send(postHead(second["address"], a.cookie, 100) + std::string(40, 'y'));
  }  // closed here, 60 bytes short
  // The next upload of the same page still works, and only it is stored.
  const HttpResponse ok = upload(a, "vesels.bin", "", std::string(100, 'z'));
  EXPECT_EQ(ok.status, 200);
  const json snapshot =
      call(*a.ws, "getNoteList",
           {{"route", {{"view", {{"kind", "all"}}}}}, {"offset", 0}, {"limit", 10}});
  ASSERT_TRUE(snapshot.contains("result")) << snapshot;
  ASSERT_EQ(snapshot["result"]["items"].size(), 1u);
  EXPECT_EQ(snapshot["result"]["items"][0]["attachments"], 1);
}

}  // namespace
}  // namespace qm
