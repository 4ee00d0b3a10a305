/*
 * Tests the Markdown import path at three levels. normalizeListIndentation rewrites list nesting
 * and the spacing around lists. markdownToContent turns one file into a title and an HTML-like
 * body, escaping raw HTML and keeping only some link schemes. importMarkdownFolder walks folder
 * entries and makes one note per Markdown file. Each note gets a notebook from its folder and
 * attachments resolved from the links, and each file's bytes are read only through a callback. The
 * Folder helper records those reads, so the tests can see which files were opened and how often.
 */
#include "interchange/markdown_import.h"

#include <gtest/gtest.h>

#include <map>

#include "content/note_body.h"

namespace qm {
namespace {

TEST(NormalizeListIndentation, Cases) {
  struct Case {
    const char* what;
    const char* in;
    const char* out;
  };
  // Nesting is rebuilt from the order of markers, not from their raw indent. Each level is
  // indented by the width of its parent's marker. For example, under "1. " (three wide) a child
  // starts at column 3, and its "- " child at column 6. Items that hold only a task box, or
  // nothing at all, are removed. Blank lines are inserted where a list meets text. Fence lines
  // lose their indent, but lines inside a fence are kept byte for byte.
  const Case cases[] = {
      {"uneven nesting follows the markers", "- a\n    - b\n        - c\n    - d\n- e",
       "- a\n  - b\n    - c\n  - d\n- e"},
      {"a child of a numbered item sits at its text", "1. a\n  1. b\n     - c",
       "1. a\n   1. b\n      - c"},
      {"a deeper sibling after a shallower child closes levels", "- a\n      - b\n   - c",
       "- a\n  - b\n  - c"},
      {"items holding only a task box or nothing are dropped", "- [ ] \n- [x]\n- \n- [X] done",
       "- [X] done"},
      {"a list after text starts after an empty line", "Intro\n- a", "Intro\n\n- a"},
      {"text after a list ends it with an empty line", "- a\ntext", "- a\n\ntext"},
      {"an indented line continues the item at its text", "- a\n     more", "- a\n  more"},
      {"blank lines keep the list open", "- a\n\n    - b", "- a\n\n  - b"},
      {"fences toggle code, inside unchanged", "  ```\n    - x\n\t  y\n  ```\n  z",
       "```\n    - x\n\t  y\n```\nz"},
      {"four-space text is ordinary text", "para\n    indented", "para\nindented"},
      {"a rule is not a list line", "---\n- a", "---\n\n- a"},
      {"carriage returns are not lines here", "- a", "- a"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeListIndentation(c.in), c.out) << c.what;
}

TEST(NormalizeListIndentation, DeepNestingStaysBounded) {
  std::string in;
  // Line i is indented by i spaces, so every line claims one level deeper than the one before.
  for (int i = 0; i < 5000; ++i) in += std::string(static_cast<std::size_t>(i), ' ') + "- x\n";
  const std::string out = normalizeListIndentation(in);
  // 64 levels at most: never the 25 million spaces the input's depth would write.
  EXPECT_LT(out.size(), 5000u * 200u);
  // With two spaces per level, 126 spaces is the deepest level (the 64th) and 130 would be the
  // 66th. Finding the first but not the second shows the cap.
  EXPECT_NE(out.find(std::string(126, ' ') + "- x"), std::string::npos);
  EXPECT_EQ(out.find(std::string(130, ' ') + "- x"), std::string::npos);
}

TEST(MarkdownToContent, TitleAndBlocks) {
  struct Case {
    const char* what;
    const char* path;
    const char* text;
    const char* title;
    const char* content;
  };
  // The title comes from a leading level-1 heading. Otherwise it is the file name without its
  // extension (.md, .MD or .markdown). A first paragraph equal to that name is dropped. Only http,
  // https, mailto and tel links are kept, matched in any case; other links and missing local
  // pictures become their text. A list is cut into runs at each change between task and plain
  // items. An ordered list repeats its start in every plain run, and writes no start when it is 1.
  const Case cases[] = {
      {"a level-1 heading first is the title", "Export/Shopping.md", "# Weekly groceries\nMilk",
       "Weekly groceries", "<p>Milk</p>"},
      {"a first paragraph repeating the file name goes", "Export/Ideas.MD", "\n Ideas \n\nBody",
       "Ideas", "<p>Body</p>"},
      {"a different first paragraph stays", "a/Ideas.markdown", "Other\n\nBody", "Ideas",
       "<p>Other</p><p>Body</p>"},
      {"an empty level-1 heading leaves the file name", "a/Name.md", "#\nx", "Name", "<p>x</p>"},
      {"byte order mark, CR LF and lone CR", "a/T.md", "\xEF\xBB\xBF# T\r\na\r\rb", "T",
       "<p>a</p><p>b</p>"},
      {"depth 5 heading is h3", "a/T.md", "##### Deep", "T", "<h3>Deep</h3>"},
      {"four-space text after a paragraph stays text", "a/T.md", "para\n    four", "T",
       "<p>para\nfour</p>"},
      {"raw HTML is literal text", "a/T.md", "<div onclick=\"x\">hi</div>\n\na <b>b</b>", "T",
       "<p>&lt;div onclick=&quot;x&quot;&gt;hi&lt;/div&gt;</p><p>a &lt;b&gt;b&lt;/b&gt;</p>"},
      {"a hard break splits the paragraph", "a/T.md", "one  \ntwo\\\nthree", "T",
       "<p>one</p><p>two</p><p>three</p>"},
      {"front matter: a rule, and the title from the file name", "a/Note.md",
       "---\ntitle: x\n---\nBody", "Note", "<hr><h2>title: x</h2><p>Body</p>"},
      {"a remote picture becomes a link", "a/T.md",
       "![logo](https://example.com/l.png) ![](http://e.lv/x)", "T",
       "<p><a href=\"https://example.com/l.png\">logo</a> <a "
       "href=\"http://e.lv/x\">http://e.lv/x</a></p>"},
      {"a local picture not found is its alternative text", "a/T.md", "![my *pic*](nowhere.png)",
       "T", "<p>my pic</p>"},
      {"links: web, mail and phone kept, others their text", "a/T.md",
       "[w](https://x.lv/?a=1&b=\"2\") [m](MAILTO:a@b.lv) [t](tel:+371) [j](javascript:alert(1)) "
       "[n](notes/other.md)",
       "T",
       "<p><a href=\"https://x.lv/?a=1&amp;b=&quot;2&quot;\">w</a> <a href=\"MAILTO:a@b.lv\">m</a> "
       "<a "
       "href=\"tel:+371\">t</a> j n</p>"},
      {"inline marks and code", "a/T.md", "**b** *i* ~~s~~ `c<&`", "T",
       "<p><strong>b</strong> <em>i</em> <s>s</s> <code>c&lt;&amp;</code></p>"},
      {"task runs and plain runs of one list", "a/T.md", "- [ ] a\n- [x] b\n- c\n- [X] d", "T",
       "<ul data-type=\"taskList\"><li data-type=\"taskItem\" data-checked=\"false\"><p>a</p></li>"
       "<li data-type=\"taskItem\" data-checked=\"true\"><p>b</p></li></ul><ul><li><p>c</p></li>"
       "</ul><ul data-type=\"taskList\"><li data-type=\"taskItem\" "
       "data-checked=\"true\"><p>d</p></li></ul>"},
      {"an ordered list keeps its start in every plain run", "a/T.md", "3. a\n4. [ ] b\n5. c", "T",
       "<ol start=\"3\"><li><p>a</p></li></ol><ul data-type=\"taskList\"><li "
       "data-type=\"taskItem\" data-checked=\"false\"><p>b</p></li></ul><ol "
       "start=\"3\"><li><p>c</p></li></ol>"},
      {"start 1 is not written; loose items, nested lists", "a/T.md", "1. a\n\n   - b\n2. c", "T",
       "<ol><li><p>a</p><ul><li><p>b</p></li></ul></li><li><p>c</p></li></ol>"},
      {"an item that does not begin with a paragraph gets an empty one", "a/T.md", "- > q", "T",
       "<ul><li><p></p><blockquote><p>q</p></blockquote></li></ul>"},
      {"task-box-only items are gone", "a/T.md", "- [ ]\n- [x] kept", "T",
       "<ul data-type=\"taskList\"><li data-type=\"taskItem\" "
       "data-checked=\"true\"><p>kept</p></li></ul>"},
      {"tables: header cells, empty cell, no alignment", "a/T.md", "| a | b |\n|:--|--:|\n| 1 |  |",
       "T",
       "<table><tbody><tr><th><p>a</p></th><th><p>b</p></th></tr><tr><td><p>1</p></td><td><p></p>"
       "</td></tr></tbody></table>"},
      {"fenced code escaped, language dropped", "a/T.md", "```js\n<b> & \"q\"\n  x\n```", "T",
       "<pre><code>&lt;b&gt; &amp; &quot;q&quot;\n  x</code></pre>"},
      {"block quote", "a/T.md", "> q\n> r", "T", "<blockquote><p>q\nr</p></blockquote>"},
      {"entities: decoded ones escaped, others kept", "a/T.md", "&amp; &lt;x&gt; &copy; &#35;", "T",
       "<p>&amp; &lt;x&gt; &copy; #</p>"},
      {"tabs after text are one space, indenting tabs stay", "a/T.md", "a\t\tb \tc\n\t\td", "T",
       "<p>a b \tc\nd</p>"},
      {"a tab after a letter whose last byte looks like a no-break space", "a/T.md", "\xC4\xA0\tx",
       "T", "<p>\xC4\xA0 x</p>"},
      {"separators vanish, no-break spaces are spaces", "a/T.md", "a\u2028b\u00A0c", "T",
       "<p>ab c</p>"},
  };
  for (const Case& c : cases) {
    // The third argument is null here. In the case above, that leaves a local picture as its
    // alternative text.
    const MarkdownContent got = markdownToContent(c.path, c.text, nullptr);
    EXPECT_EQ(got.title, c.title) << c.what;
    EXPECT_EQ(got.content, c.content) << c.what;
  }
}

TEST(MarkdownToContent, TitleIsCutTo1000Units) {
  // The 999 letters use 999 units. The four-byte character after them does not fit in the single
  // unit left, so the cut falls before it and also drops the "b".
  const std::string heading = "# " + std::string(999, 'a') + "\xF0\x9F\x98\x80" + "b";
  const MarkdownContent got = markdownToContent("a/T.md", heading, nullptr);
  EXPECT_EQ(got.title, std::string(999, 'a')) << "a character is never split";
}

TEST(MarkdownToContent, HostileInputsEndWithBoundedOutput) {
  // The inputs are 20000 nested quote markers, 20000 unclosed emphasis openers, 8 MiB of plain
  // text, and 50001 open brackets. Each one must finish with output no larger than eight times its
  // input plus 100 bytes.
  std::string quotes(20000, '>');
  quotes += " deep";
  std::string emphasis;
  for (int i = 0; i < 20000; ++i) emphasis += "*a ";
  const std::string huge(8 << 20, 'x');
  for (const std::string& text :
       {quotes, emphasis, huge, std::string("[") + std::string(50000, '[')}) {
    const MarkdownContent got = markdownToContent("a/T.md", text, nullptr);
    EXPECT_LT(got.content.size(), text.size() * 8 + 100);
    EXPECT_FALSE(content::canonicalBody(got.content).empty());
  }
}

// ---- The folder ---------------------------------------------------------------------------------

struct Folder {
  // Maps each path to its bytes. at() throws for a path not listed here, so every path passed to
  // entries must exist.
  std::map<std::string, std::string> files;
  // Counts read-callback calls per path. A path that is never read has no key, which the
  // count(...) checks rely on.
  std::map<std::string, int> reads;

  // Builds the entries in the given order, with their sizes taken from files. Each callback
  // captures this, so the Folder must outlive the returned entries.
  std::vector<MarkdownFolderEntry> entries(const std::vector<std::string>& order) {
    std::vector<MarkdownFolderEntry> out;
    for (const std::string& path : order) {
      out.push_back({path, static_cast<std::int64_t>(files.at(path).size()),
                     [this, path]() -> Result<std::string> {
                       ++reads[path];
                       return files.at(path);
                     }});
    }
    return out;
  }
};

// The content with each attachment id replaced by its note-local position.
std::string numbered(const ImportedNote& note) {
  std::string content = note.content;
  for (std::size_t i = 0; i < note.attachments.size(); ++i) {
    const std::string& id = note.attachments[i].id;
    // Each search starts again from the front and replaces one occurrence at a time, until the id
    // no longer appears. The expectations can then name attachments as A1, A2 and so on, without
    // depending on the id values.
    for (auto at = content.find(id); at != std::string::npos; at = content.find(id))
      content.replace(at, id.size(), "A" + std::to_string(i + 1));
  }
  return content;
}

TEST(ImportMarkdownFolder, NotebooksAttachmentsAndLookups) {
  Folder f;
  f.files = {
      {"Export/Work/Ideas.md",
       "See ![](attachments/photo.png) and ![again](./attachments/photo.png)"},
      {"Export/Work/attachments/photo.png", "PNGBYTES"},
      {"Export/Work/Attachments/My Photo.PNG", "SPACE"},
      {"Export/Top.md", "![x](Work/attachments/my%20photo.png)\n\n[doc](elsewhere/Report.pdf)"},
      {"Export/Home/Plan.md", "![](../Work/attachments/photo.png)"},
      {"Export/Home/Docs/Report.pdf", "%PDF"},
      {"Export/.DS_Store", "junk"},
      {"__MACOSX/Export/._Top.md", "junk"},
      {"Export/.hidden/Secret.md", "secret"},
      {"Export/Media/Broken.md", "![](%E0%A4%A.png) ![](%2E%2E/%2E%2E/etc/passwd)"},
  };
  MarkdownFolderOptions options;
  options.importTime = "2026-12-17T10:00:00.000Z";
  // The notes come back in the order their Markdown files appear here. The non-Markdown entries
  // only serve as attachment targets.
  Result<std::vector<ImportedNote>> notes = importMarkdownFolder(
      f.entries({"Export/Work/Ideas.md", "Export/Work/attachments/photo.png",
                 "Export/Work/Attachments/My Photo.PNG", "Export/Top.md", "Export/Home/Plan.md",
                 "Export/Home/Docs/Report.pdf", "Export/.DS_Store", "__MACOSX/Export/._Top.md",
                 "Export/.hidden/Secret.md", "Export/Media/Broken.md"}),
      options);
  ASSERT_TRUE(notes) << notes.message();
  // Ideas, Top, Plan and Broken are the notes. The .DS_Store file, the __MACOSX copy and the file
  // under the hidden folder are all skipped.
  ASSERT_EQ(notes->size(), 4u);
  const ImportedNote& ideas = (*notes)[0];
  EXPECT_EQ(ideas.title, "Ideas");
  EXPECT_EQ(ideas.notebook, std::vector<std::string>{"Work"});
  ASSERT_EQ(ideas.attachments.size(), 1u) << "one attachment per file and note";
  EXPECT_EQ(ideas.attachments[0].name, "photo.png");
  EXPECT_EQ(ideas.attachments[0].mime, "image/png");
  EXPECT_EQ(ideas.attachments[0].data, "PNGBYTES");
  EXPECT_EQ(ideas.attachments[0].size, 8);
  // Both links point to the same file, so they share A1. The text around each picture becomes its
  // own paragraph.
  EXPECT_EQ(numbered(ideas),
            "<p>See</p><img data-attachment-id=\"A1\" alt=\"photo.png\"><p>and</p><img "
            "data-attachment-id=\"A1\" alt=\"photo.png\">");
  EXPECT_EQ(ideas.created_at, options.importTime);
  EXPECT_EQ(ideas.modified_at, options.importTime);
  EXPECT_TRUE(ideas.tags.empty());

  const ImportedNote& top = (*notes)[1];
  // Top.md lies directly in Export.
  EXPECT_EQ(top.notebook, std::vector<std::string>{"Apple Notes"}) << "directly in the folder";
  ASSERT_EQ(top.attachments.size(), 2u);
  EXPECT_EQ(top.attachments[0].name, "My Photo.PNG") << "percent-decoded, found in any case";
  EXPECT_EQ(top.attachments[0].data, "SPACE");
  EXPECT_EQ(top.attachments[1].name, "Report.pdf") << "found by its last segment";
  // A file that is not an image becomes an attachment block. Its data-size is 4, the length of
  // "%PDF".
  EXPECT_EQ(numbered(top),
            "<img data-attachment-id=\"A1\" alt=\"My Photo.PNG\"><div data-type=\"attachment\" "
            "data-attachment-id=\"A2\" data-name=\"Report.pdf\" data-size=\"4\" "
            "data-mime=\"application/pdf\"></div>");

  const ImportedNote& plan = (*notes)[2];
  EXPECT_EQ(plan.notebook, std::vector<std::string>{"Home"});
  ASSERT_EQ(plan.attachments.size(), 1u) << "another folder's file, by its last segment";
  EXPECT_NE(plan.attachments[0].id, ideas.attachments[0].id) << "each note its own attachment";
  EXPECT_EQ(plan.attachments[0].data, "PNGBYTES");

  const ImportedNote& broken = (*notes)[3];
  EXPECT_EQ(broken.notebook, std::vector<std::string>{"Apple Notes"})
      << "an attachment folder's name is never a notebook";
  EXPECT_TRUE(broken.attachments.empty())
      << "a malformed escape is looked up as written; a decoded .. finds nothing outside";
  // Skipped entries are filtered by path before their callbacks are ever called.
  EXPECT_EQ(f.reads.count("Export/.DS_Store"), 0u);
  EXPECT_EQ(f.reads.count("Export/.hidden/Secret.md"), 0u);
}

TEST(ImportMarkdownFolder, SpooledBytesAreReadOncePerFile) {
  // With a spool, attachment bytes go to the spool rather than into each note.
  Result<std::shared_ptr<AttachmentSpool>> spool = AttachmentSpool::create();
  ASSERT_TRUE(spool);
  Folder f;
  std::vector<std::string> order = {"F/pic.jpg"};
  f.files["F/pic.jpg"] = "JPEG";
  for (int i = 0; i < 3; ++i) {
    const std::string path = "F/N" + std::to_string(i) + ".md";
    f.files[path] = "![](pic.jpg)";
    order.push_back(path);
  }
  MarkdownFolderOptions options;
  options.spool = *spool;
  Result<std::vector<ImportedNote>> notes = importMarkdownFolder(f.entries(order), options);
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 3u);
  // Three notes link the same file, yet its callback runs once. Each note still gets its own
  // attachment, whose data is empty and whose spoolOffset and size locate the shared bytes.
  EXPECT_EQ(f.reads["F/pic.jpg"], 1);
  for (const ImportedNote& n : *notes) {
    ASSERT_EQ(n.attachments.size(), 1u);
    EXPECT_TRUE(n.attachments[0].data.empty());
    Result<std::string> bytes = (*spool)->read(n.attachments[0].spoolOffset, n.attachments[0].size);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "JPEG");
  }
}

TEST(ImportMarkdownFolder, NamesAreComparedInNfc) {
  Folder f;
  // The file system's decomposed é (e + U+0301), the link's composed one.
  f.files = {{"R/Re\xCC\x81sume\xCC\x81.md", "![](caf\xC3\xA9.png)"}, {"R/cafe\xCC\x81.png", "P"}};
  Result<std::vector<ImportedNote>> notes =
      importMarkdownFolder(f.entries({"R/Re\xCC\x81sume\xCC\x81.md", "R/cafe\xCC\x81.png"}), {});
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 1u);
  // The title taken from the decomposed file name comes out composed.
  EXPECT_EQ((*notes)[0].title, "R\xC3\xA9sum\xC3\xA9");
  ASSERT_EQ((*notes)[0].attachments.size(), 1u);
  EXPECT_EQ((*notes)[0].attachments[0].name, "caf\xC3\xA9.png");
}

// There are 10000 notes spread over 50 folders, and each one links p.png, which lives only in a
// sibling images folder. Each note finds it by the name's last segment. The last note is n9999, in
// D49 because 9999 % 50 is 49.
TEST(ImportMarkdownFolder, ManyFiles) {
  Folder f;
  std::vector<std::string> order;
  for (int i = 0; i < 10000; ++i) {
    const std::string dir = "Big/D" + std::to_string(i % 50);
    f.files[dir + "/n" + std::to_string(i) + ".md"] = "# N" + std::to_string(i) + "\n![](p.png)";
    order.push_back(dir + "/n" + std::to_string(i) + ".md");
  }
  f.files["Big/images/p.png"] = "P";
  order.push_back("Big/images/p.png");
  Result<std::vector<ImportedNote>> notes = importMarkdownFolder(f.entries(order), {});
  ASSERT_TRUE(notes);
  ASSERT_EQ(notes->size(), 10000u);
  EXPECT_EQ((*notes)[9999].title, "N9999");
  EXPECT_EQ((*notes)[9999].notebook, std::vector<std::string>{"D49"});
  EXPECT_EQ((*notes)[9999].attachments.size(), 1u);
}

}  // namespace
}  // namespace qm
