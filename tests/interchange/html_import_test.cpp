/*
 * Checks HTML body conversion. convertHtmlBody takes a pasted HTML body and a note title, and
 * yields a ConvertedBody: its content is a reduced set of block and mark elements, and its
 * attachments come from Base64 data-URL pictures. The table-driven test pins down which elements
 * survive, merge or vanish. The picture tests check attachment naming, decoding and the img
 * references left in the content. decodeBase64 is tested directly for which inputs it accepts and
 * which it rejects.
 */
#include "interchange/html_import.h"

#include <gtest/gtest.h>

#include <regex>

#include "interchange/base64.h"

namespace qm {
namespace {

// Attachment ids are fresh UUIDs; tests compare content with them replaced by their position.
std::string withIdsNumbered(const ConvertedBody& body) {
  // Only the first occurrence of each id is replaced, and an id absent from the content leaves it
  // unchanged. The i-th attachment becomes ID1, ID2 and so on, so expectations can name
  // attachments by their order.
  std::string content = body.content;
  for (std::size_t i = 0; i < body.attachments.size(); ++i) {
    const std::string& id = body.attachments[i].id;
    const std::size_t at = content.find(id);
    if (at != std::string::npos) content.replace(at, id.size(), "ID" + std::to_string(i + 1));
  }
  return content;
}

// Most cases pass the placeholder title "T", which matches none of their first lines, so only the
// title cases exercise title-line removal.
TEST(ConvertHtmlBody, Cases) {
  struct Case {
    const char* what;
    const char* title;
    const char* body;
    const char* expected;
  };
  const Case cases[] = {
      {"title line in an h1 inside the first div goes", "Plāns",
       "<div><h1>Plāns</h1></div><div>Teksts</div>", "<p>Teksts</p>"},
      {"title line compared trimmed", " Plāns ",
       "<div><br></div><div>&nbsp;Plāns </div><div>x</div>", "<p>x</p>"},
      {"a different first line stays", "Plāns", "<div>Cits</div><div>Teksts</div>",
       "<p>Cits</p><p>Teksts</p>"},
      {"a first line with a picture is never the title", "",
       "<div><img src=\"https://x/a.png\"></div><div>b</div>", "<p>b</p>"},
      {"text, br, text: two paragraphs", "T", "<div>a<br>b</div>", "<p>a</p><p>b</p>"},
      {"a div holding only a br disappears", "T", "<div>a</div><div><br></div><div>b</div>",
       "<p>a</p><p>b</p>"},
      {"no-break spaces are spaces, blank lines vanish", "T",
       "<div>a&nbsp;b</div><div>&nbsp;</div>", "<p>a b</p>"},
      {"span styling is not kept, b inside it is", "T",
       "<div><span style=\"font-weight: bold\">x <b>y</b></span></div>",
       "<p>x <strong>y</strong></p>"},
      {"marks", "T",
       "<p><i>i</i><em>e</em><u>u</u><strike>s</strike><del>d</del><s>s</s><code>c</code>"
       "<font color=\"red\">f</font><sup>2</sup></p>",
       "<p><em>ie</em><u>u</u><s>sds</s><code>c</code>f2</p>"},
      {"empty marks are dropped", "T", "<p>a<b></b><i> </i>b</p>", "<p>a<em> </em>b</p>"},
      {"h4 becomes h3, empty headings vanish, line breaks in headings become spaces", "T",
       "<h4>Sub</h4><h2> <br> </h2><h1>a<br>b</h1><h6><b>x</b></h6>",
       "<h3>Sub</h3><h1>a b</h1><h3><strong>x</strong></h3>"},
      {"table without tbody, header cells, empty cell", "T",
       "<table><tr><th>A</th><th>B</th></tr><tr><td>1</td><td></td></tr></table>",
       "<table style=\"min-width: 50px\"><colgroup><col style=\"min-width: 25px\"><col "
       "style=\"min-width: 25px\"></colgroup><tbody>"
       "<tr><th><p>A</p></th><th><p>B</p></th></tr><tr><td><p>1</p></td><td><p></p>"
       "</td></tr></tbody></table>"},
      {"a nested table stays in its cell", "T",
       "<table><tr><td>a<table><tr><td>in</td></tr></table></td></tr></table>",
       "<table style=\"min-width: 25px\"><colgroup><col style=\"min-width: "
       "25px\"></colgroup><tbody><tr><td><p>a</p>"
       "<table style=\"min-width: 25px\"><colgroup><col style=\"min-width: "
       "25px\"></colgroup><tbody><tr><td><p>in</p></td></tr></tbody></table>"
       "</td></tr></tbody></table>"},
      {"lists: items begin with a paragraph", "T",
       "<ul><li>a</li><li><ul><li>b</li></ul></li><li></li></ul><ol><li>1<br>2</li></ol>",
       "<ul><li><p>a</p></li><li><p></p><ul><li><p>b</p></li></ul></li><li><p></p></li></ul>"
       "<ol><li><p>1</p><p>2</p></li></ol>"},
      {"a list without element children vanishes", "T", "<ul> text </ul><p>x</p>", "<p>x</p>"},
      {"quote, code, rule", "T",
       "<blockquote><div>q</div></blockquote><pre>a <b>x</b>\n&lt;y&gt;</pre><hr>",
       "<blockquote><p>q</p></blockquote><pre><code>a x\n&lt;y&gt;</code></pre><hr>"},
      {"links: web, mail and phone kept (sanitised), others give their text", "T",
       "<p><a href=\"https://e.lv/?a=1&amp;b=2\" title=\"t\">w</a> <a href=\"mailto:a@b.lv\">m</a> "
       "<a href=\"javascript:alert(1)\">j</a> <a href=\"file:///etc\">f</a> <a href=\"#x\">h</a>"
       "<a href=\"https://e.lv\"></a></p>",
       "<p><a target=\"_blank\" rel=\"noopener noreferrer nofollow\" "
       "href=\"https://e.lv/?a=1&amp;b=2\">w</a> <a target=\"_blank\" rel=\"noopener noreferrer "
       "nofollow\" href=\"mailto:a@b.lv\">m</a> j f h</p>"},
      {"an inline element holding a block is block-like", "T", "<span>a<div>b</div>c</span>",
       "<p>a</p><p>b</p><p>c</p>"},
      {"objects and stray cells give their blocks", "T", "<object><p>o</p></object><li>l</li>",
       "<p>o</p><p>l</p>"},
      {"remote and non-Base64 pictures vanish", "T",
       "<div><img src=\"https://x/a.png\"></div><div><img src=\"data:image/png,abc\"></div>"
       "<div><img></div>",
       ""},
      {"script and style sources are not text", "T",
       "<div>a<script>alert(1)</script><style>p{}</style></div>", "<p>a</p>"},
      {"empty body", "T", "", ""},
  };
  for (const auto& c : cases) {
    auto result = convertHtmlBody(c.body, c.title);
    // An ASSERT inside the loop stops the whole test at the first body that fails to convert, and
    // names that case.
    ASSERT_TRUE(result.ok()) << c.what << ": " << result.message();
    // No case here yields an attachment (the non-Base64 data URL simply vanishes), so numbering
    // leaves the content as produced.
    EXPECT_EQ(withIdsNumbered(*result), c.expected) << c.what << "\n  body: " << c.body;
  }
}

// Six pictures are pasted: two identical PNGs (the second with line breaks inside its Base64), a
// remote picture, a JPEG whose data URL carries extra parameters before base64, and a BMP.
TEST(ConvertHtmlBody, PastedPicturesBecomeAttachments) {
  const std::string png = "iVBORw0KGgo=";  // the PNG signature
  const std::string body =
      "<div>Rinda</div><div><img src=\"data:image/png;base64," + png +
      "\"></div><div><img src=\"https://x/remote.png\"></div>"
      "<div><img src=\"data:image/png;base64,\n" +
      png +
      "\n\"></div>"
      "<div><img src=\"data:image/jpeg;name=a.jpg;charset=x-1;base64,/9j/\"></div>"
      "<div><img src=\"data:image/bmp;base64,Qk0=\"></div>";
  auto result = convertHtmlBody(body, "Cits");
  ASSERT_TRUE(result.ok()) << result.message();
  const auto& a = result->attachments;
  // The remote picture is dropped without using up a number, so the four kept pictures are named 1
  // to 4 in document order.
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(a[0].name, "attels-1.png");
  EXPECT_EQ(a[1].name, "attels-2.png");
  EXPECT_EQ(a[2].name, "attels-3.jpg");
  // The BMP gets the .bin extension rather than an image one.
  EXPECT_EQ(a[3].name, "attels-4.bin");
  EXPECT_EQ(a[0].mime, "image/png");
  EXPECT_EQ(a[2].mime, "image/jpeg");
  EXPECT_EQ(a[0].data, std::string("\x89PNG\r\n\x1a\n"));
  // Size is the decoded byte count: 12 Base64 characters make 9 bytes, less 1 for the single
  // padding character, giving 8.
  EXPECT_EQ(a[0].size, 8);
  EXPECT_EQ(a[1].data, a[0].data);
  EXPECT_EQ(a[2].data, std::string("\xFF\xD8\xFF"));
  // Ids must be lowercase version-4 UUIDs: the third group starts with 4 and the fourth with 8, 9,
  // a or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& att : a) EXPECT_TRUE(std::regex_match(att.id, uuid)) << att.id;
  // Identical picture data still yields two separate attachments with distinct ids.
  EXPECT_NE(a[0].id, a[1].id);
  // Each kept picture becomes a bare img outside any paragraph, with alt set to the attachment
  // name and data-attachment-id pointing at the attachment.
  EXPECT_EQ(withIdsNumbered(*result),
            "<p>Rinda</p><img alt=\"attels-1.png\" data-attachment-id=\"ID1\"><img "
            "alt=\"attels-2.png\" data-attachment-id=\"ID2\"><img alt=\"attels-3.jpg\" "
            "data-attachment-id=\"ID3\"><img alt=\"attels-4.bin\" data-attachment-id=\"ID4\">");
}

// A data URL that is not Base64 just vanishes, but broken Base64 fails the whole conversion. The
// three cases are a character outside the alphabet, a length that leaves one lone character after
// a full group of four, and padding in the middle.
TEST(ConvertHtmlBody, MalformedBase64FailsTheBody) {
  for (const char* src : {"data:image/png;base64,iVBO*Rw0=", "data:image/png;base64,iVBOR",
                          "data:image/png;base64,iV=BO"}) {
    auto result = convertHtmlBody(std::string("<div><img src=\"") + src + "\"></div>", "T");
    EXPECT_FALSE(result.ok()) << src;
  }
}

// Decoding tolerates missing padding and any whitespace. It rejects a lone trailing character,
// padding after a full group, three padding characters, padding followed by data, and characters
// outside the standard alphabet such as the URL-safe minus.
TEST(Base64, DecodesForgivingly) {
  struct Case {
    std::string_view text;
    // nullopt marks rejected input; an empty text decodes to empty bytes, not to nullopt.
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", std::string()},
      {"TWFu", std::string("Man")},
      {"TWE=", std::string("Ma")},
      {"TWE", std::string("Ma")},
      {"TQ==", std::string("M")},
      {"TQ", std::string("M")},
      {" T W\nF u\r\n\t", std::string("Man")},
      {"+/+/", std::string("\xFB\xFF\xBF")},
      {"T", std::nullopt},
      {"TWFu=", std::nullopt},
      {"TQ===", std::nullopt},
      {"T=Fu", std::nullopt},
      {"TW-u", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decodeBase64(c.text), c.bytes) << c.text;
}

}  // namespace
}  // namespace qm
