/*
 * Tests the ENEX importer from its parts up: date parsing, notebook names from file names,
 * ENML-to-body conversion and the pre-parse pass over self-closing elements. Then whole runs over
 * real exports and over files built in code. Helpers build ENEX text with OpenSSL base64 and MD5,
 * since ENML names a resource by the hex MD5 of its bytes. readText wraps one in-memory file into
 * importEnexFiles with a fixed import time. Runs are checked for notes, attachments read back
 * through the run's spool, reported issues, error codes, progress and cancellation.
 */
#include "interchange/enex_import.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>

#include "content/messages.h"
#include "content/note_body.h"
#include "interchange/enml.h"

namespace qm {
namespace {

// Folder of real exports read from disk by the fixture test.
const std::filesystem::path kFixtures = QM_FIXTURES_DIR "/enex";
// Fixed import time. Notes with a missing or unreadable date get it, so expected values do not
// depend on the clock.
constexpr std::string_view kNow = "2024-03-01T10:00:00.000Z";

// Four output characters per started group of three bytes, plus one for the terminating NUL that
// EVP_EncodeBlock writes. The buffer is then cut to the returned length, dropping the NUL. For 4
// bytes: 4 * 2 + 1 = 9 allocated, 8 kept.
std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Lowercase hex of the digest, high nibble first, two characters per byte. MD5's 16 bytes give the
// 32 characters an en-media hash attribute holds.
std::string md5(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_md5(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) {
    static const char* hex = "0123456789abcdef";
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  return out;
}

// An ENEX file around the given note elements.
std::string enex(std::string_view notes) {
  // The root element is closed after the notes, so the result is a whole well-formed export when
  // the fragments are.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE en-export SYSTEM \"http://xml.evernote.com/pub/evernote-export3.dtd\">\n"
             "<en-export export-date=\"20240101T000000Z\" application=\"Evernote\">\n") +
         std::string(notes) + "</en-export>\n";
}

// The ENML goes inside CDATA, so its markup stays text to the ENEX parser and is only parsed later
// as the note body. Extra elements follow content inside the note.
std::string note(std::string_view title, std::string_view enmlBody, std::string_view extra = "") {
  return "<note><title>" + std::string(title) +
         "</title><content><![CDATA[<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\"><en-note>" +
         std::string(enmlBody) + "</en-note>]]></content>" + std::string(extra) + "</note>\n";
}

// The base64 sits on its own lines between newlines, as real exports lay it out. file-name is
// written only when given. A nameless resource is named by the importer from its MIME type, as the
// tests below expect.
std::string resource(std::string_view bytes, std::string_view mime,
                     std::string_view fileName = "") {
  std::string r = "<resource><data encoding=\"base64\">\n" + base64(bytes) + "\n</data><mime>" +
                  std::string(mime) + "</mime>";
  if (!fileName.empty())
    r += "<resource-attributes><file-name>" + std::string(fileName) +
         "</file-name></resource-attributes>";
  return r + "</resource>";
}

// Every run uses the fixed import time, so fallback dates are predictable.
EnexReadOptions options() {
  EnexReadOptions o;
  o.now = std::string(kNow);
  return o;
}

// The file has no path, only text, so importEnexFiles reads it from memory.
Result<ImportRun> readText(std::string_view name, std::string text, EnexReadOptions o = options()) {
  return importEnexFiles({EnexFile{std::string(name), {}, std::move(text)}}, o);
}

// Content with attachment ids replaced by the attachments' positions (ID1, ID2 …).
std::string numbered(const ImportedNote& n) {
  std::string c = n.content;
  for (std::size_t i = 0; i < n.attachments.size(); ++i) {
    for (std::size_t at; (at = c.find(n.attachments[i].id)) != std::string::npos;)
      c.replace(at, n.attachments[i].id.size(), "ID" + std::to_string(i + 1));
  }
  return c;
}

TEST(EnexDates, OnlyTheEnexFormCounts) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"20231105T140509Z", "2023-11-05T14:05:09.000Z"},
      {"\n\t\t20220119T193959Z\n\t", "2022-01-19T19:39:59.000Z"},
      {"2023-11-05", std::nullopt},
      {"20231105T140509", std::nullopt},
      {"20231105 140509Z", std::nullopt},
      {"2023110XT140509Z", std::nullopt},
      {"20231105T1405090Z", std::nullopt},
      {"", std::nullopt},
  };
  // Only the compact form is accepted, and surrounding whitespace is trimmed first. A missing Z, a
  // space for T, a non-digit, an extra digit, a dashed date and an empty string each give nullopt.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseEnexDate(text), expected) << text;
}

TEST(EnexNotebook, FileNameWithoutFinalEnexInAnyCase) {
  // The last .enex is removed whatever its case; other extensions stay; a bare ".enex" leaves an
  // empty name.
  EXPECT_EQ(enexNotebookName("Darbs.ENEX"), "Darbs");
  EXPECT_EQ(enexNotebookName("Mājas.enex"), "Mājas");
  EXPECT_EQ(enexNotebookName("a.enex.Enex"), "a.enex");
  EXPECT_EQ(enexNotebookName("piezīmes.xml"), "piezīmes.xml");
  EXPECT_EQ(enexNotebookName(".enex"), "");
}

TEST(ConvertEnml, Cases) {
  // Map from hash to the resource's id, MIME type, name and size. The first case writes its hash
  // in uppercase and still resolves, so lookups ignore hash case.
  const EnexResourceMap resources = {
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", {"PIC", "image/png", "bilde.png", 10}},
      {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", {"DOC", "application/pdf", "pielikums.pdf", 2048}},
  };
  struct Case {
    const char* what;
    const char* enml;
    const char* expected;
  };
  const Case cases[] = {
      {"a self-closing en-media picture does not swallow the text after it",
       "<!DOCTYPE en-note SYSTEM \"x\"><en-note><div>a<en-media type=\"image/png\" "
       "hash=\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\"/>b</div></en-note>",
       "<p>a<img data-attachment-id=\"PIC\" alt=\"bilde.png\">b</p>"},
      {"another type is a file block",
       "<en-note><en-media hash=\"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\" type=\"application/pdf\" "
       "/></en-note>",
       "<div data-type=\"attachment\" data-attachment-id=\"DOC\" data-name=\"pielikums.pdf\" "
       "data-size=\"2048\" data-mime=\"application/pdf\"></div>"},
      {"an unknown hash disappears",
       "<en-note><div>x<en-media hash=\"cccccccccccccccccccccccccccccccc\" "
       "type=\"image/png\"/>y</div></en-note>",
       "<p>xy</p>"},
      {"encrypted text becomes the notice",
       "<en-note><div>a</div><en-crypt hint=\"h\" "
       "cipher=\"AES\">U2VjcmV0</en-crypt><div>b</div></en-note>",
       "<p>a</p><p>[Šifrēts teksts — nav atbalstīts]</p><p>b</p>"},
      {"checked, text, br, unchecked, text: one checklist, no lead paragraph",
       "<en-note><div><en-todo checked=\"true\"/>Pirmais<br/><en-todo/>Otrais</div></en-note>",
       "<ul data-type=\"taskList\"><li data-type=\"taskItem\" "
       "data-checked=\"true\"><p>Pirmais</p></li>"
       "<li data-type=\"taskItem\" data-checked=\"false\"><p>Otrais</p></li></ul>"},
      {"text before a check box is a lead paragraph",
       "<en-note><div>Ievads <en-todo checked=\"false\"/>Darbs</div></en-note>",
       "<p>Ievads </p><ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"false\">"
       "<p>Darbs</p></li></ul>"},
      {"two divs with one check box each: one checklist",
       "<en-note><div><en-todo checked=\"true\"/>a</div><div><en-todo/>b</div></en-note>",
       "<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"true\"><p>a</p></li>"
       "<li data-type=\"taskItem\" data-checked=\"false\"><p>b</p></li></ul>"},
      {"check boxes straight in the note get a line each",
       "<en-note><en-todo checked=\"true\"/>a<en-todo/>b<div>c</div></en-note>",
       "<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"true\"><p>a</p></li>"
       "<li data-type=\"taskItem\" data-checked=\"false\"><p>b</p></li></ul><p>c</p>"},
      {"only checked=\"true\" is checked",
       "<en-note><div><en-todo checked=\"TRUE\"/>a</div></en-note>",
       "<ul data-type=\"taskList\"><li data-type=\"taskItem\" "
       "data-checked=\"false\"><p>a</p></li></ul>"},
      {"a --en-todo list, its second item checked",
       "<en-note><ul style=\"--en-todo : true;\"><li style=\"--en-checked:false;\">a</li>"
       "<li style=\"color:red; --en-checked: true\">b</li></ul></en-note>",
       "<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"false\"><p>a</p></li>"
       "<li data-type=\"taskItem\" data-checked=\"true\"><p>b</p></li></ul>"},
      {"a numbered --en-todo list keeps its items' states as a checklist",
       "<en-note><ol style=\"--en-todo:true;\"><li "
       "style=\"--en-checked:true;\">a</li></ol></en-note>",
       "<ul data-type=\"taskList\"><li data-type=\"taskItem\" "
       "data-checked=\"true\"><p>a</p></li></ul>"},
      {"a check box inside formatting keeps its line's text",
       "<en-note><ul><li><i><b><en-todo checked=\"true\"/></b></i>Teksts</li></ul></en-note>",
       "<ul><li><p></p><ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"true\">"
       "<p>Teksts</p></li></ul></li></ul>"},
      {"a check box opening formatting after text: the formatted text is the item",
       "<en-note><div>a <b><en-todo/>b</b></div></en-note>",
       "<p>a </p><ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"false\">"
       "<p><strong>b</strong></p></li></ul>"},
      {"a list with --en-todo false stays a list",
       "<en-note><ul style=\"--en-todo:false\"><li>a</li></ul></en-note>",
       "<ul><li><p>a</p></li></ul>"},
      {"an empty note is empty", "<en-note/>", ""},
      {"no en-note: the body is the root", "<div>bez saknes</div>", "<p>bez saknes</p>"},
  };
  for (const Case& c : cases) {
    // Each case is converted on its own against the same resource map.
    const EnmlResult r = convertEnml(c.enml, resources);
    // Expected in readable form; stored content is its canonical form.
    EXPECT_EQ(r.content, content::canonicalBody(c.expected)) << c.what;
  }
  // Both media elements have hashes absent from the map, one self-closed and one with an end tag,
  // so the count is 2.
  EXPECT_EQ(convertEnml("<en-note><en-media hash=\"x\"/><en-media hash=\"y\"></en-media></en-note>",
                        resources)
                .unresolvedMedia,
            2);
}

TEST(PrepareEnml, SelfClosingEnElementsGetEndTags) {
  EXPECT_EQ(prepareEnml("<!doctype x><en-note><en-todo checked=\"a/>b\"/>t<en-media hash=\"h\" />"
                        "<br/><en-todo>x</en-todo></en-note>"),
            "<en-note><en-todo checked=\"a/>b\"></en-todo>t<en-media hash=\"h\"></en-media>"
            "<br/><en-todo>x</en-todo></en-note>");
}

TEST(EnexFixtures, RealExports) {
  const std::vector<EnexFile> files = {
      {"yarle__test-empty-en-todo.enex", kFixtures / "yarle__test-empty-en-todo.enex", {}},
      {"yarle__test-encryption.enex", kFixtures / "yarle__test-encryption.enex", {}},
      {"yarle__test-reminder.enex", kFixtures / "yarle__test-reminder.enex", {}},
      {"yarle__test-threePictures.enex", kFixtures / "yarle__test-threePictures.enex", {}},
      {"yarle__test-invalid-tags.enex", kFixtures / "yarle__test-invalid-tags.enex", {}},
      {"yarle__test-checklist.enex", kFixtures / "yarle__test-checklist.enex", {}},
      {"obsidian-importer__test-task-lists.enex",
       kFixtures / "obsidian-importer__test-task-lists.enex",
       {}},
  };
  // One run over all seven files, each holding one note, so n[i] follows the order of the files
  // list.
  auto run = importEnexFiles(files, options());
  ASSERT_TRUE(run) << run.message();
  ASSERT_EQ(run->notes.size(), 7u);
  // Real exports must import with no issues at all.
  EXPECT_TRUE(run->issues.empty()) << run->issues.front().reason;
  const auto& n = run->notes;

  // Collects each task's text and checked state as the shared body parser sees them, so checklists
  // are checked in the stored form.
  auto tasks = [](const ImportedNote& note) {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& t : content::bodyFacts(note.content).tasks)
      out.emplace_back(t.text, t.checked);
    return out;
  };

  // Legacy check boxes, one inside <i><b>, one without "checked"; two tags.
  EXPECT_EQ(n[0].title, "test-empty-en-todo");
  EXPECT_EQ(n[0].tags, (std::vector<std::string>{"WorkLog", "AU_RA"}));
  // The notebook is the file name without its .enex suffix.
  EXPECT_EQ(n[0].notebook, std::vector<std::string>{"yarle__test-empty-en-todo"});
  EXPECT_EQ(n[0].created_at, "2016-08-04T14:33:32.000Z");
  EXPECT_EQ(n[0].modified_at, "2016-08-09T17:26:13.000Z");
  {
    const auto t = tasks(n[0]);
    ASSERT_EQ(t.size(), 3u) << n[0].content;
    EXPECT_EQ(t[0], (std::pair<std::string, bool>{"Add view_post_X_forum variable", true}));
    EXPECT_EQ(t[1], (std::pair<std::string, bool>{
                        "Handle the two non-_ttl variables to allow for analysis", true}));
    EXPECT_EQ(t[2], (std::pair<std::string, bool>{"Begin stepwise regression work", false}));
  }

  // The encrypted passage is one line between the two paragraphs.
  EXPECT_EQ(n[1].content,
            "<p>This is NOT an encrypted test</p><p>[Šifrēts teksts — nav atbalstīts]</p>"
            "<p>This is NOT an encrypted test again</p>");

  // Pretty-printed values are trimmed; reminders are read; an empty en-note is empty content.
  EXPECT_EQ(n[2].title, "reminders title");
  EXPECT_EQ(n[2].created_at, "2022-01-19T19:39:59.000Z");
  EXPECT_EQ(n[2].modified_at, "2022-01-19T19:40:08.000Z");
  // Both the reminder time and its completion time are read from the note's attributes.
  EXPECT_EQ(n[2].reminder_at, "2022-01-20T07:00:00.000Z");
  EXPECT_EQ(n[2].reminder_done_at, "2022-01-19T20:01:23.000Z");
  EXPECT_EQ(n[2].content, "");
  EXPECT_EQ(n[2].source_url, std::nullopt);

  // Three pictures, each bound by id to its resource, bytes intact.
  ASSERT_EQ(n[3].attachments.size(), 3u);
  // Ids found in the body; each must match one of the note's attachments, checked below.
  const auto ids = content::bodyFacts(n[3].content).attachmentIds;
  ASSERT_EQ(ids.size(), 3u) << n[3].content;
  std::vector<std::string> names, hashes;
  for (const auto& a : n[3].attachments) {
    EXPECT_EQ(a.mime, "image/jpeg");
    // Bytes are read back through the run's spool, not from the note itself.
    auto bytes = attachmentBytes(a, run->spool.get());
    ASSERT_TRUE(bytes) << bytes.message();
    // The recorded size equals the decoded byte count.
    EXPECT_EQ(static_cast<std::int64_t>(bytes->size()), a.size);
    EXPECT_EQ(bytes->substr(0, 3), "\xFF\xD8\xFF");  // JPEG
    names.push_back(a.name);
    hashes.push_back(md5(*bytes));
  }
  // One digest pins the first picture's bytes exactly; the byte-prefix check above only confirms
  // the type.
  EXPECT_EQ(hashes[0], "42ea2dcbabcc6ef03771109f5d1cc6d2");
  EXPECT_EQ(names, (std::vector<std::string>{"pic.jpg", "squirell2.jpg", "squirell3.jpeg"}));
  for (const auto& id : ids) {
    EXPECT_TRUE(std::any_of(n[3].attachments.begin(), n[3].attachments.end(),
                            [&](const ImportedAttachment& a) { return a.id == id; }));
  }
  // Offset 3 means the text starts right after an opening "<p>", so no picture or empty paragraph
  // comes before it.
  EXPECT_EQ(n[3].content.find("Squirrels"), 3u);

  // Entities in a tag are decoded, letters kept.
  EXPECT_EQ(n[4].tags, std::vector<std::string>{"tagPt1@+`\"'\\_tagPt2éáűőőúöüóí"});

  // Modern checklists, nested ones included; the link's & survives.
  {
    // The nested checklist items bring the total to at least five, and exactly two tasks are
    // checked.
    const auto t = tasks(n[5]);
    ASSERT_GE(t.size(), 5u) << n[5].content;
    EXPECT_EQ(t[0], (std::pair<std::string, bool>{"Checklist item 1", false}));
    EXPECT_NE(n[5].content.find("href=\"https://example.com/?a=1&amp;b=2\""), std::string::npos)
        << n[5].content;
    int checked = 0;
    for (const auto& [text, done] : t) checked += done;
    EXPECT_EQ(checked, 2);
  }

  // Every checkbox shape: modern, modern numbered, legacy on bulleted and numbered items.
  {
    const auto t = tasks(n[6]);
    std::vector<std::pair<std::string, bool>> expected;
    // Four checkbox shapes, each contributing one open and one done task in that order.
    for (int i = 0; i < 4; ++i) {
      expected.emplace_back("Open task", false);
      expected.emplace_back("Done task", true);
    }
    EXPECT_EQ(t, expected) << n[6].content;
  }
}

TEST(EnexRead, NotesFieldsAndResources) {
  const std::string pdf = "%PDF-1.4 fake";
  // PNG signature followed by a few data bytes; its MD5 is the hash the picture refers to.
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + "data";
  // The first note holds two resources with identical PNG bytes, a nameless PDF and a resource
  // with no data. Its note-attributes hold a tag that must not count as one. The second note has
  // dates not in the ENEX form.
  const std::string text = enex(
      note("  Pirmā  ",
           "<div>Teksts<en-media hash=\"" + md5(png) +
               "\" type=\"image/png\"/></div>"
               "<en-media hash=\"" +
               md5(pdf) + "\" type=\"application/pdf\"/>",
           "<created>20231105T140509Z</created><tag>darbs</tag><tag> mājas </tag>"
           "<note-attributes><source-url>https://example.com/a</source-url>"
           "<reminder-time>20240102T090000Z</reminder-time><tag>nav birka</tag></note-attributes>" +
               resource(png, "image/png", "bilde.png") + resource(pdf, "application/pdf") +
               resource(png, "image/png", "otra.png") +
               "<resource><mime>image/gif</mime></resource>") +
      note("Otrā", "<div>x</div>", "<created>2023-11-05</created><updated>nekad</updated>"));
  // An uppercase suffix still gives the notebook "Darbs".
  auto run = readText("Darbs.ENEX", text);
  ASSERT_TRUE(run) << run.message();
  ASSERT_EQ(run->notes.size(), 2u);
  const ImportedNote& a = run->notes[0];
  EXPECT_EQ(a.title, "Pirmā");
  EXPECT_EQ(a.notebook, std::vector<std::string>{"Darbs"});
  EXPECT_EQ(a.created_at, "2023-11-05T14:05:09.000Z");
  EXPECT_EQ(a.modified_at, a.created_at);  // no updated: the creation time
  // Direct tag elements are trimmed; the tag inside note-attributes is not a tag.
  EXPECT_EQ(a.tags, (std::vector<std::string>{"darbs", "mājas"}));
  EXPECT_EQ(a.source_url, "https://example.com/a");
  EXPECT_EQ(a.reminder_at, "2024-01-02T09:00:00.000Z");
  EXPECT_EQ(a.reminder_done_at, std::nullopt);
  // Three of the four resources are kept: the one without data is dropped and reported below.
  ASSERT_EQ(a.attachments.size(), 3u);
  EXPECT_EQ(a.attachments[0].name, "bilde.png");
  // The nameless PDF is given a name built from its MIME type.
  EXPECT_EQ(a.attachments[1].name, "pielikums.pdf");
  EXPECT_EQ(a.attachments[1].mime, "application/pdf");
  // "%PDF-1.4 fake" is 13 bytes, the same figure the body's data-size shows below.
  EXPECT_EQ(a.attachments[1].size, static_cast<std::int64_t>(pdf.size()));
  // Equal bytes: the later resource is the one the picture names.
  EXPECT_EQ(numbered(a),
            content::canonicalBody("<p>Teksts<img data-attachment-id=\"ID3\" alt=\"otra.png\"></p>"
                                   "<div data-type=\"attachment\" data-attachment-id=\"ID2\" "
                                   "data-name=\"pielikums.pdf\" data-size=\"13\" "
                                   "data-mime=\"application/pdf\"></div>"));
  // Both PNG resources are kept as separate attachments; the third holds the PNG bytes the picture
  // now points to.
  EXPECT_EQ(*attachmentBytes(a.attachments[2], run->spool.get()), png);
  EXPECT_EQ(*attachmentBytes(a.attachments[1], run->spool.get()), pdf);

  const ImportedNote& b = run->notes[1];
  EXPECT_EQ(b.created_at, kNow);   // not in the ENEX form: the import time
  EXPECT_EQ(b.modified_at, kNow);  // likewise: the creation time

  // The resource without data and both unreadable dates are reported, not silently dropped.
  std::vector<std::string> reasons;
  // Issues are listed in the order they were met, note by note.
  for (const auto& i : run->issues) reasons.push_back(i.note + ": " + i.reason);
  EXPECT_EQ(reasons,
            (std::vector<std::string>{
                "Pirmā: Pielikums „pielikums.gif” netika importēts: tam nav datu",
                "Otrā: Izveides datums „2023-11-05” nav nolasāms; izmantots importēšanas laiks",
                "Otrā: Atjaunināšanas datums „nekad” nav nolasāms; izmantots izveides datums"}));
}

TEST(EnexRead, BrokenPartsAreReportedWhileTheRestArrives) {
  EnexReadOptions o = options();
  // Lowered so that the 5000-character paragraph below is over the limit while the other notes are
  // under it.
  o.maxContentBytes = 4096;
  // The first note has one resource with broken base64 and one good one. Its en-media hash matches
  // neither, so it counts as one skipped embedded attachment.
  const std::string text =
      enex(note("Ar bojātu pielikumu",
                "<div>a<en-media hash=\"0123456789abcdef0123456789abcdef\"/></div>",
                "<resource><data>QUJD!!RA==</data><mime>image/png</mime></resource>" +
                    resource("labs", "text/plain", "labs.txt")) +
           note("Pārāk liela", "<div>" + std::string(5000, 'x') + "</div>") +
           note("", "<div>bez nosaukuma</div>") + note("Vesela", "<div>ok</div>"));
  auto run = readText("a.enex", text, o);
  ASSERT_TRUE(run) << run.message();
  // The oversized note is dropped, so three of the four notes arrive.
  ASSERT_EQ(run->notes.size(), 3u);
  EXPECT_EQ(run->notes[0].attachments.size(), 1u);
  // Only the resource with valid data survives.
  EXPECT_EQ(run->notes[0].attachments[0].name, "labs.txt");
  // An empty title is kept as empty and does not drop the note.
  EXPECT_EQ(run->notes[1].title, "");
  EXPECT_EQ(run->notes[1].content, "<p>bez nosaukuma</p>");
  EXPECT_EQ(run->notes[2].title, "Vesela");
  std::vector<std::string> reasons;
  for (const auto& i : run->issues) reasons.push_back(i.file + " / " + i.note + ": " + i.reason);
  EXPECT_EQ(reasons,
            (std::vector<std::string>{
                "a.enex / Ar bojātu pielikumu: Pielikums „pielikums.png” netika importēts: bojāti "
                "Base64 dati",
                "a.enex / Ar bojātu pielikumu: Iegultie pielikumi, kuru failā nav, izlaisti: 1",
                "a.enex / Pārāk liela: Piezīme netika importēta: tās saturs ir pārāk liels"}));
}

TEST(EnexRead, Base64Forms) {
  // Padding is optional and whitespace anywhere is ignored. Rejected forms are a lone character,
  // data after padding, too much padding, padding after a full group, and a character outside the
  // alphabet.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"QUJD", "ABC"},         {"QUI=", "AB"},         {"QUI", "AB"},
      {"Q U\nI =", "AB"},      {"QQ==", "A"},          {"QQ", "A"},
      {"Q", std::nullopt},     {"QQ=A", std::nullopt}, {"QQ===", std::nullopt},
      {"QUJD=", std::nullopt}, {"QU*D", std::nullopt},
  };
  for (const auto& [data, expected] : cases) {
    auto run = readText("b.enex", enex(note("t", "",
                                            std::string("<resource><data>") + data +
                                                "</data><mime>x/y</mime></resource>")));
    // A bad resource never fails the run; it only loses the attachment.
    ASSERT_TRUE(run) << run.message();
    const auto& atts = run->notes.at(0).attachments;
    if (!expected) {
      EXPECT_TRUE(atts.empty()) << data;
      continue;
    }
    ASSERT_EQ(atts.size(), 1u) << data;
    EXPECT_EQ(*attachmentBytes(atts[0], run->spool.get()), *expected) << data;
  }
}

TEST(EnexRead, OnlyDirectTagsAndFirstFieldsCount) {
  // Only the first title and tags that are direct children of the note count. source-url counts
  // only inside note-attributes, where even a nested one is found.
  auto run = readText(
      "c.enex",
      enex(note("Pirmais", "<div>x</div>",
                "<title>Otrais</title><tag>tieša</tag><x><tag>dziļa</tag></x>"
                "<source-url>ārpus atribūtiem</source-url>"
                "<note-attributes><y><source-url>https://a</source-url></y></note-attributes>")));
  ASSERT_TRUE(run) << run.message();
  EXPECT_EQ(run->notes[0].title, "Pirmais");
  EXPECT_EQ(run->notes[0].tags, std::vector<std::string>{"tieša"});
  EXPECT_EQ(run->notes[0].source_url, "https://a");
}

TEST(EnexRead, NotWellFormedFailsTheWholeRun) {
  // One file is well-formed and the other has a mismatched end tag.
  const std::vector<EnexFile> files = {
      {"laba.enex", {}, enex(note("a", "<div>a</div>"))},
      {"Slikta.enex", {}, enex("<note><title>x</title></nota>")},
  };
  auto run = importEnexFiles(files, options());
  // A malformed file fails the whole run even though the other file is fine. The message names the
  // file, and the code is INVALID_ENEX.
  ASSERT_FALSE(run);
  EXPECT_EQ(run.message(), "Slikta.enex: nederīgs .enex fails");
  EXPECT_EQ(run.code(), INVALID_ENEX);
}

TEST(EnexRead, HostileFiles) {
  // External entities are never loaded. With an external subset declared, an unknown entity is
  // not an error of form and the reference reads as nothing; without one it makes the file
  // invalid.
  {
    auto run = readText("xxe.enex",
                        "<?xml version=\"1.0\"?><!DOCTYPE en-export SYSTEM \"http://x/y.dtd\" ["
                        "<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]><en-export>" +
                            note("a&xxe;b", "<div>x</div>") + "</en-export>");
    ASSERT_TRUE(run) << run.message();
    ASSERT_EQ(run->notes.size(), 1u);
    EXPECT_EQ(run->notes[0].title, "ab");
    run = readText("xxe.enex",
                   "<?xml version=\"1.0\"?><!DOCTYPE en-export [<!ENTITY xxe SYSTEM "
                   "\"file:///etc/passwd\">]><en-export>" +
                       note("a&xxe;b", "<div>x</div>") + "</en-export>");
    // Here only an internal subset is declared, so the undefined entity reference makes the file
    // invalid.
    EXPECT_EQ(run.code(), INVALID_ENEX);
  }
  // Billion laughs: declared entities do not exist, so the file is refused at once.
  {
    // Builds ten levels of entities, each naming the level below ten times. Expanded, &l9; would
    // be 10^9 copies of "lol".
    std::string dtd = "<!ENTITY l0 \"lol\">";
    for (int i = 1; i <= 9; ++i) {
      dtd += "<!ENTITY l" + std::to_string(i) + " \"";
      for (int j = 0; j < 10; ++j) dtd += "&l" + std::to_string(i - 1) + ";";
      dtd += "\">";
    }
    auto run =
        readText("bomb.enex", "<?xml version=\"1.0\"?><!DOCTYPE en-export [" + dtd +
                                  "]><en-export>" + note("&l9;", "<div>x</div>") + "</en-export>");
    // Refused as invalid, with the same message as any malformed file.
    ASSERT_FALSE(run);
    EXPECT_EQ(run.message(), "bomb.enex: nederīgs .enex fails");
  }
  // 100,000 nested elements in the XML: the reader keeps no tree, so depth costs nothing.
  {
    // The deep tag is not a direct child of the note, so only the later tag "b" counts.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<x>";
    deep += "<tag>dziļa</tag>";
    for (int i = 0; i < 100000; ++i) deep += "</x>";
    auto run = readText("deep.enex", enex("<note><title>t</title>" + deep + "<tag>b</tag></note>"));
    ASSERT_TRUE(run) << run.message();
    EXPECT_EQ(run->notes.at(0).tags, std::vector<std::string>{"b"});
  }
  // 10,000 nested elements inside the note's ENML: read, flattened, the text kept.
  {
    // Deep ENML is flattened into the body without losing the text at its center.
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "<div>";
    deep += "dziļi";
    for (int i = 0; i < 10000; ++i) deep += "</div>";
    auto run = readText("deep.enex", enex(note("t", deep)));
    ASSERT_TRUE(run) << run.message();
    EXPECT_NE(run->notes.at(0).content.find("dziļi"), std::string::npos);
  }
}

TEST(EnexRead, LargeResourcesAndContentStream) {
  // Bigger than libxml2's single-text limit of 10 MB, in both a resource and the ENML.
  std::string big(12 << 20, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 7919) >> 3);
  // An 11 MB paragraph, above the same single-text limit.
  const std::string paragraph = "<div>" + std::string(11 << 20, 'w') + "</div>";
  auto run = readText("liels.enex", enex(note("Liels",
                                              paragraph + "<en-media hash=\"" + md5(big) +
                                                  "\" type=\"application/zip\"/>",
                                              resource(big, "application/zip", "a.zip"))));
  ASSERT_TRUE(run) << run.message();
  const ImportedNote& n = run->notes.at(0);
  ASSERT_EQ(n.attachments.size(), 1u);
  EXPECT_EQ(n.attachments[0].size, static_cast<std::int64_t>(big.size()));
  // EXPECT_TRUE on the comparison rather than EXPECT_EQ, so a failure does not print megabytes of
  // data.
  EXPECT_TRUE(*attachmentBytes(n.attachments[0], run->spool.get()) == big);
  EXPECT_NE(n.content.find("data-attachment-id=\"" + n.attachments[0].id + "\""),
            std::string::npos);
  // The body keeps the whole paragraph, so it is longer than 11 MB.
  EXPECT_GT(n.content.size(), std::size_t{11} << 20);
}

TEST(EnexRead, ProgressAndCancel) {
  std::string notes;
  // 3000 notes of about 200 characters each, enough input for more than one progress report.
  for (int i = 0; i < 3000; ++i)
    notes += note("n" + std::to_string(i), "<div>" + std::string(200, 'a') + "</div>");
  const std::string text = enex(notes);
  std::vector<EnexReadProgress> seen;
  EnexReadOptions o = options();
  o.progress = [&](const EnexReadProgress& p) { seen.push_back(p); };
  auto run = readText("p.enex", text, o);
  ASSERT_TRUE(run);
  ASSERT_GT(seen.size(), 1u);
  // The final report has read every byte, and the total equals the input size.
  EXPECT_EQ(seen.back().bytesRead, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(seen.back().totalBytes, static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(seen.back().notes, 3000u);
  // At least one earlier report comes before all notes are read.
  EXPECT_LT(seen.front().notes, 3000u);

  std::atomic<bool> cancel{false};
  o.cancel = &cancel;
  // The cancel flag is set at the first progress report. The run then fails with IMPORT_CANCELLED
  // instead of returning partial notes.
  o.progress = [&](const EnexReadProgress&) { cancel = true; };
  auto cancelled = readText("p.enex", text, o);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.code(), IMPORT_CANCELLED);
}

}  // namespace
}  // namespace qm
