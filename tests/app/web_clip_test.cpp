// The web clipper: what a clip address carries, what the tab keeps, the note the clip becomes and
// the bookmark that sends it.
#include "app/web_clip.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/route.h"
#include "content/note_body.h"
#include "core/text_utils.h"

namespace qm {
namespace {

using nlohmann::json;

const std::string kLink = "<p><a href=\"https://lapa.lv/raksts\">https://lapa.lv/raksts</a></p>";

TEST(ClipContent, LinkParagraphThenTheSelectionAsQuotedParagraphs) {
  struct Case {
    std::string text;
    std::string quote;  // expected after the link paragraph
  };
  const Case cases[] = {
      {"", ""},
      {"  \n\n \n", ""},  // nothing but blanks: no quote at all
      {"Viens", "<blockquote><p>Viens</p></blockquote>"},
      // Two paragraphs, the first spanning two lines.
      {"Pirmā rinda\notrā rinda\n\nOtrā rindkopa",
       "<blockquote><p>Pirmā rinda<br>otrā rinda</p><p>Otrā rindkopa</p></blockquote>"},
      // Any run of two or more line feeds ends a paragraph; pieces are trimmed, empty ones go.
      {"\n\n  a  \n\n\n\n \n\nb\n", "<blockquote><p>a</p><p>b</p></blockquote>"},
      // Line ends written as CR LF read like line feeds.
      {"a\r\nb\r\n\r\nc", "<blockquote><p>a<br>b</p><p>c</p></blockquote>"},
      // Markup in the selection is text.
      {"a < b && c > d", "<blockquote><p>a &lt; b &amp;&amp; c &gt; d</p></blockquote>"},
      {"<script>alert(1)</script>",
       "<blockquote><p>&lt;script&gt;alert(1)&lt;/script&gt;</p></blockquote>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clipContent({"https://lapa.lv/raksts", "T", c.text}), kLink + c.quote) << c.text;
  }
}

TEST(ClipContent, AddressIsEscapedInBothPlacesAndMarkupStaysTextInTheStoredBody) {
  const WebClip clip{"https://lapa.lv/?a=1&b=\"<x>\"", "", "<b>treknraksts</b> & <img src=x>"};
  EXPECT_EQ(clipContent(clip),
            "<p><a href=\"https://lapa.lv/?a=1&amp;b=&quot;&lt;x&gt;&quot;\">"
            "https://lapa.lv/?a=1&amp;b=&quot;&lt;x&gt;&quot;</a></p>"
            "<blockquote><p>&lt;b&gt;treknraksts&lt;/b&gt; &amp; &lt;img src=x&gt;</p>"
            "</blockquote>");
  // The stored form keeps the characters as text: no element came out of the selection.
  const std::string body = content::canonicalBody(clipContent(clip));
  EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
  EXPECT_EQ(body.find("<img"), std::string::npos) << body;
  EXPECT_NE(htmlToText(body).find("<b>treknraksts</b> & <img src=x>"), std::string::npos) << body;
  EXPECT_NE(body.find("<blockquote>"), std::string::npos) << body;
}

TEST(ClipTitle, PageTitleOrItsAddress) {
  EXPECT_EQ(clipNoteTitle({"https://a.lv/", "Lapa", ""}), "Lapa");
  EXPECT_EQ(clipNoteTitle({"https://a.lv/", "", ""}), "https://a.lv/");
  const json q = clipQuestion({"https://a.lv/", "", "x"});
  EXPECT_EQ(q["title"], "Saglabāt lapu piezīmēs?");
  EXPECT_EQ(q["message"], "https://a.lv/\nhttps://a.lv/");
  EXPECT_EQ(q["confirm"], "Saglabāt");
  EXPECT_EQ(q["clip"], json({{"url", "https://a.lv/"}, {"title", ""}, {"text", "x"}}));
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ClipAddress, OnlyWebAddressesAreKept) {
  struct Case {
    std::string fragment;
    bool isClipAddress;
    std::optional<WebClip> clip;
  };
  const Case cases[] = {
      {"#/all", false, std::nullopt},
      {"#/clip", false, std::nullopt},
      {"#/clipboard?u=https%3A%2F%2Fa.lv", false, std::nullopt},
      {"#/clip?", true, std::nullopt},
      {"#/clip?u=https%3A%2F%2Fa.lv%2Fx&t=Lapa+ar+nosaukumu&s=Teksts%0A%0Acits", true,
       WebClip{"https://a.lv/x", "Lapa ar nosaukumu", "Teksts\n\ncits"}},
      {"#/clip?u=http%3A%2F%2Fa.lv", true, WebClip{"http://a.lv", "", ""}},
      {"#/clip?t=Bez+adreses&s=x", true, std::nullopt},
      {"#/clip?u=javascript%3Aalert(1)%2F%2Fhttps%3A%2F%2F&t=x", true, std::nullopt},
      {"#/clip?u=data%3Atext%2Fhtml%2C%3Cscript%3Ealert(1)%3C%2Fscript%3E", true, std::nullopt},
      {"#/clip?u=HTTPS%3A%2F%2Fa.lv", true,
       std::nullopt},  // browsers write the scheme in lower case
      {"#/clip?u=+https%3A%2F%2Fa.lv", true, std::nullopt},
      {"#/clip?u=ftp%3A%2F%2Fa.lv", true, std::nullopt},
      {"#/clip?u=", true, std::nullopt},
      // The first value of a key counts.
      {"#/clip?u=https%3A%2F%2Fa.lv&u=javascript%3Ax", true, WebClip{"https://a.lv", "", ""}},
      {"#/clip?u=javascript%3Ax&u=https%3A%2F%2Fa.lv", true, std::nullopt},
      // Broken escapes stay readable instead of failing the clip.
      {"#/clip?u=https://a.lv/%zz&t=%E2&s=%", true, WebClip{"https://a.lv/%zz", "\uFFFD", "%"}},
      // A literal "?" inside the query is part of a value.
      {"#/clip?u=https://a.lv/?q=1&t=a?b", true, WebClip{"https://a.lv/?q=1", "a?b", ""}},
  };
  for (const Case& c : cases) {
    const auto got = readClipAddress(c.fragment);
    ASSERT_EQ(got.has_value(), c.isClipAddress) << c.fragment;
    if (got) {
      EXPECT_EQ(got->clip, c.clip) << c.fragment;
    }
  }
}

TEST(ClipAddress, HugeValuesAreCutToTheLimitsInUtf16Units) {
  const std::string longUrl = "https://a.lv/" + repeat("x", 10'000);
  const std::string fragment = "#/clip?u=" + encodeComponent(longUrl) +
                               "&t=" + encodeComponent(repeat("ā", 1000)) +
                               // A pair that the cut would split is left out whole.
                               "&s=" + encodeComponent(repeat("a", 7999) + "😀" + "tālāk");
  const auto got = readClipAddress(fragment);
  ASSERT_TRUE(got && got->clip);
  EXPECT_EQ(got->clip->url, longUrl.substr(0, 2000));
  EXPECT_EQ(got->clip->title, repeat("ā", 300));
  EXPECT_EQ(got->clip->text, repeat("a", 7999));
  // An emoji right at the end fits when both of its units do.
  const auto fits =
      readClipAddress("#/clip?u=https://a.lv&s=" + encodeComponent(repeat("a", 7998) + "😀" + "b"));
  ASSERT_TRUE(fits && fits->clip);
  EXPECT_EQ(fits->clip->text, repeat("a", 7998) + "😀");
}

TEST(KeptClip, AnythingUnreadableOrNotAWebPageIsDropped) {
  const WebClip clip{"https://a.lv/", "Lapa", "Teksts"};
  EXPECT_EQ(readKeptClip(clipJson(clip).dump()), clip);
  EXPECT_EQ(readKeptClip(R"({"url":"https://a.lv/"})"), (WebClip{"https://a.lv/", "", ""}));
  const std::string_view unreadable[] = {
      "",
      "{",
      "nav json",
      "[]",
      "null",
      "\"https://a.lv/\"",
      R"j({"title":"x"})j",
      R"j({"url":"javascript:alert(1)"})j",
      R"j({"url":"data:text/html,x"})j",
      R"j({"url":5})j",
      R"j({"url":"https://a.lv/","title":["x"]})j",
      R"j({"url":"https://a.lv/","text":{"a":1}})j",
  };
  for (std::string_view stored : unreadable) EXPECT_FALSE(readKeptClip(stored)) << stored;
  // The limits hold for whatever the tab kept.
  const auto cut = readKeptClip(
      clipJson({"https://a.lv/" + repeat("x", 3000), repeat("t", 400), repeat("s", 9000)}).dump());
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->url.size(), 2000u);
  EXPECT_EQ(cut->title.size(), 300u);
  EXPECT_EQ(cut->text.size(), 8000u);
}

// What a browser does with the link: percent escapes decoded, then the script runs.
std::string scriptOf(const std::string& href) {
  EXPECT_TRUE(href.starts_with("javascript:"));
  std::string out;
  const std::string body = href.substr(11);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '%' && i + 2 < body.size()) {
      out.push_back(static_cast<char>(std::stoi(body.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(body[i]);
    }
  }
  return out;
}

TEST(Bookmarklet, OpensTheClipAddressAtTheOriginOnly) {
  const auto href = bookmarkletHref("http://127.0.0.1:8123");
  ASSERT_TRUE(href);
  const std::string script = scriptOf(*href);
  EXPECT_NE(script.find("'http://127.0.0.1:8123/#/clip?u='+e(location.href)+'&t='+"
                        "e(document.title)+'&s='+e(s)"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find(".slice(0,8000)"), std::string::npos) << script;
  EXPECT_NE(script.find("encodeURIComponent"), std::string::npos) << script;
  // The link is one attribute value with nothing that a browser would read differently.
  for (char c : href->substr(11)) EXPECT_EQ(std::string("\"<> \n").find(c), std::string::npos);
  EXPECT_TRUE(bookmarkletHref("https://quillmark.example"));
  EXPECT_TRUE(bookmarkletHref("http://[::1]:8080"));
  // Anything that could break out of the script's string, or is not an origin, gives no bookmark.
  for (std::string_view origin : {"", "javascript:alert(1)", "https://a.lv/'+alert(1)+'",
                                  "https://a.lv/path", "https://", "file:///x", "https://a.lv\n"}) {
    EXPECT_FALSE(bookmarkletHref(origin)) << origin;
  }
}

}  // namespace
}  // namespace qm
