#include "content/note_body.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/strings.h"
#include "core/text_utils.h"
#include "html/html_dom.h"
#include "html/html_parser.h"
#include "html/sanitizer.h"

namespace qm::content {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct GoldenCase {
  std::string name;
  std::string in;
  std::string out;
};

// Every NAME.in.html with its NAME.out.html; the editor's browser test reads the same files.
std::vector<GoldenCase> goldenCorpus() {
  std::vector<GoldenCase> cases;
  for (const auto& entry : fs::directory_iterator(QUILLMARK_GOLDEN_DIR)) {
    const std::string file = entry.path().filename().string();
    if (!file.ends_with(".in.html")) continue;
    const std::string name = file.substr(0, file.size() - 8);
    cases.push_back({name, readFile(entry.path()),
                     readFile(entry.path().parent_path() / (name + ".out.html"))});
  }
  std::sort(cases.begin(), cases.end(),
            [](const GoldenCase& a, const GoldenCase& b) { return a.name < b.name; });
  return cases;
}

TEST(NoteBody, GoldenCorpusIsCanonicalAndFixed) {
  const auto corpus = goldenCorpus();
  ASSERT_GE(corpus.size(), 8u);
  for (const GoldenCase& c : corpus) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonicalBody(c.in), c.out);
    EXPECT_EQ(canonicalBody(c.out), c.out);
  }
}

// The editor takes a stored body back as its own, so reading it again must change nothing
// (found by fuzzing: marks whose colour is not written, an item whose list came first).
TEST(NoteBody, StoredBodiesReadBackUnchanged) {
  for (const char* input : {
           "<mark x>a<mark data-color=\"#o;T\">b</mark></mark><mark>c</mark>",
           "<mark>a<mark data-color=\";>t\">b</mark></mark>",
           "<p><span style=\"color: {x}\">a</span><strong>b</strong></p>",
           "<li><table><li>x",
           "<ul data-type=\"taskList\"><li data-type=\"taskItem\"><table><li>x",
       }) {
    SCOPED_TRACE(input);
    const std::string once = canonicalBody(input);
    EXPECT_EQ(canonicalBody(once), once);
  }
}

// Importers hand over the tree they parsed and reshaped instead of its text: it must come out as
// the text would (the golden corpus, unsafe markup, white space and no-break spaces at the edges).
TEST(NoteBody, AParsedTreeGivesWhatItsTextGives) {
  std::vector<std::string> inputs = {
      "  \n<p>a</p>\t ",
      "\xC2\xA0<p>a</p>\xC2\xA0",
      "\xE3\x80\x80 teksts ar <b>treknu</b> \xE2\x80\xA8",
      "<div><span>x</span><font color=red>y</font></div>",
      "<script>alert(1)</script><p onclick=\"x()\">b</p><iframe src=x></iframe>",
      "<ul><li><input type=checkbox checked> a</li></ul>",
      "<p><img src=\"https://a.lv/b.png\" onerror=x> <a href=\"javascript:x\">l</a></p>",
      "",
      "   ",
  };
  for (const GoldenCase& c : goldenCorpus()) inputs.push_back(c.in);
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    auto document = html::parseDocument(input);
    html::Node* body = html::documentBody(*document);
    ASSERT_TRUE(body);
    const std::string text = html::innerHtml(*body);
    EXPECT_EQ(canonicalBodyOfTree(*body), canonicalBody(trimWhitespace(text)));
  }
}

// Export and the public view run the sanitiser on stored bodies: it must keep everything the
// canonical form carries (links of every allowed scheme, spans, starts, widths, checklists).
TEST(NoteBody, SanitisingKeepsTheCanonicalForm) {
  for (const GoldenCase& c : goldenCorpus()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(canonicalBody(sanitizeHtml(c.out)), c.out);
  }
}

// The textual readers of stored content (search's todo: counts, the tasks view) must see the
// same checklist the tree holds, for every canonical body.
TEST(NoteBody, TextualTaskReadersAgreeWithTheTree) {
  for (const GoldenCase& c : goldenCorpus()) {
    SCOPED_TRACE(c.name);
    const BodyFacts facts = bodyFacts(c.out);
    const auto items = listTaskItems("n", c.out);
    ASSERT_EQ(items.size(), facts.tasks.size());
    int done = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].text, facts.tasks[i].text);
      EXPECT_EQ(items[i].checked, facts.tasks[i].checked);
      done += facts.tasks[i].checked ? 1 : 0;
    }
    const TaskCounts counts = countTasks(c.out);
    EXPECT_EQ(counts.done, done);
    EXPECT_EQ(counts.open, static_cast<int>(items.size()) - done);
  }
}

TEST(NoteBody, UnsafeMarkupNeverSurvives) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"<p>a<img src=x onerror=alert(1)>b</p>", "<p>ab</p>"},
      {"<a href=\"javascript:alert(1)\">x</a>", "<p>x</p>"},
      {"<a href=\" java\tscript:alert(1)\">x</a>", "<p>x</p>"},
      {"<img src=\"javascript:alert(1)\">", ""},
      {"<p style=\"color: red; background: url(x)\" onclick=\"x\">t</p>", "<p>t</p>"},
      {"<span style=\"color: expression(alert(1))\">t</span>", "<p>t</p>"},
      {"<mark data-color=\"red; background: url(x)\">t</mark>", "<p><mark>t</mark></p>"},
      {"<svg><a href=\"https://x\">s</a></svg><math>m</math>", ""},
      {"<td colspan=\"0\">a</td>", "<p>a</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(canonicalBody(c.in), c.out);
  }
}

// Nesting far deeper than any editor writes is read without running out of stack: the parser
// caps the tree's depth, and the reader's own nesting is bounded by it.
TEST(NoteBody, DeepNestingIsBounded) {
  for (const char* unit : {"<blockquote>", "<table><tr><td>", "<ul><li>", "<div><b><i>",
                           "<ul data-type=\"taskList\"><li data-type=\"taskItem\">"}) {
    SCOPED_TRACE(unit);
    std::string html;
    for (int i = 0; i < 20000; ++i) html += unit;
    html += "x";
    const std::string out = canonicalBody(html);
    EXPECT_TRUE(out.find('x') != std::string::npos);
    // Read again, the written wrappers (a checklist item's label and div) go past the depth
    // cap, so only absence of a crash is asked here, not a fixed point.
    EXPECT_FALSE(canonicalBody(out).empty());
  }
}

TEST(NoteBody, SpansAndStartsTakeOnlyWholeNumbers) {
  EXPECT_EQ(canonicalBody("<ol start=\"-2\"><li>a</li></ol>"),
            "<ol start=\"-2\"><li><p>a</p></li></ol>");
  EXPECT_EQ(canonicalBody("<ol start=\"x\"><li>a</li></ol>"), "<ol><li><p>a</p></li></ol>");
  const std::string table = canonicalBody(
      "<table><tr><td colspan=\"2.5\" rowspan=\"3\">a</td><td colspan=\"2\">b</td></tr></table>");
  EXPECT_NE(table.find("<td rowspan=\"3\"><p>a</p></td><td colspan=\"2\"><p>b</p></td>"),
            std::string::npos)
      << table;
}

TEST(NoteBody, TogglingATaskWritesTheCanonicalItem) {
  const std::string templateForm =
      "<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"false\"><p>a</p></li>"
      "<li data-type=\"taskItem\" data-checked=\"true\"><p>b</p></li></ul>";
  const std::string toggled = setTaskChecked(templateForm, 0, true);
  const std::string unchecked = setTaskChecked(toggled, 1, false);
  // The box follows the state: no stale checked attribute is left on an unchecked item.
  EXPECT_EQ(unchecked,
            "<ul data-type=\"taskList\"><li data-checked=\"true\" data-type=\"taskItem\"><label>"
            "<input type=\"checkbox\" checked=\"checked\"><span></span></label><div><p>a</p></div>"
            "</li><li data-checked=\"false\" data-type=\"taskItem\"><label><input "
            "type=\"checkbox\"><span></span></label><div><p>b</p></div></li></ul>");
  EXPECT_EQ(canonicalBody(unchecked), unchecked);
  const BodyFacts facts = bodyFacts(unchecked);
  ASSERT_EQ(facts.tasks.size(), 2u);
  EXPECT_TRUE(facts.tasks[0].checked);
  EXPECT_FALSE(facts.tasks[1].checked);
  EXPECT_EQ(setTaskChecked(unchecked, 7, true), unchecked);
}

TEST(NoteBody, NestedItemsAreCountedInDocumentOrder) {
  const std::string body = readFile(fs::path(QUILLMARK_GOLDEN_DIR) / "nested_lists.out.html");
  const BodyFacts facts = bodyFacts(body);
  ASSERT_EQ(facts.tasks.size(), 2u);
  EXPECT_EQ(facts.tasks[0].text, "vecāks");
  EXPECT_EQ(facts.tasks[1].text, "bērns");
  const std::string toggled = setTaskChecked(body, 1, false);
  EXPECT_FALSE(bodyFacts(toggled).tasks[1].checked);
  EXPECT_EQ(listTaskItems("n", toggled).at(1).checked, false);
}

TEST(NoteBody, FactsComeFromTheTree) {
  const BodyFacts facts = bodyFacts(
      "<p><a href=\"https://a.example\">x<b>y</b></a> <a href=\"ftp://b.example\">z</a>"
      "<a href=\"javascript:x\">w</a></p><img data-attachment-id=\"p1\" alt=\"\">"
      "<div data-type=\"attachment\" data-attachment-id=\"f1\" data-name=\"a.pdf\"></div>"
      "<p>&lt;a href=\"https://not.a.link\"&gt;</p>");
  EXPECT_EQ(facts.links, (std::vector<std::string>{"https://a.example", "ftp://b.example"}));
  EXPECT_EQ(facts.attachmentIds, (std::vector<std::string>{"p1", "f1"}));
}

TEST(NoteBody, OneLinkRule) {
  struct Case {
    const char* address;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"https://example.com", "https://example.com"},
      {"  ftp://example.com/f  ", "ftp://example.com/f"},
      {"mailto:a@b.lv", "mailto:a@b.lv"},
      {"#/all?note=abc", "#/all?note=abc"},
      {"/x", "/x"},
      {"example.com/a", "example.com/a"},
      {"javascript:alert(1)", std::nullopt},
      {"JaVa\tScRiPt:alert(1)", std::nullopt},
      {"data:text/html,x", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(normalizeLink(c.address), c.stored);
    // Whatever the prompt accepts, a stored link keeps through canonicalising.
    if (c.stored) {
      const std::string body = "<p><a href=\"" + *c.stored + "\">x</a></p>";
      EXPECT_NE(canonicalBody(body).find("href=\"" + *c.stored + "\""), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace qm::content
