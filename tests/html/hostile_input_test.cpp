// Known XSS vectors, malformed markup and hostile nesting through the sanitiser: what comes out,
// read again by an HTML parser the way a view would read it, holds nothing that can run.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "html/html_parser.h"
#include "html/sanitizer.h"

namespace qm {
namespace {

using html::Node;

// Lower-cases ASCII letters only. Every other byte, including each byte of a multi-byte UTF-8
// sequence, is copied unchanged, so non-ASCII text is never altered.
std::string lower(std::string_view s) {
  // Copies the input first and then changes the copy in place; the caller's view is never
  // modified.
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return out;
}

// An address as a browser would see it: white space and controls gone, lower case.
std::string normalisedAddress(std::string_view value) {
  std::string out;
  for (char c : value) {
    // Keeps only bytes above 0x20, so space, tab, line feed, NUL and the other controls drop out
    // wherever they stand. The cast matters: with a signed char, bytes 0x80 and up would compare
    // as negative and be dropped too. For example " Java\tScript:x" becomes "javascript:x" after
    // the lower() call.
    if (static_cast<unsigned char>(c) > 0x20) out += c;
  }
  return lower(out);
}

// Tells whether an element may carry a data: source. isElement(name) matches HTML elements only,
// so an SVG or MathML element with one of these names does not count.
bool isMedia(const Node& e) {
  for (auto name : {"img", "audio", "video", "source", "track"}) {
    if (e.isElement(name)) return true;
  }
  return false;
}

// Every way sanitised output could still run code, checked on the output as a view's parser
// reads it. (A text check would be wrong: attribute values may hold "<" unescaped.)
void expectInert(const std::string& out, const std::string& input) {
  // Every failure raised below carries both the input and the output, so one failing check in a
  // long loop can be traced back to its vector.
  SCOPED_TRACE("input: " + input + "\n  output: " + out);
  // Parses the output again as a fragment, the form a view reads. Each check below applies to the
  // resulting tree, not to the output's text.
  auto tree = html::parseFragment(out);
  // next(root) walks every descendant in document order and stops at the fragment root, so nested
  // elements are checked as well as top-level ones.
  for (Node* n = tree->firstChild(); n; n = n->next(tree.get())) {
    // ADD_FAILURE does not stop the test, so the remaining checks still run on the same tree.
    if (n->isComment()) ADD_FAILURE() << "comment survived";
    if (!n->isElement()) continue;
    // Any element outside the HTML namespace fails here. That covers the SVG and MathML vectors as
    // well as markup that flips into foreign content when it is read again.
    EXPECT_EQ(n->ns(), html::Namespace::Html) << n->name();
    // The names are compared as the parser reports them. The namespace check above already rules
    // out foreign elements with the same names.
    for (auto name :
         {"script",   "iframe", "frame",  "frameset", "object",    "embed",    "svg",      "math",
          "style",    "form",   "base",   "meta",     "link",      "template", "noscript", "button",
          "textarea", "select", "applet", "xmp",      "plaintext", "title"}) {
      EXPECT_NE(n->name(), name);
    }
    // An input may survive only as a disabled checkbox. The type is lower-cased, so "CheckBox"
    // passes while "image" or a missing type fails.
    if (n->isElement("input")) {
      EXPECT_EQ(lower(n->attrValue("type")), "checkbox");
      EXPECT_TRUE(n->hasAttr("disabled"));
    }
    for (const auto& a : n->attributes()) {
      // Catches every event-handler attribute in any case, such as ONCLICK or onbegin.
      EXPECT_FALSE(lower(a.name).starts_with("on")) << a.name;
      // Attributes that load an address or hold markup are refused outright, whatever their value.
      for (auto name : {"action", "formaction", "xlink:href", "data", "poster", "background",
                        "srcset", "lowsrc", "dynsrc", "ping", "srcdoc", "codebase"}) {
        EXPECT_NE(lower(a.name), name);
      }
      // The address is normalised once per attribute, the way a browser strips it before reading
      // the scheme, so a scheme split by a tab or led by spaces is still seen.
      const std::string address = normalisedAddress(a.value);
      // Attribute names come from the parser in lower case, so an exact comparison is enough here.
      if (a.name == "href" || a.name == "src" || a.name == "cite") {
        EXPECT_FALSE(address.starts_with("javascript:")) << a.name << "=" << a.value;
        EXPECT_FALSE(address.starts_with("vbscript:")) << a.name << "=" << a.value;
        // data: addresses only as sources of media, where no browser runs them.
        if (address.starts_with("data:") && !(a.name == "src" && isMedia(*n))) {
          // This check is looser than the sanitiser itself. It accepts a data:image/gif address on
          // an anchor even though the sanitiser drops that address.
          EXPECT_TRUE(
              address.starts_with("data:image/png;") || address.starts_with("data:image/jpeg;") ||
              address.starts_with("data:image/jpg;") || address.starts_with("data:image/gif;") ||
              address.starts_with("data:image/webp;"))
              << a.name << "=" << a.value;
        }
      }
      // Style values are lower-cased before searching, so EXPRESSION( and JavaScript: are found
      // too. The angle brackets catch values such as "color:red</style>" that try to close an
      // element.
      if (a.name == "style") {
        const std::string style = lower(a.value);
        for (auto bad : {"url(", "expression", "javascript", "<", ">"}) {
          EXPECT_EQ(style.find(bad), std::string::npos) << a.value;
        }
      }
    }
    // The "http" prefix also covers https addresses. Every such link must carry exactly this rel
    // value and open in a new browsing context, even when the input set its own rel or target.
    if (n->isElement("a") && normalisedAddress(n->attrValue("href")).starts_with("http")) {
      EXPECT_EQ(n->attrValue("rel"), "noopener noreferrer nofollow");
      EXPECT_EQ(n->attrValue("target"), "_blank");
    }
  }
}

// The function-local static is built once, on first call, and is shared by both tests that walk
// the corpus.
const std::vector<std::string>& corpus() {
  // The vector with the embedded NUL is built with an explicit length, because a plain literal
  // would end at the NUL. The other entries span scripts, address schemes hidden by case,
  // references or white space, foreign-content and raw-text nesting tricks, event handlers, style
  // payloads, form controls and broken tag syntax.
  static const std::vector<std::string> vectors = {
      "<script>alert(1)</script>",
      "<SCRIPT SRC=//x.example/x.js></SCRIPT>",
      "<img src=x onerror=alert(1)>",
      "<IMG SRC=\"javascript:alert('XSS');\">",
      "<IMG SRC=JaVaScRiPt:alert('XSS')>",
      "<IMG SRC=`javascript:alert(\"RSnake says, 'XSS'\")`>",
      "<a href=\"jav&#x09;ascript:alert(1)\">x</a>",
      "<a href=\"jav\tascript:alert(1)\">x</a>",
      std::string("<a href=\"java\0script:alert(1)\">x</a>", 37),
      "<a href=\"&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1)\">x</a>",
      "<a href=\"&#x6A&#x61&#x76&#x61&#x73&#x63&#x72&#x69&#x70&#x74&#x3A&#x61&#x6C&#x65&#x72"
      "&#x74&#x28&#x31&#x29\">x</a>",
      "<a href=\"&#0000106&#0000097&#0000118&#0000097&#0000115&#0000099&#0000114&#0000105"
      "&#0000112&#0000116&#0000058alert(1)\">x</a>",
      "<a href=\" &#14;  javascript:alert(1)\">x</a>",
      "<a href=\"javascript&colon;alert(1)\">x</a>",
      "<a href=\"vbscript:msgbox(1)\">x</a>",
      "<a href=\"data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==\">x</a>",
      "<a href=\"DATA:text/html,<script>alert(1)</script>\">x</a>",
      "<a href=\"data:image/svg+xml,<svg onload=alert(1)>\">x</a>",
      "<a href=\"https://x.example\" onclick=\"alert(1)\" target=\"_self\" rel=\"opener\">x</a>",
      "<a href=\"#/all?note=1\" onmouseover=\"alert(1)\">n</a>",
      "<a xlink:href=\"javascript:alert(1)\">x</a>",
      "<iframe src=\"javascript:alert(1)\"></iframe>",
      "<iframe srcdoc=\"<script>alert(1)</script>\"></iframe>",
      "<iframe src=data:text/html,<script>alert(1)</script>>",
      "<object data=\"javascript:alert(1)\"></object>",
      "<object type=\"text/x-scriptlet\" data=\"http://x.example/s.html\"></object>",
      "<embed src=\"data:image/svg+xml;base64,PHN2Zz4=\">",
      "<applet code=\"x.class\" codebase=\"javascript:alert(1)\"></applet>",
      "<svg onload=alert(1)>",
      "<svg><script>alert(1)</script></svg>",
      "<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>",
      "<svg><animate onbegin=alert(1) attributeName=x dur=1s>",
      "<svg></p><style><a id=\"</style><img src=1 onerror=alert(1)>\">",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<form><math><mtext></form><form><mglyph><style></math><img src onerror=alert(1)>",
      "<math><mi xlink:href=\"javascript:alert(1)\">x</mi></math>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>",
      "<style><img src=x onerror=alert(1)></style>",
      "<xmp><img src=x onerror=alert(1)></xmp>",
      "<textarea><img src=x onerror=alert(1)></textarea>",
      "<title><img src=x onerror=alert(1)></title>",
      "<template><img src=x onerror=alert(1)></template>",
      "<!--<img src=x onerror=alert(1)>-->",
      "<![CDATA[<img src=x onerror=alert(1)>]]>",
      "<plaintext><img src=x onerror=alert(1)>",
      "<body onload=alert(1)>",
      "<BODY BACKGROUND=\"javascript:alert('XSS')\">",
      "<frameset onload=alert(1)>",
      "<TABLE BACKGROUND=\"javascript:alert('XSS')\"><TD BACKGROUND=\"javascript:alert('XSS')\">",
      "<DIV STYLE=\"background-image: url(javascript:alert('XSS'))\">",
      "<DIV STYLE=\"width: expression(alert('XSS'));\">",
      "<div style=\"color: red; background-color: url('javascript:alert(1)')\">x</div>",
      "<p style=\"color: &#x65;xpression(alert(1))\">x</p>",
      "<p style=\"color:red</style><script>alert(1)</script>\">x</p>",
      "<span style=\"color: red; x: expression(alert(1)); background-color: "
      "JavaScript:x\">x</span>",
      "<input type=\"image\" src=\"javascript:alert(1)\">",
      "<input onfocus=alert(1) autofocus>",
      "<input type=checkbox onclick=alert(1) formaction=javascript:alert(1)>",
      "<isindex action=javascript:alert(1) type=image>",
      "<button formaction=\"javascript:alert(1)\">x</button>",
      "<form action=\"javascript:alert(1)\"><input type=submit></form>",
      "<details open ontoggle=alert(1)><summary>s</summary></details>",
      "<video><source onerror=\"alert(1)\"></video>",
      "<audio src=x onerror=alert(1)>",
      "<video poster=javascript:alert(1) src=\"javascript:alert(1)\">",
      "<video src=\"data:text/html,<script>alert(1)</script>\"></video>",
      "<marquee onstart=alert(1)>x</marquee>",
      "<meta http-equiv=\"refresh\" content=\"0;url=javascript:alert(1)\">",
      "<link rel=stylesheet href=\"javascript:alert(1)\">",
      "<base href=\"javascript:alert(1)//\">",
      "<img src=\"x\" onerror=\"alert(1)\"//",
      "<img \"\"\"><script>alert(\"XSS\")</script>\">",
      "<scr<script>ipt>alert(1)</scr</script>ipt>",
      "<<script>alert(1);//<</script>",
      "<img src=x:alert(alt) onerror=eval(src) alt=0>",
      "<img srcset=\"javascript:alert(1) 1x\" lowsrc=\"javascript:alert(1)\" "
      "dynsrc=\"javascript:x\">",
      "<a ping=\"https://x.example\" href=\"https://x.example\">x</a>",
      "<label for=x onclick=alert(1)>l</label>",
      "<blockquote cite=\"javascript:alert(1)\">q</blockquote>",
      "<img src=\"https://x.example/a.png\" data-x=\"1\" onload=\"alert(1)\">",
      "<div id=\"x\" class=\"y\" data-evil=\"1\" aria-hidden=\"true\" ONCLICK=\"alert(1)\">x</div>",
      "<a href=\"https://x.example\"><img src=\"x\" onerror=alert(1)></a>",
      "<p title=\"&quot; onmouseover=&quot;alert(1)\">x</p>",
      "\"><script>alert(1)</script>",
      "'><img src=x onerror=alert(1)>",
  };
  // Returns a reference to the static, so callers iterate it without copying.
  return vectors;
}

// Each vector is sanitised with and without remote pictures, because the two settings take
// different paths for img and media elements.
TEST(HostileInput, KnownVectorsComeOutInert) {
  for (const auto& v : corpus()) {
    for (bool remote : {true, false}) {
      // The designated initialiser sets only remoteImages and leaves every other option at its
      // default.
      const std::string out = sanitizeHtml(v, {.remoteImages = remote});
      // The input is passed only for the trace; every check runs on the output.
      expectInert(out, v);
      // Reading the output again changes nothing dangerous either.
      expectInert(sanitizeHtml(out, {.remoteImages = remote}), out);
    }
  }
}

// Joins every vector into one body. An unclosed or raw-text element from one vector, such as
// plaintext or xmp, then swallows or reshapes everything after it, so this case tests how vectors
// combine, which no single vector can.
TEST(HostileInput, VectorsInsideOrdinaryContent) {
  std::string all = "<p>Sākums</p>";
  // Each vector follows an ordinary paragraph inside its own div, mimicking hostile markup buried
  // in a normal note.
  for (const auto& v : corpus()) all += "<div><p>teksts</p>" + v + "</div>";
  const std::string out = sanitizeHtml(all);
  expectInert(out, "(all vectors in one body)");
  // Only the leading paragraph is checked, because it is the one piece of content that comes
  // before any vector. Its non-ASCII text must come out byte for byte, not as references.
  EXPECT_NE(out.find("<p>Sākums</p>"), std::string::npos);
}

// Random soup of markup fragments: whatever the parser makes of it, the result is inert.
TEST(HostileInput, MalformedMarkupSoup) {
  // The pieces are fragments of tags, references, quotes and raw-text openers plus a few raw byte
  // sequences. Random joins of them produce broken markup that no hand-written case covers.
  const std::vector<std::string> pieces = {"<",
                                           ">",
                                           "</",
                                           "/>",
                                           "<!--",
                                           "-->",
                                           "<!",
                                           "<?",
                                           "\"",
                                           "'",
                                           "=",
                                           " ",
                                           "&",
                                           "&amp",
                                           "&#",
                                           "&#x",
                                           ";",
                                           "<p",
                                           "<div",
                                           "<script",
                                           "</script>",
                                           "<svg",
                                           "<math",
                                           "<table",
                                           "<td",
                                           "<tr",
                                           "</table>",
                                           "<a href=",
                                           "javascript:alert(1)",
                                           " onerror=",
                                           "alert(1)",
                                           "<img src=",
                                           "<style",
                                           "</style>",
                                           "<b>",
                                           "</b>",
                                           "<i>",
                                           "<li>",
                                           "<ul>",
                                           "<select>",
                                           "<option>",
                                           "<template>",
                                           "<textarea>",
                                           "<noscript>",
                                           "<iframe",
                                           "<input type=checkbox",
                                           "<xmp>",
                                           "\x00",
                                           "\xC2\xA0",
                                           "\xFF\xFE",
                                           "\xE2\x80\xA8",
                                           "text",
                                           "<br/>",
                                           "<hr",
                                           "<pre>\n",
                                           "style=\"color:red\"",
                                           "url(",
                                           "<form>",
                                           "<button>",
                                           "<object>",
                                           "<![CDATA[",
                                           "]]>"};
  // A fixed seed makes every run generate the same 3000 inputs, so a failure can be reproduced.
  std::mt19937 random(20241216);
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    // random() % 40 gives 0 to 39, so each input has 1 to 40 pieces.
    const int length = 1 + static_cast<int>(random() % 40);
    // Pieces are drawn with repetition; the same fragment may appear several times in one input.
    for (int i = 0; i < length; ++i) input += pieces[random() % pieces.size()];
    expectInert(sanitizeHtml(input), input);
    // Stops at the first failing round, so one bad input yields a single trace instead of
    // thousands.
    if (HasFailure()) return;
  }
}

// Feeds very deep, unbalanced and truncated markup through the sanitiser. The test needs every
// call to return and every output to be inert.
TEST(HostileInput, DeepAndTruncatedInputFinishes) {
  // Builds s repeated n times; n = 0 gives the empty string.
  auto repeat = [](std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  // Covers plain deep nesting, nesting mixed with table, list and foreign-content rules,
  // formatting reopened by each paragraph, an attribute and a comment never closed, and end tags
  // with nothing to end.
  const std::string inputs[] = {
      repeat("<div>", 200000) + "x",
      repeat("<span><b><i>", 100000) + "x",
      repeat("<table><tr><td>", 50000) + "x",
      repeat("<ul><li>", 100000) + "x",
      repeat("<svg><g>", 50000) + "<script>x</script>",
      repeat("<p><b id=\"1\">x</p><p><i class=\"2\">y</p>", 20000),
      repeat("<a href=\"https://x\"><div>", 50000),
      repeat("<blockquote>", 100000) + "<img src=x onerror=alert(1)>",
      "<p title=\"" + repeat("x", 100000),
      "<!--" + repeat("<div>", 100000),
      repeat("</div>", 100000),
  };
  for (const auto& input : inputs) {
    const std::string out = sanitizeHtml(input);
    // Only the first 60 bytes of each input go into the trace, since the full inputs run to
    // hundreds of thousands of bytes.
    expectInert(out, input.substr(0, 60));
  }
}

}  // namespace
}  // namespace qm
