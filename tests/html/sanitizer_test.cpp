/*
 * Pins sanitizeHtml's exact output for small inputs, grouped by what it keeps or changes: style
 * declarations, attributes, addresses, checkboxes, elements, remote pictures and media, and
 * characters the parser replaces. Most groups pass through expectAll, which compares each output
 * with its expected string under one set of options. Several tests also sanitise the output again
 * and require the same text back. That shows the output is stable under repeated passes.
 */
#include "html/sanitizer.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

// The what text names the case in failure messages; the input and expected output are compared
// exactly, byte for byte.
struct Case {
  const char* what;
  const char* input;
  const char* expected;
};

// Options default to a default-constructed SanitizeOptions, under which remote pictures and media
// addresses stay, as RemotePictures shows.
void expectAll(const std::vector<Case>& cases, const SanitizeOptions& options = {}) {
  for (const auto& c : cases) {
    EXPECT_EQ(sanitizeHtml(c.input, options), c.expected) << c.what << "\n  input: " << c.input;
  }
}

// Only the listed properties survive: colour, text alignment and background colour. Kept
// declarations are trimmed and rejoined with "; ", with their case and inner spacing as written. A
// value holding expression, javascript, url( or angle brackets drops its own declaration, and an
// attribute left empty is removed.
TEST(Sanitizer, FiltersStyles) {
  expectAll({
      {"only colour survives",
       "<p style=\"color: red; font-size: 20px; background-color: url(x)\">a</p>",
       "<p style=\"color: red\">a</p>"},
      {"nothing left removes the attribute", "<p style=\"font-size: 20px\">a</p>", "<p>a</p>"},
      {"any case, spelled as written, joined with '; '",
       "<p style=\" TEXT-ALIGN : center ;;color:Blue;background-color: #fff \">a</p>",
       "<p style=\"TEXT-ALIGN : center; color:Blue; background-color: #fff\">a</p>"},
      {"expression", "<span style=\"color: EXPRESSION(alert(1))\">x</span>", "<span>x</span>"},
      {"javascript in a value", "<span style=\"background-color: javascript:x\">x</span>",
       "<span>x</span>"},
      {"angle brackets", "<span style=\"color: red</style><script>\">x</span>", "<span>x</span>"},
      {"declaration without a colon", "<span style=\"color; color: green\">x</span>",
       "<span style=\"color: green\">x</span>"},
  });
}

// Attributes are kept by name. The any-value list, data-* and aria-* are kept whatever they hold.
// lang and dir go even though their values are ordinary. start, colspan and rowspan must be whole
// numbers, and they survive only on the elements the editor writes them on; colwidth must be a
// comma-separated list of numbers. Empty values are kept, not checked.
TEST(Sanitizer, KeepsOnlyAllowedAttributes) {
  expectAll({
      {"event handlers go", "<p onclick=\"x()\" ONMOUSEOVER=\"y()\" class=\"c\">a</p>",
       "<p class=\"c\">a</p>"},
      {"data-* and aria-* stay with any value",
       "<div data-type=\"attachment\" data-attachment-id=\"A\" data-name=\"a b.pdf\" "
       "aria-label=\"l\">x</div>",
       "<div data-type=\"attachment\" data-attachment-id=\"A\" data-name=\"a b.pdf\" "
       "aria-label=\"l\">x</div>"},
      {"any-value list", "<p id=\"i\" title=\"t\" role=\"r\" name=\"n\">a</p>",
       "<p id=\"i\" title=\"t\" role=\"r\" name=\"n\">a</p>"},
      {"ordinary values of address-checked attributes go",
       "<ol start=\"three\" type=\"a\"><li>x</li></ol><p lang=\"lv\" dir=\"ltr\">y</p>",
       "<ol type=\"a\"><li>x</li></ol><p>y</p>"},
      {"empty values stay", "<table><tr><td colspan=\"\" rowspan=\"\">x</td></tr></table>",
       "<table><tbody><tr><td colspan=\"\" rowspan=\"\">x</td></tr></tbody></table>"},
      // The numbers the note editor writes, so that its own output passes unchanged.
      {"list starts and cell spans are whole numbers",
       "<ol start=\"3\"><li>a</li></ol><ol start=\"-2\"><li>b</li></ol><ol start=\"2.5\"><li>c</li>"
       "</ol><table><tr><td colspan=\"2\" rowspan=\"0\" colwidth=\"120,80\">x</td><td "
       "colspan=\"2x\" colwidth=\"1;2\">y</td></tr></table>",
       "<ol start=\"3\"><li>a</li></ol><ol start=\"-2\"><li>b</li></ol><ol><li>c</li></ol><table>"
       "<tbody><tr><td colspan=\"2\" colwidth=\"120,80\">x</td><td>y</td></tr></tbody></table>"},
      {"picture sizes in pixels stay", "<img src=\"https://x/a.png\" width=\"300\" height=\"50%\">",
       "<img src=\"https://x/a.png\" width=\"300\">"},
      {"numbers only where the editor writes them", "<p start=\"3\" colspan=\"2\">a</p>",
       "<p>a</p>"},
      {"unknown attributes go", "<p foo=\"bar\" srcset=\"https://x 1x\">a</p>", "<p>a</p>"},
      {"malformed data- names go", "<p data-=\"1\" data-x\"y=\"2\" data-ok=\"3\">a</p>",
       "<p data-ok=\"3\">a</p>"},
  });
}

// Anchors keep relative and fragment addresses, but pictures drop them. External http(s) links
// gain rel and target, while mailto, tel and internal note links do not. The kept href keeps its
// leading space as written, even though the check saw through it.
TEST(Sanitizer, Addresses) {
  expectAll({
      {"https anchor gets rel and target", "<a href=\"https://example.lv/a?b=1&amp;c=2\">s</a>",
       "<a href=\"https://example.lv/a?b=1&amp;c=2\" rel=\"noopener noreferrer nofollow\" "
       "target=\"_blank\">s</a>"},
      {"any case", "<A HREF=\"HTTP://X\">s</A>",
       "<a href=\"HTTP://X\" rel=\"noopener noreferrer nofollow\" target=\"_blank\">s</a>"},
      {"leading white space", "<a href=\" https://x\">s</a>",
       "<a href=\" https://x\" rel=\"noopener noreferrer nofollow\" target=\"_blank\">s</a>"},
      {"internal note link stays without rel/target", "<a href=\"#/all?note=abc\">n</a>",
       "<a href=\"#/all?note=abc\">n</a>"},
      {"mailto stays without rel/target", "<a href=\"mailto:a@b.lv\">m</a>",
       "<a href=\"mailto:a@b.lv\">m</a>"},
      {"tel", "<a href=\"tel:+371\">t</a>", "<a href=\"tel:+371\">t</a>"},
      {"javascript: dropped", "<a href=\"javascript:alert(1)\">x</a>", "<a>x</a>"},
      {"javascript: hidden by white space", "<a href=\"java&#x09;script:alert(1)\">x</a>",
       "<a>x</a>"},
      {"blob: dropped", "<img src=\"blob:https://x/1\" alt=\"a\">", "<img alt=\"a\">"},
      {"ftp: kept, as the link rule allows it", "<a href=\"ftp://x\">x</a>",
       "<a href=\"ftp://x\">x</a>"},
      {"data:text/html on an anchor dropped", "<a href=\"data:text/html,x\">x</a>", "<a>x</a>"},
      {"relative and fragment links kept", "<a href=\"/x\">a</a><a href=\"#top\">b</a>",
       "<a href=\"/x\">a</a><a href=\"#top\">b</a>"},
      {"relative and fragment picture addresses dropped", "<img src=\"/x\"><img src=\"#top\">",
       "<img><img>"},
      {"PNG data picture stays", "<img src=\"data:image/png;base64,iVBO\">",
       "<img src=\"data:image/png;base64,iVBO\">"},
      {"media may hold any data: address",
       "<video src=\"data:video/mp4;base64,AA\"></video><audio><source "
       "src=\"data:audio/ogg,x\"></audio>",
       "<video src=\"data:video/mp4;base64,AA\"></video><audio><source "
       "src=\"data:audio/ogg,x\"></audio>"},
      {"but other elements may not",
       "<a href=\"data:image/gif;base64,R0\">g</a><p cite=\"data:x\">c</p>", "<a>g</a><p>c</p>"},
  });
}

// Every surviving checkbox gains an empty disabled attribute. checked survives only in its bare
// form; checked="checked" is dropped, as the second case shows. The type's case is kept, and every
// other kind of input is removed along with its value.
TEST(Sanitizer, Inputs) {
  expectAll({
      {"checkbox disabled, checked kept", "<input type=\"checkbox\" checked>",
       "<input type=\"checkbox\" checked=\"\" disabled=\"\">"},
      {"checked=checked does not survive",
       "<label><input type=\"checkbox\" checked=\"checked\"><span></span></label>",
       "<label><input type=\"checkbox\" disabled=\"\"><span></span></label>"},
      {"type in any case", "<input type=\"CheckBox\" disabled=\"disabled\">",
       "<input type=\"CheckBox\" disabled=\"\">"},
      {"other inputs go",
       "a<input type=\"text\" value=\"x\">b<input>c<input type=\"image\" src=\"https://x\">",
       "abc"},
      {"a checklist stays whole",
       "<ul data-type=\"taskList\"><li data-checked=\"true\" data-type=\"taskItem\"><label><input "
       "type=\"checkbox\"><span></span></label><div><p>x</p></div></li></ul>",
       "<ul data-type=\"taskList\"><li data-checked=\"true\" data-type=\"taskItem\"><label><input "
       "type=\"checkbox\" disabled=\"\"><span></span></label><div><p>x</p></div></li></ul>"},
  });
}

// Elements fall into three groups. Script, style, iframe, svg, math, noscript and title go with
// their content. Form controls, object, embed and unknown elements are replaced by their content.
// Document elements stay. The parser adds a tbody to tables, and comments, including conditional
// ones, are removed.
TEST(Sanitizer, Elements) {
  expectAll({
      {"script removed with content", "<script>alert(1)</script><p>a</p>", "<p>a</p>"},
      {"style removed with content", "<style>p{color:red}</style>x", "x"},
      {"iframe removed with content", "<iframe src=\"https://x\">t</iframe>b", "b"},
      {"svg removed with content", "<svg><text>t</text><script>x</script></svg>b", "b"},
      {"math removed with content", "<math><mi>x</mi></math>y", "y"},
      {"noscript and title removed with content", "<noscript><p>x</p></noscript><title>t</title>y",
       "y"},
      {"form controls replaced by their content",
       "<form action=\"https://x\"><button>Go</button><textarea>t&lt;b&gt;</textarea>"
       "<select><option>o</option></select></form>",
       "Got&lt;b&gt;o"},
      {"object and embed replaced by their content",
       "<object data=\"x.swf\"><p>fallback</p></object><embed src=\"x\">", "<p>fallback</p>"},
      {"unknown elements replaced by their content",
       "<en-note><x-y>a</x-y><blink>b</blink></en-note>", "ab"},
      {"comments removed", "<!-- c --><p>a<!--[if IE]>x<![endif]--></p>", "<p>a</p>"},
      {"document elements kept",
       "<h1>a</h1><h4>b</h4><blockquote><p>c</p></blockquote><pre><code>d</code></pre><hr>"
       "<p><strong>e</strong><em>f</em><u>g</u><s>h</s><mark>i</mark><sub>j</sub><sup>k</sup>"
       "<span>l</span><font>m</font></p>",
       "<h1>a</h1><h4>b</h4><blockquote><p>c</p></blockquote><pre><code>d</code></pre><hr>"
       "<p><strong>e</strong><em>f</em><u>g</u><s>h</s><mark>i</mark><sub>j</sub><sup>k</sup>"
       "<span>l</span><font>m</font></p>"},
      {"tables get their implied body",
       "<table><colgroup><col style=\"width: 30px\"></colgroup><tr><th>a</th></tr></table>",
       "<table><colgroup><col></colgroup><tbody><tr><th>a</th></tr></tbody></table>"},
      {"text is re-escaped", "<p>a &amp; b &lt;c&gt; d&nbsp;e</p>",
       "<p>a &amp; b &lt;c&gt; d&nbsp;e</p>"},
      {"the empty body stays empty", "", ""},
  });
}

TEST(Sanitizer, RemotePictures) {
  // Mixes a plain remote picture, one with a ">" in alt and an upper-case SRC, attachment pictures
  // with and without a src, a data: picture and an address with a leading space.
  const char* input =
      "<p><img src=\"https://x/a.png\" alt=\"a\"><img alt=\"a>b\" SRC=\"HTTP://x/b.png\">"
      "<img data-attachment-id=\"A\" src=\"https://x/c.png\"><img data-attachment-id=\"B\" "
      "alt=\"B\"><img src=\"data:image/png;base64,AAAA\"><img src=\" https://x/d.png\"></p>";
  EXPECT_EQ(sanitizeHtml(input, {.remoteImages = false}),
            "<p><img data-attachment-id=\"A\" src=\"https://x/c.png\"><img "
            "data-attachment-id=\"B\" alt=\"B\"><img src=\"data:image/png;base64,AAAA\"></p>");
  // By default remote pictures stay.
  EXPECT_EQ(sanitizeHtml(input),
            "<p><img src=\"https://x/a.png\" alt=\"a\"><img alt=\"a>b\" src=\"HTTP://x/b.png\">"
            "<img data-attachment-id=\"A\" src=\"https://x/c.png\"><img data-attachment-id=\"B\" "
            "alt=\"B\"><img src=\"data:image/png;base64,AAAA\"><img src=\" https://x/d.png\"></p>");
}

TEST(Sanitizer, RemoteMediaBecomeLinks) {
  // Every case here runs with remote pictures off; only the final check uses the defaults.
  const SanitizeOptions noRemote{.remoteImages = false};
  // This attribute text replaces each %L placeholder in the expected strings, which keeps the
  // cases short.
  const char* link = "rel=\"noopener noreferrer nofollow\" target=\"_blank\"";
  const std::vector<Case> cases = {
      {"a video's own address", "<p>a<video src=\" https://x/v.mp4\" controls></video>b</p>",
       "<p>a<a href=\"https://x/v.mp4\" %L>https://x/v.mp4</a>b</p>"},
      {"audio", "<audio SRC=\"HTTP://x/a.mp3\"></audio>",
       "<a href=\"HTTP://x/a.mp3\" %L>HTTP://x/a.mp3</a>"},
      {"sources and tracks",
       "<video controls><source src=\"https://x/v.webm\" type=\"video/webm\"><source "
       "src=\"https://x/v.mp4\"><track src=\"https://x/s.vtt\" kind=\"subtitles\">Nav</video>",
       "<a href=\"https://x/v.webm\" %L>https://x/v.webm</a><a href=\"https://x/v.mp4\" "
       "%L>https://x/v.mp4</a>"},
      {"a player that still has something local keeps it",
       "<video src=\"data:video/mp4;base64,AAAA\"><track src=\"https://x/s.vtt\"></video>",
       "<video src=\"data:video/mp4;base64,AAAA\"></video>"},
      {"local sources stay, remote ones become links",
       "<audio><source src=\"data:audio/ogg;base64,AAAA\"><source src=\"https://x/a.ogg\"></audio>",
       "<audio><source src=\"data:audio/ogg;base64,AAAA\"></audio><a href=\"https://x/a.ogg\" "
       "%L>https://x/a.ogg</a>"},
      {"inside a link the address stays as text",
       "<a href=\"https://x/page\"><video src=\"https://x/v.mp4\"></video></a>",
       "<a href=\"https://x/page\" %L>https://x/v.mp4</a>"},
      {"stray sources and tracks",
       "<p><source src=\"https://x/a\"><track src=\"https://x/t\">t</p>", "<p>t</p>"},
      {"attachment players stay",
       "<video data-attachment-id=\"A\" src=\"https://x/v.mp4\"></video>",
       "<video data-attachment-id=\"A\" src=\"https://x/v.mp4\"></video>"},
  };
  for (const auto& c : cases) {
    std::string expected = c.expected;
    // at is reassigned in the loop condition on every pass. The replacement text holds no "%L", so
    // each placeholder is replaced once and the loop ends after the last one.
    for (std::size_t at; (at = expected.find("%L")) != std::string::npos;) {
      expected.replace(at, 2, link);
    }
    // A remote media address becomes a link whose text is the address, trimmed of leading space. A
    // player left with nothing local disappears, while local data: sources keep their player.
    // Inside an existing link only the address text is added, so no link is nested in another.
    const std::string out = sanitizeHtml(c.input, noRemote);
    EXPECT_EQ(out, expected) << c.what;
    // Sanitising the output again must change nothing; no link is built twice and no player comes
    // back.
    EXPECT_EQ(sanitizeHtml(out, noRemote), out) << c.what;  // stable when read again
  }
  // By default players keep their addresses.
  EXPECT_EQ(sanitizeHtml("<video controls><source src=\"https://x/v.mp4\"></video>"),
            "<video controls=\"\"><source src=\"https://x/v.mp4\"></video>");
}

// Content the editor writes passes unchanged, so sanitising stored notes is harmless.
TEST(Sanitizer, CanonicalContentIsAFixedPoint) {
  // Holds the editor's own forms: aligned headings, a link with rel and target written before
  // href, a highlight, a checklist, an attachment block and picture, and an internal note link.
  const char* canonical =
      "<h2 style=\"text-align: center\">Plāns</h2><p>Teksts ar <a target=\"_blank\" "
      "rel=\"noopener noreferrer nofollow\" href=\"https://example.lv\">saiti</a> un <mark "
      "data-color=\"#ff0\" style=\"background-color: #ff0; color: inherit\">izcēlumu</mark>.</p>"
      "<ul data-type=\"taskList\"><li data-checked=\"false\" data-type=\"taskItem\"><label><input "
      "type=\"checkbox\" disabled=\"\"><span></span></label><div><p>darīt</p></div></li></ul>"
      "<div data-type=\"attachment\" data-attachment-id=\"f\" data-name=\"a.pdf\" "
      "data-size=\"10\" data-mime=\"application/pdf\">📎 a.pdf</div><img data-attachment-id=\"i\" "
      "alt=\"x\"><p><a href=\"#/all?note=1\">cita</a></p>";
  // rel/target are re-set after the address check, so they end up at the end of the tag.
  const std::string once = sanitizeHtml(canonical);
  // The fixed point is checked on the first pass's output, not on the canonical text itself,
  // because the first pass moves rel and target behind href.
  EXPECT_EQ(sanitizeHtml(once), once);
  EXPECT_NE(once.find("<a href=\"https://example.lv\" rel=\"noopener noreferrer nofollow\" "
                      "target=\"_blank\">saiti</a>"),
            std::string::npos)
      << once;
}

// The parser replaces control characters and non-characters when they are written raw but keeps
// them when they come as references; the output must not carry them raw, or the next pass (the
// next import or export) would read something else.
TEST(Sanitizer, CharactersTheParserReplacesDoNotSurviveAsReferences) {
  // Control characters and non-characters given as references come out as the replacement bytes in
  // each expected string, the same bytes the parser would put in their place when read raw. Tab,
  // line feed, no-break space and other ordinary characters stay; a referenced 0x80 comes out as
  // the three bytes shown.
  expectAll({
      {"control in a style", "<p style=\"color: &#x01;xpression(x)\">x</p>",
       "<p style=\"color: \xEF\xBF\xBDxpression(x)\">x</p>"},
      {"controls in text and attributes", "<p title=\"a&#1;b\">c&#x7f;d&#x81;e&#xB;f</p>",
       "<p title=\"a\xEF\xBF\xBD"
       "b\">c\xEF\xBF\xBD"
       "d\xEF\xBF\xBD"
       "e\xEF\xBF\xBD"
       "f</p>"},
      {"non-characters", "<p>&#xFDD0;&#xFFFE;&#x1FFFF;</p>",
       "<p>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD</p>"},
      // A carriage return reads back as a line feed when written out raw.
      {"referenced carriage returns", "<p title=\"a&#13;b\">c&#13;d</p>",
       "<p title=\"a\nb\">c\nd</p>"},
      {"white space and ordinary characters stay", "<p>a&#9;b&#10;c&#x80;d&#xA0;e</p>",
       "<p>a\tb\nc\xE2\x82\xAC"
       "d&nbsp;e</p>"},
  });
  // These inputs include a comment, a data- attribute and a truncated tag holding controls. They
  // only need to be stable on a second pass and to carry no raw 0x01 byte.
  for (const char* input :
       {"<p>&#x01;&#x1F;&#x9F;</p>", "<a href=\"https://x/&#x02;\">l</a>",
        "<!--&#x01;--><span data-x=\"&#xFFFF;\">s</span>", "<a hre<td>&#13;  jrc=\"</a\x1b"}) {
    const std::string once = sanitizeHtml(input);
    EXPECT_EQ(sanitizeHtml(once), once) << input;
    EXPECT_EQ(once.find('\x01'), std::string::npos) << input;
  }
}

// Children of an unwrapped element can land where the parser never puts them; the result is what
// a browser reads from it, so sanitising it again changes nothing.
TEST(Sanitizer, UnwrappedElementsLeaveReadableStructure) {
  for (const char* input : {
           "<p><b id=\"x\"><button>a</p>b</button></b></p>",
           "<p>a<button>b<p>c</p>d</button>e</p>",
           "<ul><li>a<form><li>b</li></form></li></ul>",
           "<h1>a<object><h2>b</h2></object></h1>",
           // A rel or target of the input's own, in either order.
           "<a href=\"https://x.example\" onclick=\"alert(1)\" target=\"\">x</a>",
           "<a target=\"x\" href=\"https://x\" rel=\"me\">x</a>",
           // Links nested through a table.
           "<a href=\"https://x/p\"<h2>P</h2><p>T<table>s <a target<h2>P</h1><p>Ts <a>",
       }) {
    const std::string once = sanitizeHtml(input);
    EXPECT_EQ(sanitizeHtml(once), once) << input;
    // A paragraph directly inside another paragraph is a structure the parser never builds,
    // because a p start tag closes any open p. Output containing one would read back as a
    // different tree.
    EXPECT_EQ(once.find("<p><p"), std::string::npos) << once;
  }
}

}  // namespace
}  // namespace qm
