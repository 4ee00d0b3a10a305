/*
 * Feeds hand-built JEX archives to `readJex` and checks the `ImportedNote` values it returns.
 * `folder` and `note` build item texts in the title / body / key-value layout, and `tarOf` packs
 * them into a tar archive. The main archive covers nested folders, Markdown and HTML bodies,
 * to-dos, tags, resources, an encrypted note, a note whose parent is missing and a missing
 * resource. Smaller tests cover folder cycles, untitled folders and input that is not an archive.
 */
#include "interchange/jex_import.h"

#include <gtest/gtest.h>

#include <sstream>

#include "jex_test_support.h"

namespace qm {
namespace {

using testing::tarOf;

// The fixed current time passed to `readJex`; a note with no creation time gets it as
// `created_at`.
constexpr const char* kNow = "2026-12-17T12:00:00.000Z";

// Item ids are 32 characters with no dashes; imported note ids come back in 8-4-4-4-12 dashed
// form.
const std::string kFolderA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
const std::string kFolderB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
const std::string kFolderC = "cccccccccccccccccccccccccccccccc";
const std::string kNote1 = "11111111111111111111111111111111";
const std::string kNote2 = "22222222222222222222222222222222";
const std::string kNote3 = "33333333333333333333333333333333";
const std::string kPng = "0123456789abcdef0123456789abcdef";
const std::string kPdf = "fedcba9876543210fedcba9876543210";
const std::string kTag = "77777777777777777777777777777777";

// A folder item: title line, blank line, then `id`, `parent_id` and `type_: 2` lines; an empty
// parent makes it a top-level folder.
std::string folder(std::string title, const std::string& id, const std::string& parent) {
  return title + "\n\nid: " + id + "\nparent_id: " + parent + "\ntype_: 2";
}

// `extra` holds extra key-value lines and must end with a newline, because `type_: 1` is appended
// directly after it.
std::string note(const std::string& title, const std::string& body, const std::string& id,
                 const std::string& parent, const std::string& extra) {
  return title + "\n\n" + body + "\n\nid: " + id + "\nparent_id: " + parent + "\n" + extra +
         "type_: 1";
}

// A fresh stream per call, so each test can read the same archive text again.
Result<std::vector<ImportedNote>> read(const std::string& archive, std::string_view name) {
  std::istringstream in(archive);
  return readJex(in, name, kNow);
}

// An archive as Joplin writes one: nested folders, a Markdown note with a task list and a
// picture, an HTML to-do with tagged check boxes, a file link and a link to another note.
std::string joplinArchive() {
  // Contains a checked and an unchecked task, a soft line break, an image of a packed resource and
  // an image of an id that has no resource in the archive.
  const std::string markdown =
      "Iepirkumi:\n\n- [x] Maize\n- [ ] Piens\n\nPirmā rinda\notrā rinda\n\n![](:/" + kPng +
      ")\n\n![](:/99999999999999999999999999999999)";
  // Mixes content the reader keeps or converts (to-do divs, a resource link, a note link, a remote
  // image) with content it must drop (a `file:` image, an object, a script).
  const std::string htmlBody =
      "<div data-tag=\"to-do completed\">Gatavs</div><div data-tag=\"to-do\">Vēl</div>"
      "<p>Skat. <a href=\":/" +
      kPdf + "\">rēķins</a></p><p><a href=\":/" + kNote1 +
      "\">pirmā</a></p><img src=\"https://example.com/x.png\"><img src=\"file:///etc/x.png\">"
      "<object data=\"x.swf\"></object><script>alert(1)</script>";
  // Member order mimics the format: the tag link uses a short id, the PDF item has an empty mime
  // type and an upper-case extension, and note 3's parent id matches no folder.
  return tarOf({
      {kFolderA + ".md", folder("A", kFolderA, "")},
      {kFolderB + ".md", folder("B", kFolderB, kFolderA)},
      {kFolderC + ".md", folder("C", kFolderC, kFolderB)},
      {kNote1 + ".md", note("Iepirkumi", markdown, kNote1, kFolderC,
                            "created_time: 2024-01-02T03:04:05.000Z\nupdated_time: "
                            "1704165000000\nis_todo: 0\nmarkup_language: 1\n")},
      {kNote2 + ".md",
       note("Uzdevums", htmlBody, kNote2, kFolderB,
            "user_created_time: 1704067200000\nis_todo: 1\ntodo_due: 1704153600000\n"
            "todo_completed: 1704157200000\nsource_url: https://example.com\n"
            "markup_language: 2\n")},
      {kNote3 + ".md", note("Bez mapes", "Teksts", kNote3, "dddddddddddddddddddddddddddddddd",
                            "is_todo: 1\ntodo_due: 0\n")},
      {"44444444444444444444444444444444.md",
       note("Šifrēta", "xx", "44444444444444444444444444444444", kFolderA,
            "encryption_applied: 1\n")},
      {kTag + ".md", "darbs\n\nid: " + kTag + "\ntype_: 5"},
      {"88888888888888888888888888888888.md",
       "\n\nid: 8888\nnote_id: " + kNote2 + "\ntag_id: " + kTag + "\ntype_: 6"},
      {"resources/" + kPng + ".png", "PNGBYTES"},
      {kPng + ".md", "bilde.png\n\nid: " + kPng +
                         "\nmime: image/png\nfilename: \n"
                         "file_extension: png\ntype_: 4"},
      {"resources/" + kPdf + ".pdf", "%PDF-1.4"},
      {kPdf + ".md", "scan\n\nid: " + kPdf + "\nmime: \nfilename: \nfile_extension: PDF\ntype_: 4"},
  });
}

TEST(JexImport, ReadsAJoplinArchive) {
  auto notes = read(joplinArchive(), "Mans arhīvs.JEX");
  ASSERT_TRUE(notes) << notes.message();
  ASSERT_EQ(notes->size(), 3u);  // the encrypted note is left out

  const ImportedNote& shopping = (*notes)[0];
  EXPECT_EQ(shopping.title, "Iepirkumi");
  // The compact id is expanded to the dashed form.
  EXPECT_EQ(shopping.id, "11111111-1111-1111-1111-111111111111");
  // A to-level folder becomes the stack, and deeper levels are joined with " / ": A > B > C gives
  // {"A", "B / C"}.
  EXPECT_EQ(shopping.notebook, (std::vector<std::string>{"A", "B / C"}));
  EXPECT_EQ(shopping.created_at, "2024-01-02T03:04:05.000Z");
  // `updated_time` is read as epoch milliseconds, while `created_time` here is already an ISO
  // string.
  EXPECT_EQ(shopping.modified_at, "2024-01-02T03:10:00.000Z");
  EXPECT_FALSE(shopping.reminder_at);
  ASSERT_EQ(shopping.attachments.size(), 1u);  // the unknown resource yields nothing
  const ImportedAttachment& png = shopping.attachments[0];
  // With an empty `filename`, the item title becomes the attachment name.
  EXPECT_EQ(png.name, "bilde.png");
  EXPECT_EQ(png.mime, "image/png");
  EXPECT_EQ(png.data, "PNGBYTES");
  EXPECT_EQ(png.size, 8);
  const std::string& c1 = shopping.content;
  EXPECT_NE(c1.find("<ul data-type=\"taskList\"><li data-checked=\"true\" data-type=\"taskItem\">"
                    "<label><input type=\"checkbox\" checked=\"checked\"><span></span></label>"
                    "<div><p>Maize</p></div></li><li data-checked=\"false\" data-type=\"taskItem\">"
                    "<label><input type=\"checkbox\"><span></span></label><div><p>Piens"),
            std::string::npos)
      << c1;
  // The soft line break stays one (no <br>): one paragraph, its lines joined as the editor shows.
  EXPECT_NE(c1.find("<p>Pirmā rinda otrā rinda</p>"), std::string::npos) << c1;
  EXPECT_EQ(c1.find("<br"), std::string::npos) << c1;
  // Image alt text is taken from the attachment name, and `:/` references are replaced by new
  // attachment ids; the image of the unknown resource leaves no `:/` behind.
  EXPECT_NE(c1.find("<img alt=\"bilde.png\" data-attachment-id=\"" + png.id + "\">"),
            std::string::npos)
      << c1;
  EXPECT_EQ(c1.find(":/"), std::string::npos) << c1;

  const ImportedNote& todo = (*notes)[1];
  EXPECT_EQ(todo.notebook, (std::vector<std::string>{"A", "B"}));
  // `user_created_time` supplies the creation time; with no update time, the modification time
  // falls back to it.
  EXPECT_EQ(todo.created_at, "2024-01-01T00:00:00.000Z");
  EXPECT_EQ(todo.modified_at, todo.created_at);
  EXPECT_EQ(todo.reminder_at, "2024-01-02T00:00:00.000Z");
  EXPECT_EQ(todo.reminder_done_at, "2024-01-02T01:00:00.000Z");
  EXPECT_EQ(todo.source_url, "https://example.com");
  EXPECT_EQ(todo.tags, (std::vector<std::string>{"darbs"}));
  ASSERT_EQ(todo.attachments.size(), 1u);
  const ImportedAttachment& pdf = todo.attachments[0];
  // An empty mime type and the "PDF" extension give "scan.pdf" and `application/pdf`.
  EXPECT_EQ(pdf.name, "scan.pdf");
  EXPECT_EQ(pdf.mime, "application/pdf");
  const std::string& c2 = todo.content;
  EXPECT_NE(
      c2.find("<ul data-type=\"taskList\"><li data-checked=\"true\" data-type=\"taskItem\">"
              "<label><input type=\"checkbox\" checked=\"checked\"><span></span></label>"
              "<div><p>Gatavs</p></div></li><li data-checked=\"false\" data-type=\"taskItem\">"
              "<label><input type=\"checkbox\"><span></span></label><div><p>Vēl"),
      std::string::npos)
      << c2;
  // A link to a resource is moved out of its paragraph into an attachment block placed after it.
  EXPECT_NE(c2.find("<p>Skat.</p><div data-type=\"attachment\" data-attachment-id=\"" + pdf.id +
                    "\" data-name=\"scan.pdf\""),
            std::string::npos)
      << c2;
  // Links between notes become app routes with the dashed note id.
  EXPECT_NE(c2.find("href=\"#/all?note=11111111-1111-1111-1111-111111111111\""), std::string::npos)
      << c2;
  EXPECT_NE(c2.find("https://example.com/x.png"), std::string::npos) << c2;
  // Remote images are kept, while the `file:` image, the object and the script are removed.
  EXPECT_EQ(c2.find("file:"), std::string::npos) << c2;
  EXPECT_EQ(c2.find("object"), std::string::npos) << c2;
  EXPECT_EQ(c2.find("alert"), std::string::npos) << c2;

  const ImportedNote& loose = (*notes)[2];
  // When the parent folder is not in the archive, the archive name without its extension (matched
  // case-insensitively) becomes the notebook.
  EXPECT_EQ(loose.notebook, (std::vector<std::string>{"Mans arhīvs"}));
  EXPECT_FALSE(loose.reminder_at);  // a to-do without a due time has no reminder
  // With no creation time at all, `kNow` is used.
  EXPECT_EQ(loose.created_at, kNow);
}

TEST(JexImport, FolderPaths) {
  // A cycle ends the walk; an untitled folder gets the untitled name; a lone folder has no stack.
  const std::string x = "0000000000000000000000000000000a";
  const std::string y = "0000000000000000000000000000000b";
  // X and y name each other as parent; note 1 sits in X and note 2 in the lone top-level folder.
  const std::string archive = tarOf({
      {x + ".md", folder("X", x, y)},
      {y + ".md", folder("", y, x)},
      {kFolderA + ".md", folder("Viena", kFolderA, "")},
      {kNote1 + ".md", note("n1", "a", kNote1, x, "")},
      {kNote2 + ".md", note("n2", "b", kNote2, kFolderA, "")},
  });
  auto notes = read(archive, "x.jex");
  ASSERT_TRUE(notes) << notes.message();
  ASSERT_EQ(notes->size(), 2u);
  // The walk from X reaches y, whose parent X is already on the path, so it stops. The untitled y
  // gets the untitled name and becomes the stack.
  EXPECT_EQ((*notes)[0].notebook, (std::vector<std::string>{"Bez nosaukuma", "X"}));
  EXPECT_EQ((*notes)[1].notebook, (std::vector<std::string>{"Viena"}));
}

TEST(JexImport, NotAnArchive) {
  // Rejected inputs: empty, short text, garbage longer than one block, and an end-of-archive
  // marker with no members.
  for (const std::string& bytes :
       {std::string(), std::string("Sveiki!\n"), std::string(2000, 'z'), std::string(1024, '\0')}) {
    auto notes = read(bytes, "piezīmes.jex");
    ASSERT_FALSE(notes);
    // Every rejection gives the same message, prefixed with the name passed in.
    EXPECT_EQ(notes.message(), "piezīmes.jex: nederīgs .jex fails");
  }
  // An archive with members but no notes is valid and empty.
  auto empty = read(tarOf({{"readme.txt", "x"}}), "a.jex");
  // Only `.md` members are items, so a lone text file yields an empty but valid result.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace qm
