// Importing over the browser-mode transport: the chosen files go to temporary files through
// upload addresses that only the page's own device may use, the import asks and reports through
// events, and the files are gone once it ends or the page goes away.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "web_fixture.h"

namespace qm {
namespace {

using nlohmann::json;
using testing::HttpResponse;
using testing::LoopbackConnection;

const std::string kEnex =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<en-export>"
    "<note><title>Pirmā</title><content><![CDATA[<en-note><div>Ābols un bumbieris "
    "<en-media type=\"image/png\" hash=\"e9dd2797018cad79186e03e8c5aec8dc\"/></div></en-note>]]>"
    "</content><created>20240105T100000Z</created><tag>augļi</tag>"
    "<resource><data>iVBORw0KGgo=</data><mime>image/png</mime></resource></note>"
    "<note><title>Otrā</title><content><![CDATA[<en-note><div>divi</div></en-note>]]></content>"
    "</note></en-export>";

class WebImportTest : public testing::WebServerTest {
 protected:
  WebImportTest() {
    // The server's temporary files go where the test can see them.
    std::filesystem::create_directories(dir.path() / "tmp");
    ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
  }
  ~WebImportTest() override { ::unsetenv("TMPDIR"); }

  struct Device {
    std::string cookie;
    std::unique_ptr<LoopbackConnection> ws;
  };
  Device openDevice() {
    Device d;
    d.cookie = deviceCookie();
    d.ws = openPage(d.cookie);
    return d;
  }

  json begin(Device& d, const std::string& kind, const json& files) {
    return call(*d.ws, "beginImport", {{"kind", kind}, {"files", files}})["result"];
  }

  HttpResponse post(const std::string& target, const std::string& cookie, const std::string& bytes,
                    std::int64_t length = -1) {
    LoopbackConnection c(port);
    c.send("POST " + target + " HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
           "\r\nCookie: " + cookie + "\r\nContent-Type: application/octet-stream\r\n" +
           "Content-Length: " + std::to_string(length < 0 ? bytes.size() : length) + "\r\n\r\n" +
           bytes);
    return c.readResponse();
  }

  // The import folders the server has made and not removed.
  std::size_t importFolders() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "tmp")) {
      if (e.path().filename().string().starts_with("quillmark-import-")) ++n;
    }
    return n;
  }

  // Reads events until one named `name` arrives; every event read is kept.
  json waitFor(LoopbackConnection& ws, const std::string& name, std::vector<json>& seen) {
    while (true) {
      json m = json::parse(ws.readText());
      seen.push_back(m);
      if (m.value("event", "") == name) return m["data"];
    }
  }
};

TEST_F(WebImportTest, ImportsAnEnexFileThroughItsUploadAddress) {
  Device a = openDevice();
  const json start =
      begin(a, "enex", json::array({{{"name", "Augļi.enex"}, {"size", kEnex.size()}}}));
  ASSERT_TRUE(start["importId"].is_string()) << start;
  ASSERT_EQ(start["uploads"].size(), 1u);
  EXPECT_EQ(importFolders(), 1u);

  const HttpResponse sent = post(start["uploads"][0], a.cookie, kEnex);
  ASSERT_EQ(sent.status, 200) << sent.body;
  // Each address takes one file.
  EXPECT_EQ(post(start["uploads"][0], a.cookie, kEnex).status, 404);

  const std::string id = start["importId"];
  std::vector<json> events;
  EXPECT_EQ(call(*a.ws, "runImport", {{"importId", id}}, &events)["result"], true);
  const json question = waitFor(*a.ws, "importConfirm", events);
  EXPECT_EQ(question["title"], "Importēt 2 piezīmes?");
  EXPECT_EQ(question["message"], "Jaunas: 2\nJau ir Quillmark (tiks izlaistas): 0");
  EXPECT_EQ(question["confirm"], "Importēt");
  EXPECT_EQ(call(*a.ws, "answerImport", {{"importId", id}, {"confirmed", true}}, &events)["result"],
            true);
  const json opened = waitFor(*a.ws, "importOpenNotebook", events);
  waitFor(*a.ws, "importEnded", events);
  std::vector<std::string> toasts;
  for (const json& e : events) {
    if (e.value("event", "") == "importToast") toasts.push_back(e["data"]["message"]);
  }
  EXPECT_EQ(toasts, (std::vector<std::string>{"Nolasa failu…",
                                              "Pievienotas 2, atjauninātas 0, izlaistas 0"}));
  EXPECT_EQ(opened["route"], "#/notebook/" + opened["notebookId"].get<std::string>());
  EXPECT_EQ(importFolders(), 0u);

  // The notes are there, in the notebook named after the file, and found by their words.
  const json list =
      call(*a.ws, "getNoteList",
           {{"route", {{"view", {{"kind", "search"}, {"query", "abols"}}}}}})["result"];
  ASSERT_EQ(list["items"].size(), 1u) << list;
  EXPECT_EQ(list["items"][0]["title"], "Pirmā");
  // An imported note is a whole record (the answer is checked against the schema).
  const json note = call(*a.ws, "getNote", {{"id", list["items"][0]["id"]}});
  ASSERT_TRUE(note.contains("result")) << note;
  EXPECT_EQ(note["result"]["is_template"], false);
  const json inNotebook =
      call(*a.ws, "getNoteList",
           {{"route", {{"view", {{"kind", "notebook"}, {"id", opened["notebookId"]}}}}}})["result"];
  EXPECT_EQ(inNotebook["total"], 2);
  EXPECT_EQ(inNotebook["header"]["title"], "Augļi");
}

TEST_F(WebImportTest, UploadsBelongToTheirPageAndKeepToTheirSize) {
  Device a = openDevice();
  Device b = openDevice();
  const json start = begin(a, "enex", json::array({{{"name", "a.enex"}, {"size", kEnex.size()}}}));
  const std::string address = start["uploads"][0];

  // Another device, or none, cannot use the address; it stays for its owner.
  EXPECT_EQ(post(address, b.cookie, kEnex).status, 404);
  EXPECT_EQ(post(address, "", kEnex).status, 403);
  // More or less than announced is refused before the body is read; so is a file over the limit.
  EXPECT_EQ(post(address, a.cookie, kEnex + "x").status, 400);
  EXPECT_EQ(post(address, a.cookie, "", std::int64_t{5} << 30).status, 413);
  // None of that spent the address: the owner's page still sends its file.
  ASSERT_EQ(post(address, a.cookie, kEnex).status, 200);
  EXPECT_EQ(importFolders(), 1u);

  // A new choice replaces an import that has not started; one over the limit is refused.
  const json tooBig =
      begin(a, "jex", json::array({{{"name", "liels.jex"}, {"size", std::int64_t{5} << 30}}}));
  EXPECT_EQ(tooBig["refusal"], "liels.jex: fails ir pārāk liels importēšanai");
  EXPECT_EQ(importFolders(), 0u);
  const json again = begin(a, "enex", json::array({{{"name", "a.enex"}, {"size", kEnex.size()}}}));
  const std::string secret = again["uploads"][0].get<std::string>().substr(address.rfind('/') + 1);
  // An import address is no attachment address.
  EXPECT_EQ(post("/attachments/upload/" + secret, a.cookie, kEnex).status, 404);
  EXPECT_EQ(importFolders(), 1u);

  // The page goes away before the import runs: its files go with it.
  a.ws.reset();
  for (int i = 0; i < 100 && importFolders() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(importFolders(), 0u);
}

// Files beyond the limit of an ordinary request body arrive whole, of both kinds; an ordinary
// request is still held to its own limit.
TEST_F(WebImportTest, LargeUploadsArriveWhole) {
  Device a = openDevice();
  const std::string big(300 * 1024, 'q');
  const json note = call(*a.ws, "createNote", {{"fields", {{"title", "Ar lielu failu"}}}});
  const json upload = call(*a.ws, "beginUpload",
                           {{"noteId", note["result"]["id"]},
                            {"name", "liels.bin"},
                            {"type", ""},
                            {"size", big.size()}})["result"];
  const HttpResponse attached = post(upload["address"], a.cookie, big);
  ASSERT_EQ(attached.status, 200) << attached.body;
  EXPECT_EQ(json::parse(attached.body)["size"], big.size());

  const json start = begin(a, "jex", json::array({{{"name", "liels.jex"}, {"size", big.size()}}}));
  EXPECT_EQ(post(start["uploads"][0], a.cookie, big).status, 200);
  std::uintmax_t stored = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path() / "tmp")) {
    if (e.is_regular_file()) stored += e.file_size();
  }
  EXPECT_EQ(stored, big.size());

  EXPECT_EQ(post("/", a.cookie, big).status, 413);
}

TEST_F(WebImportTest, AnUnreadableArchiveEndsWithItsToastAndLeavesNoFiles) {
  Device a = openDevice();
  const std::string bytes = "not a tar archive at all";
  const json start =
      begin(a, "jex", json::array({{{"name", "Rezerve.jex"}, {"size", bytes.size()}}}));
  const std::string id = start["importId"];
  // Running before every file arrived cancels the import.
  std::vector<json> events;
  EXPECT_EQ(call(*a.ws, "runImport", {{"importId", id}}, &events)["result"], false);
  EXPECT_EQ(importFolders(), 0u);
  EXPECT_EQ(post(start["uploads"][0], a.cookie, bytes).status, 404);

  const json second =
      begin(a, "jex", json::array({{{"name", "Rezerve.jex"}, {"size", bytes.size()}}}));
  ASSERT_EQ(post(second["uploads"][0], a.cookie, bytes).status, 200);
  EXPECT_EQ(call(*a.ws, "runImport", {{"importId", second["importId"]}}, &events)["result"], true);
  waitFor(*a.ws, "importEnded", events);
  std::vector<std::string> toasts;
  for (const json& e : events) {
    EXPECT_NE(e.value("event", ""), "importConfirm");
    if (e.value("event", "") == "importToast") toasts.push_back(e["data"]["message"]);
  }
  EXPECT_EQ(toasts,
            (std::vector<std::string>{"Nolasa failu…", "Rezerve.jex: nederīgs .jex fails"}));
  EXPECT_EQ(importFolders(), 0u);
}

TEST_F(WebImportTest, AFolderCarriesItsPathsAsDataAndAllItsFilesGetAddresses) {
  Device a = openDevice();
  const std::string markdown = "Idejas\n\n![](attachments/bilde.png)\n";
  const std::string picture = "\x89PNG\r\n\x1a\n";
  json files = json::array(
      {{{"name", "Idejas.md"}, {"size", markdown.size()}, {"path", "Eksports/Darbs/Idejas.md"}},
       {{"name", "bilde.png"},
        {"size", picture.size()},
        {"path", "Eksports/Darbs/attachments/bilde.png"}}});
  // More files than attachment uploads may wait at once: none of their addresses is dropped.
  for (int i = 0; i < 300; ++i) {
    files.push_back({{"name", "f" + std::to_string(i) + ".txt"},
                     {"size", 1},
                     {"path", "Eksports/Citi/f" + std::to_string(i) + ".txt"}});
  }
  const json start = begin(a, "markdown", files);
  ASSERT_TRUE(start["importId"].is_string()) << start;
  ASSERT_EQ(start["uploads"].size(), files.size());
  ASSERT_EQ(post(start["uploads"][0], a.cookie, markdown).status, 200);
  ASSERT_EQ(post(start["uploads"][1], a.cookie, picture).status, 200);
  for (std::size_t i = 2; i < files.size(); ++i)
    ASSERT_EQ(post(start["uploads"][i], a.cookie, "x").status, 200) << i;
  // The server's own names, never the paths.
  for (const auto& folder : std::filesystem::directory_iterator(dir.path() / "tmp")) {
    for (const auto& f : std::filesystem::recursive_directory_iterator(folder.path())) {
      const std::string name = f.path().filename().string();
      EXPECT_TRUE(std::all_of(name.begin(), name.end(), ::isdigit)) << f.path();
    }
  }

  const std::string id = start["importId"];
  std::vector<json> events;
  EXPECT_EQ(call(*a.ws, "runImport", {{"importId", id}}, &events)["result"], true);
  const json question = waitFor(*a.ws, "importConfirm", events);
  EXPECT_EQ(question["title"], "Importēt 1 piezīmes?");
  call(*a.ws, "answerImport", {{"importId", id}, {"confirmed", true}}, &events);
  waitFor(*a.ws, "importEnded", events);
  EXPECT_EQ(importFolders(), 0u);
  std::vector<std::string> toasts;
  for (const json& e : events)
    if (e.value("event", "") == "importToast") toasts.push_back(e["data"]["message"]);
  EXPECT_EQ(toasts, (std::vector<std::string>{"Nolasa failus…",
                                              "Pievienotas 1, atjauninātas 0, izlaistas 0"}));
  const json sidebar =
      call(*a.ws, "getSidebar", {{"route", {{"view", {{"kind", "all"}}}, {"noteId", nullptr}}}});
  EXPECT_NE(sidebar["result"]["notebooks"].dump().find("\"Darbs\""), std::string::npos);
  const json list =
      call(*a.ws, "getNoteList", {{"route", {{"view", {{"kind", "all"}}}}}})["result"];
  ASSERT_EQ(list["items"].size(), 1u) << list;
}

TEST_F(WebImportTest, AFolderPathThatCouldLeaveTheFolderIsRefused) {
  Device a = openDevice();
  for (const std::string& path :
       {std::string("../x.md"), std::string("/etc/x.md"), std::string("a/../../x.md"),
        std::string("a//b.md"), std::string("a/./b.md"), std::string("a/b\0.md", 7),
        std::string("")}) {
    const json answer =
        call(*a.ws, "beginImport",
             {{"kind", "markdown"},
              {"files", json::array({{{"name", "x.md"}, {"size", 1}, {"path", path}}})}});
    EXPECT_EQ(answer["error"]["code"], "failed") << path << answer;
  }
  const json noPath =
      call(*a.ws, "beginImport",
           {{"kind", "markdown"}, {"files", json::array({{{"name", "x.md"}, {"size", 1}}})}});
  EXPECT_EQ(noPath["error"]["code"], "failed") << noPath;
  EXPECT_EQ(importFolders(), 0u);

  // Nothing to read: said before anything is sent.
  const json none =
      begin(a, "markdown",
            json::array({{{"name", "a.png"}, {"size", 1}, {"path", "E/a.png"}},
                         {{"name", "b.md"}, {"size", 1}, {"path", "E/.hidden/b.md"}}}));
  EXPECT_EQ(none["refusal"], "Šajā mapē nav Markdown (.md) failu.");
  EXPECT_EQ(importFolders(), 0u);
}

}  // namespace
}  // namespace qm
