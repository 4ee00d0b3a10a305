/*
 * Checks that exporting one note gives an HTML file named after its title, with a set head, the
 * escaped title in both title and h1, and the note's content passed through a sanitiser. The
 * `note` helper builds bare records. `exportNote` is called either on a record directly or on a
 * snapshot by id, and an unknown id gives an empty optional.
 */
#include "interchange/note_export.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// Only id, title and content are set. Every test dereferences the result straight into exportNote.
RecordPtr note(std::string id, std::string title, std::string content) {
  return RecordBuilder()
      .set(field::id, std::move(id))
      .set(field::title, std::move(title))
      .set(field::content, std::move(content))
      .build();
}

// The file name turns colon, slash, question mark, backslash, star, quote, angle brackets and pipe
// into underscores, trims surrounding spaces and falls back to a default name when nothing is
// left. The shown title instead escapes quote, apostrophe, ampersand and angle brackets and keeps
// the rest. For example, "Tom's & Jerry" keeps its file name but shows as Tom&#39;s &amp; Jerry.
TEST(NoteExport, FileNamesAndPages) {
  struct Case {
    const char* title;
    const char* fileName;
    const char* shownTitle;  // escaped as in the page
  };
  const Case cases[] = {
      {"Plāns: 2024/25?", "Plāns_ 2024_25_.html", "Plāns: 2024/25?"},
      {"", "Bez nosaukuma.html", "Bez nosaukuma"},
      {"   ", "Bez nosaukuma.html", "Bez nosaukuma"},
      {"  a\\b*c\"d<e>f|g  ", "a_b_c_d_e_f_g.html", "a\\b*c&quot;d&lt;e&gt;f|g"},
      {"Tom's & Jerry", "Tom's & Jerry.html", "Tom&#39;s &amp; Jerry"},
  };
  for (const auto& c : cases) {
    // The content is the same in every case, so the expected page differs only in the shown title,
    // which appears twice.
    const ExportedFile file = exportNote(*note("n1", c.title, "<p>x</p>"));
    EXPECT_EQ(file.fileName, c.fileName) << c.title;
    EXPECT_EQ(file.mime, "text/html");
    EXPECT_EQ(file.text, std::string("<!doctype html><meta charset=\"utf-8\"><title>") +
                             c.shownTitle + "</title><h1>" + c.shownTitle + "</h1><p>x</p>")
        << c.title;
  }
}

// Event attributes and script elements (with their text) are removed. Attachment divs and images
// keep their data attributes, and links gain rel and target.
TEST(NoteExport, ContentIsSanitised) {
  const ExportedFile file = exportNote(*note(
      "n1", "T",
      "<p onclick=\"x()\">a<script>alert(1)</script></p><div data-type=\"attachment\" "
      "data-attachment-id=\"f\" data-name=\"a.pdf\">📎 a.pdf</div><img data-attachment-id=\"i\" "
      "alt=\"p.png\"><a href=\"https://e.lv\">e</a>"));
  EXPECT_EQ(file.text,
            "<!doctype html><meta charset=\"utf-8\"><title>T</title><h1>T</h1><p>a</p><div "
            "data-type=\"attachment\" data-attachment-id=\"f\" data-name=\"a.pdf\">📎 a.pdf</div>"
            "<img data-attachment-id=\"i\" alt=\"p.png\"><a href=\"https://e.lv\" rel=\"noopener "
            "noreferrer nofollow\" target=\"_blank\">e</a>");
}

// What the editor stores is what the page shows: links of every allowed scheme, cell spans and
// list starts survive the export's sanitising.
TEST(NoteExport, KeepsWhatTheEditorStores) {
  // The links already carry the rel and target that the sanitiser adds, and the table carries
  // inline styles. Only the four kept fragments are checked, not the whole output.
  const std::string body =
      "<p><a target=\"_blank\" rel=\"noopener noreferrer nofollow\" href=\"ftp://e.lv/f\">f</a> "
      "<a target=\"_blank\" rel=\"noopener noreferrer nofollow\" href=\"/x\">x</a></p>"
      "<ol start=\"3\"><li><p>a</p></li></ol><table style=\"min-width: 50px\"><colgroup><col "
      "style=\"min-width: 25px\"><col style=\"min-width: 25px\"></colgroup><tbody><tr><td "
      "colspan=\"2\"><p>c</p></td></tr></tbody></table>";
  const std::string text = exportNote(*note("n1", "T", body)).text;
  for (const char* kept :
       {"href=\"ftp://e.lv/f\"", "href=\"/x\"", "<ol start=\"3\">", "<td colspan=\"2\">"}) {
    // Each fragment must appear verbatim, so attribute order and quoting inside the tag must
    // survive as well.
    EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
  }
}

// Exporting by id from a snapshot gives the same file as exporting the record. Empty content ends
// the page right after the heading.
TEST(NoteExport, MissingNoteGivesNothing) {
  // There is one vector per record kind, indexed by the kind's numeric value; only the notes slot
  // gets a record.
  std::array<std::vector<RecordPtr>, RECORD_KINDS.size()> tables;
  tables[static_cast<std::size_t>(Kind::Notes)].push_back(note("n1", "Eksistē", ""));
  const SnapshotPtr snapshot = buildSnapshot(tables);
  const auto found = exportNote(*snapshot, "n1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->fileName, "Eksistē.html");
  EXPECT_EQ(found->text,
            "<!doctype html><meta charset=\"utf-8\"><title>Eksistē</title><h1>Eksistē</h1>");
  EXPECT_FALSE(exportNote(*snapshot, "missing").has_value());
}

}  // namespace
}  // namespace qm
