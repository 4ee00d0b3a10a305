#include "core/text_utils.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <random>

#include <limits>
#include <optional>
#include <string>

namespace qm {
namespace {

struct TextCase {
  const char* in;
  const char* out;
};

// UTF-16 length of a UTF-8 text, as the interface counts it.
std::size_t utf16Length(const std::string& s) {
  return static_cast<std::size_t>(icu::UnicodeString::fromUTF8(s).length());
}

TEST(TextUtilsHtmlToText, BlocksBreaksAndTags) {
  const TextCase cases[] = {
      {"<p>a</p><p>b</p>", "a\nb"},
      {"<h1>T</h1><div>x</div><blockquote>q</blockquote><pre>c</pre>", "T\nx\nq\nc"},
      {"<table><tr><td>1</td><td>2</td></tr><tr><td>3</td></tr></table>", "12\n3"},
      {"a</P>b</DIV>c</H6>d", "a\nb\nc\nd"},
      {"a</p >b</h7>c</p\n>d", "abcd"},  // only "</name>" with nothing between is a block end
      {"a<br>b<BR/>c<br />d<br\t>e", "a\nb\nc\nd\ne"},
      {"a<br class=\"x\">b<brx>c", "abc"},  // a br with attributes just disappears
      {"<b>bold</b> <i>it</i>", "bold it"},
      {"a < b", "a < b"},  // no ">" follows: not a tag
      {"a <b and c> d", "a d"},
      {"<p>a</p><p></p><p>b</p>", "a\n\nb"},
      {"<p>a</p><p></p><p></p><p>b</p>", "a\n\nb"},
      {"<p>a</p><p> </p><p> </p><p>b</p>", "a\n \n \nb"},  // blank lines of spaces stay
      {"a \t  b\t\tc", "a b c"},
      {"a\u00a0\u00a0b", "a\u00a0\u00a0b"},  // only spaces and tabs collapse inside
      {"\u00a0 \u3000\n<p>x</p>\ufeff\u2028", "x"},
      {"<p data-x=\"1 > 0\">t</p>", "0\">t"},  // a tag ends at the first ">", as written
      {"<p>One</p><p>Two</p><ul data-type=\"taskList\"><li data-checked=\"false\" "
       "data-type=\"taskItem\"><label><input type=\"checkbox\"><span></span></label><div>"
       "<p>Task</p></div></li></ul>",
       "One\nTwo\nTask"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlToText(c.in), c.out) << c.in;
}

TEST(TextUtilsHtmlToText, ScriptAndStyleGoWithTheirText) {
  const TextCase cases[] = {
      {"<p>a</p><script>alert(1)</script><p>b</p>", "a\nb"},
      {"x<SCRIPT type=\"text/javascript\">var s = '<p>no</p>';</Script >y", "xy"},
      {"x<style media=\"print\">p { color: red }</STYLE>y", "xy"},
      {"<script>1</script>keep<script>2</script>", "keep"},
      {"<scripts>kept</scripts>", "kept"},  // another tag name
      {"<scripts>x</script>y", "xy"},
      {"<script>unclosed <b>text</b>", "unclosed text"},  // no closing tag: only tags go
      {"<style>a</script>b</style>c", "c"},  // the closing tag must be of the same name
      {"<em>keep</em><span>this</span>", "keepthis"},
  };
  for (const auto& c : cases) EXPECT_EQ(htmlToText(c.in), c.out) << c.in;
}

TEST(TextUtilsHtmlToText, CharacterReferences) {
  const TextCase cases[] = {
      {"<p>x&nbsp;&nbsp;y</p>", "x y"},
      {"a&shy;b", "ab"},
      {"&unknown;", "&unknown;"},
      {"&AMP; &Amp;", "&AMP; &Amp;"},  // names are case-sensitive
      {"&amp;&lt;&gt;&quot;&apos;", "&<>\"'"},
      {"&ndash;&mdash;&hellip;&laquo;&raquo;&lsquo;&rsquo;&ldquo;&rdquo;&bdquo;",
       "\u2013\u2014\u2026\u00ab\u00bb\u2018\u2019\u201c\u201d\u201e"},
      {"&bull;&middot;&euro;&copy;&reg;&trade;&deg;&times;",
       "\u2022\u00b7\u20ac\u00a9\u00ae\u2122\u00b0\u00d7"},
      {"&amp;lt; &amp;amp;", "&lt; &amp;"},        // decoded once
      {"&lt;b&gt;bold&lt;/b&gt;", "<b>bold</b>"},  // escaped markup survives as text
      {"a & b &amp c &; &#;", "a & b &amp c &; &#;"},
      {"&&amp;", "&&"},
      {"&#x41;&#X42;&#67;&#x1F600;&#1114111;", "ABC\U0001F600\U0010FFFF"},
      {"&#0;", "&#0;"},
      {"&#x0;&#00;", "&#x0;&#00;"},
      {"&#x110000;&#1114112;&#99999999999999999999;",
       "&#x110000;&#1114112;&#99999999999999999999;"},
      // Like parseInt: the leading run of valid digits is read, the rest ignored.
      {"&#65xyz;&#x41g;&#x42_1;&#67_6;", "AABC"},
      {"&#x;&#xg1;&#abc;&#_1;", "&#x;&#xg1;&#abc;&#_1;"},
      {"&#x0x41;", "A"},                         // radix 16 skips a "0x" prefix
      {"&#0x41;", "&#0x41;"},                    // radix 10 reads "0"
      {"&#xD800;&#57343;", "&#xD800;&#57343;"},  // surrogates cannot be written in UTF-8
      {"&#9;x&#32;&#32;y&#10;&#10;&#10;&#10;z", "x y\n\nz"},  // decoded before collapsing
      {"&#160;", ""},                                         // a decoded U+00A0 is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(htmlToText(c.in), c.out) << c.in;
}

TEST(TextUtilsSnippet, CollapsesAndCutsInUtf16Units) {
  struct Case {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {std::string(200, 'a'), 140, std::string(139, 'a') + "\u2026"},
      {std::string(140, 'a'), 140, std::string(140, 'a')},
      {"  a \n\t b\u00a0\u3000c\ufeff ", 140, "a b c"},
      {"x" + std::string(200, ' ') + "y", 3, "x y"},  // collapsing comes before measuring
      {"abcd", 3, "ab\u2026"},
      {"abc", 1, "\u2026"},
      {"abc", 0, ""},
      {"ab\U0001F600", 4, "ab\U0001F600"},  // the emoji is two units: 4 fit
      {"ab\U0001F600cd", 5, "ab\U0001F600\u2026"},
      {"ab\U0001F600cd", 4, "ab\u2026"},  // the pair is not split: one unit shorter
      {"  ab  " + std::string(300, 'c'), 5, "ab c\u2026"},
      {"abcd    ", 4, "abcd"},  // trailing space is no unit
      {"abc \n ", 3, "abc"},
      {"abc d", 4, "abc\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet(c.in, c.max), c.out) << c.in << " / " << c.max;

  std::string latvian;
  for (int i = 0; i < 150; ++i) latvian += "ā";  // 2 bytes, 1 unit each
  const std::string cut = snippet(latvian, 140);
  EXPECT_EQ(utf16Length(cut), 140u);
  EXPECT_EQ(cut.substr(cut.size() - 3), "\u2026");
  EXPECT_EQ(snippet(latvian.substr(0, 280), 140), latvian.substr(0, 280));
}

TEST(TextUtilsEscapeHtml, EscapesFiveCharacters) {
  EXPECT_EQ(escapeHtml("<a href=\"x\">Tom & 'Jerry'</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jerry&#39;&lt;/a&gt;");
  EXPECT_EQ(escapeHtml("Ā &amp; \U0001F600"), "Ā &amp;amp; \U0001F600");
}

// One checked item and two empty unchecked ones, in the editor's canonical form.
constexpr const char* kChecklist =
    "<p>Pirms</p><ul data-type=\"taskList\">"
    "<li data-checked=\"true\" data-type=\"taskItem\"><label><input type=\"checkbox\" "
    "checked=\"checked\"><span></span></label><div><p>Nopirkt &amp; atnest  pienu</p></div></li>"
    "<li data-checked=\"false\" data-type=\"taskItem\"><label><input type=\"checkbox\"><span>"
    "</span></label><div><p></p></div></li>"
    "<li data-type=\"taskItem\"><p></p></li></ul>";

// Nested lists: the parent's text stops where the child item begins.
constexpr const char* kNested =
    "<ul data-type=\"taskList\"><li data-checked=\"true\" data-type=\"taskItem\"><div><p>Parent"
    "</p><ul data-type=\"taskList\"><li data-checked=\"false\" data-type=\"taskItem\"><div><p>"
    "Child\n  one</p></div></li></ul><p>after</p></div></li>"
    "<li data-type=\"taskItem\" data-checked=\"false\"><p>Sibling<br>line</p></li></ul>"
    "<ul><li>plain item</li></ul>";

TEST(TextUtilsTasks, CountsAndListsItems) {
  EXPECT_EQ(countTasks(kChecklist), (TaskCounts{1, 2}));
  EXPECT_EQ(
      listTaskItems("n1", kChecklist),
      (std::vector<TaskItem>{
          {"n1", 0, "Nopirkt & atnest pienu", true}, {"n1", 1, "", false}, {"n1", 2, "", false}}));

  EXPECT_EQ(countTasks(kNested), (TaskCounts{1, 2}));
  EXPECT_EQ(listTaskItems("n2", kNested),
            (std::vector<TaskItem>{{"n2", 0, "Parent", true},
                                   {"n2", 1, "Child one", false},
                                   {"n2", 2, "Sibling line", false}}));

  // The attribute counts only inside the start tag, in double quotes, as written.
  const char* odd =
      "<li>data-type=\"taskItem\"</li>"
      "<li data-type='taskItem'>single</li>"
      "<li\n  data-type=\"taskItem\"\n  data-checked=\"true\">multi line</li>"
      "<li data-type=\"taskItem\" data-checked='true'>quoted<lix>!</lix></li>"
      "<lix data-type=\"taskItem\">not an li</lix>"
      "<li data-type=\"taskItem\" no end";
  EXPECT_EQ(listTaskItems("n", odd),
            (std::vector<TaskItem>{{"n", 0, "multi line", true}, {"n", 1, "quoted!", false}}));
  EXPECT_EQ(countTasks(odd), (TaskCounts{1, 2}));  // counting does not ask for a whole word
  EXPECT_EQ(countTasks(""), (TaskCounts{0, 0}));
  EXPECT_TRUE(listTaskItems("n", "<p>none</p>").empty());
}

TEST(TextUtilsTasks, SetTaskChecked) {
  struct Case {
    const char* html;
    int index;
    bool checked;
    const char* out;
  } cases[] = {
      {"<li data-checked=\"false\" data-type=\"taskItem\"><p>a</p></li>", 0, true,
       "<li data-checked=\"true\" data-type=\"taskItem\"><p>a</p></li>"},
      {"<li data-type=\"taskItem\" data-checked=\"true\">a</li>", 0, false,
       "<li data-type=\"taskItem\" data-checked=\"false\">a</li>"},
      {"<li data-type=\"taskItem\"><p>a</p></li>", 0, true,
       "<li data-type=\"taskItem\" data-checked=\"true\"><p>a</p></li>"},
      {"<li data-type=\"taskItem\">a</li><li data-type=\"taskItem\">b</li>", 1, false,
       "<li data-type=\"taskItem\">a</li><li data-type=\"taskItem\" data-checked=\"false\">b</li>"},
      // Only the data-checked value changes, whatever it held before.
      {"<li data-x=\"false\" data-type=\"taskItem\" data-checked=\"true\">a</li>", 0, false,
       "<li data-x=\"false\" data-type=\"taskItem\" data-checked=\"false\">a</li>"},
      {"<li data-type=\"taskItem\" data-checked=\"\">a</li>", 0, true,
       "<li data-type=\"taskItem\" data-checked=\"true\">a</li>"},
      {"<li data-type=\"taskItem\" data-checked>a</li>", 0, true,
       "<li data-type=\"taskItem\" data-checked=\"true\">a</li>"},
      {"<li data-checked='true' data-type=\"taskItem\">a</li>", 0, false,
       "<li data-checked=\"false\" data-type=\"taskItem\">a</li>"},
      {"<li title=\"data-checked\" data-type=\"taskItem\">a</li>", 0, true,
       "<li title=\"data-checked\" data-type=\"taskItem\" data-checked=\"true\">a</li>"},
      {"<li data-type=\"taskItem\">a</li>", 1, true, "<li data-type=\"taskItem\">a</li>"},
      {"<li data-type=\"taskItem\">a</li>", -1, true, "<li data-type=\"taskItem\">a</li>"},
      {"<li>plain</li>", 0, true, "<li>plain</li>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(setTaskChecked(c.html, c.index, c.checked), c.out) << c.html;

  // Toggling the nested child leaves every other byte alone and is seen by the readers.
  const std::string toggled = setTaskChecked(kNested, 1, true);
  EXPECT_EQ(toggled.size(), std::string(kNested).size() - 1);  // "false" -> "true"
  EXPECT_EQ(countTasks(toggled), (TaskCounts{2, 1}));
  const auto items = listTaskItems("n", toggled);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0].checked);
  EXPECT_TRUE(items[1].checked);
  EXPECT_FALSE(items[2].checked);
  EXPECT_EQ(setTaskChecked(toggled, 1, false), kNested);
}

// Straight from the definition, for comparison with the fast paths.
std::string referenceFold(const std::string& s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString nfd =
      icu::Normalizer2::getNFDInstance(status)->normalize(icu::UnicodeString::fromUTF8(s), status);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < nfd.length(); ++i)
    if (nfd[i] < 0x300 || nfd[i] > 0x36F) kept.append(nfd[i]);
  std::string out;
  kept.toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

TEST(TextUtilsFoldText, FoldsAccentsAndCase) {
  const TextCase cases[] = {
      {"Ļoti ŠĶĒRSLIS", "loti skerslis"},
      {"ĀČĒĢĪĶĻŅŠŪŽ āčēģīķļņšūž", "acegiklnsuz acegiklnsuz"},
      {"Hello, World 123!", "hello, world 123!"},
      {"e\u0301 A\u0323\u0302", "e a"},  // combining marks given apart
      {"İstanbul", "istanbul"},          // decomposed first, so no dot is left over
      {"Straße ÆØ", "straße æø"},        // lower case, not case folding
      {"ΣΟΦΙΑ ΟΔΟΣ.", "\u03c3\u03bf\u03c6\u03b9\u03b1 \u03bf\u03b4\u03bf\u03c2."},  // final sigma
      {"„Ābols” – 5 €", "„abols” – 5 €"},
      {"Ā\U0001F600 \U00010400", "a\U0001F600 \U00010428"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(foldText(c.in), c.out) << c.in;
  // Malformed UTF-8 goes through ICU, which reads the bad byte as U+FFFD.
  EXPECT_EQ(foldText("A\xff\xc4\x80"), "a\ufffda");
}

TEST(TextUtilsFoldText, AgreesWithTheDefinitionForEveryCodePoint) {
  std::string failures;
  int failed = 0;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string ch;
    icu::UnicodeString(c).toUTF8String(ch);
    // Alone, at the end of a word, and before marks that canonical ordering moves.
    for (const std::string& s : {ch, "Ab" + ch + ".", ch + "\u0591\u05B0\u0301x"}) {
      if (foldText(s) != referenceFold(s) && ++failed <= 10) failures += " U+" + std::to_string(c);
    }
  }
  EXPECT_EQ(failed, 0) << failures;
}

// The fast paths work on blocks of 8 and 16 bytes: long mixed texts, with letters straddling
// block edges, malformed bytes and expanding folds, must agree with the definition too.
TEST(TextUtilsFoldText, AgreesWithTheDefinitionOnLongMixedTexts) {
  // Mostly what notes hold (ASCII and two-byte letters); now and then something that takes a
  // slower path, so both the fast blocks and the hand-over between paths are covered.
  const std::vector<std::string> common = {"a",          "Z",    " ",      "ā",      "Ļ",
                                           "Š",          "ž",    "ē",      "\u00df", "\u0130",
                                           "0123456789", "Rīga", "\u00e9", "\u0416"};
  const std::vector<std::string> rare = {"\u023a",     "\uac00", "e\u0301", "\u03a3",
                                         "\U0001F600", "\xff",   "\xc4",    "\u20ac"};
  std::mt19937 rng(12345);
  int failed = 0;
  std::string first;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const int n = 1 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i)
      s += rng() % 100 == 0 ? rare[rng() % rare.size()] : common[rng() % common.size()];
    if (foldText(s) != referenceFold(s) && ++failed == 1) first = s;
  }
  EXPECT_EQ(failed, 0) << "first failing text: " << first;
}

// Note-sized texts take the widest path, 64 bytes at a time, and hand over to the narrower ones
// at their ends and wherever something else turns up; ASCII next to the ends of A-Z checks the
// lower-casing of whole blocks.
TEST(TextUtilsFoldText, AgreesWithTheDefinitionOnNoteSizedTexts) {
  const std::vector<std::string> common = {
      "a", "Z", "A", "z",      "@", "[",      "`", "{", " ",    "\x7f",   "ā",     "Ļ",
      "Š", "ž", "ē", "\u00df", "Ž", "\u00c9", ".", "9", "Rīga", "\u0416", "\u00ff"};
  const std::vector<std::string> rare = {"\u023a",     "\uac00",   "e\u0301",     "\u03a3",
                                         "\U0001F600", "\xff",     "\xc4",        "\u20ac",
                                         "\u0591",     "\xc1\x81", "\u2013\u201e"};
  std::mt19937 rng(777);
  int failed = 0;
  std::string first;
  for (int round = 0; round < 1500; ++round) {
    std::string s;
    const int n = 50 + static_cast<int>(rng() % 1500);
    // Some texts stay clean throughout, so that all of them goes the widest way.
    const unsigned rareEvery = round % 3 == 0 ? 0 : 50 + rng() % 400;
    for (int i = 0; i < n; ++i)
      s += rareEvery != 0 && rng() % rareEvery == 0 ? rare[rng() % rare.size()]
                                                    : common[rng() % common.size()];
    if (foldText(s) != referenceFold(s) && ++failed == 1) first = s;
  }
  EXPECT_EQ(failed, 0) << "first failing text: " << first;
}

// Folding into a buffer gives foldText's result, or nothing when the text takes the slower way
// or there is too little room; it never writes past the room it was given.
TEST(TextUtilsFoldText, FoldsIntoABufferOrDeclines) {
  const std::string latvian = "Ļoti ŠĶĒRSLIS, Rīgā un Jūrmalā: ĀČĒĢĪĶĻŅŠŪŽ āčēģīķļņšūž. ";
  std::string longLatvian;
  for (int i = 0; i < 40; ++i) longLatvian += latvian;
  std::string hangul;  // each syllable folds to two jamo: 3 bytes become 6
  for (int i = 0; i < 20; ++i) hangul += "\uac00";
  const struct {
    std::string text;
    std::size_t extraRoom;  // beyond text.size() + kFoldTextSlack
    bool folds;
  } cases[] = {
      {"", 0, true},
      {"Hello, World", 0, true},
      {latvian, 0, true},
      {longLatvian, 0, true},
      {"Ā\U0001F600 \U00010400 \u20ac", 0, true},  // code points from the wider table and ICU
      {hangul, 0, false},                          // grows past the room
      {hangul, 60, true},
      {"ΣΟΦΙΑ ΟΔΟΣ.", 100, false},  // final sigma depends on its neighbours
      {"A\xff", 100, false},        // malformed
      {"e\u0591", 100, false},      // a mark that canonical ordering moves
  };
  for (const auto& c : cases) {
    const std::size_t room = c.text.size() + kFoldTextSlack + c.extraRoom;
    std::string buffer(room + 64, '#');
    const std::optional<std::size_t> n = foldTextInto(c.text, buffer.data(), room);
    ASSERT_EQ(n.has_value(), c.folds) << c.text;
    if (n) {
      EXPECT_EQ(buffer.substr(0, *n), foldText(c.text)) << c.text;
    }
    EXPECT_EQ(buffer.substr(room), std::string(64, '#')) << c.text;
  }
  // Less room than the text plus the slack is declined outright.
  std::string small(8, '#');
  EXPECT_FALSE(foldTextInto("abc", small.data(), small.size()));
}

TEST(TextUtilsDisplayTitle, TrimsOrNamesUntitled) {
  EXPECT_EQ(displayTitle("  Plāns\u00a0"), "Plāns");
  EXPECT_EQ(displayTitle("Divi  vārdi"), "Divi  vārdi");
  EXPECT_EQ(displayTitle(""), "Bez nosaukuma");
  EXPECT_EQ(displayTitle(" \t\n\u3000\ufeff"), "Bez nosaukuma");
}

TEST(TextUtilsFormatBytes, UnitsAndRounding) {
  const struct {
    std::int64_t n;
    const char* out;
  } cases[] = {
      {0, "0 B"},
      {512, "512 B"},
      {1023, "1023 B"},
      {-5, "-5 B"},
      {1024, "1 KB"},
      {1535, "1 KB"},
      {1536, "2 KB"},  // halves up
      {2560, "3 KB"},  // not to even
      {1048575, "1024 KB"},
      {1048576, "1.0 MB"},
      {1310719, "1.2 MB"},
      {1310720, "1.3 MB"},  // exactly 1.25: the tie goes up
      {1835008, "1.8 MB"},  // exactly 1.75
      {1073741823, "1024.0 MB"},
      {1073741824, "1.0 GB"},
      {1342177279, "1.2 GB"},
      {1342177280, "1.3 GB"},
      {std::numeric_limits<std::int64_t>::max(), "8589934592.0 GB"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatBytes(c.n), c.out) << c.n;
}

TEST(TextUtilsPluralize, LatvianForms) {
  const struct {
    std::int64_t n;
    const char* out;
  } cases[] = {
      {0, "0 piezīmes"},   {1, "1 piezīme"},     {5, "5 piezīmes"},     {11, "11 piezīmes"},
      {21, "21 piezīme"},  {101, "101 piezīme"}, {111, "111 piezīmes"}, {1011, "1011 piezīmes"},
      {12, "12 piezīmes"}, {-1, "-1 piezīme"},   {-11, "-11 piezīmes"},
  };
  for (const auto& c : cases) EXPECT_EQ(pluralize(c.n, "piezīme", "piezīmes"), c.out) << c.n;
  EXPECT_EQ(pluralize(0, "piezīme", "piezīmes", "piezīmju"), "0 piezīmju");
  EXPECT_EQ(pluralize(1, "piezīme", "piezīmes", "piezīmju"), "1 piezīme");
}

}  // namespace
}  // namespace qm
