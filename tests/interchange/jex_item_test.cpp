/*
 * Tests the item text codec. parseItem splits a text into a title line, a body and a trailing
 * block of "key: value" metadata lines, and appendItem writes that same layout back. The id
 * helpers add or remove the dashes of 32-digit hex ids, and the time helpers convert between
 * millisecond counts and ISO UTC times. Each table-driven case passes a literal through the codec,
 * compares every field, and names the case on failure.
 */
#include "interchange/jex_item.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

using Meta = std::vector<std::pair<std::string, std::string>>;

// The cases pin the layout rules. The title is the first line, trimmed. Lines ending in CR LF and
// trailing empty lines are dropped before splitting. Only a final run of metadata-shaped lines
// becomes metadata. In the last-but-one case "Id: 1" is not accepted as metadata, so no metadata
// block forms and everything after the title stays body.
TEST(JexItem, ParsesItemFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::string title;
    std::string body;
    Meta meta;
  };
  const Case cases[] = {
      {"note",
       "Plāns\n\nPirmā rinda\n\nOtrā rinda\n\nid: 0a\nparent_id: 1b\ntype_: 1",
       "Plāns",
       "Pirmā rinda\n\nOtrā rinda",
       {{"id", "0a"}, {"parent_id", "1b"}, {"type_", "1"}}},
      {"CR LF and trailing empty lines",
       "Plāns\r\n\r\nTeksts\r\n\r\nid: 0a\r\ntype_: 1\r\n\r\n",
       "Plāns",
       "Teksts",
       {{"id", "0a"}, {"type_", "1"}}},
      {"no body", "  Birka  \n\nid: 5c\ntype_: 5", "Birka", "", {{"id", "5c"}, {"type_", "5"}}},
      {"link: title and body empty",
       "\n\nid: 6d\nnote_id: 0a\ntag_id: 5c\ntype_: 6",
       "",
       "",
       {{"id", "6d"}, {"note_id", "0a"}, {"tag_id", "5c"}, {"type_", "6"}}},
      {"value without the space, empty value",
       "T\n\nB\n\nsource_url:http://x\nparent_id: ",
       "T",
       "B",
       {{"source_url", "http://x"}, {"parent_id", ""}}},
      // A body line shaped like metadata right before the metadata becomes metadata.
      {"body line taken as metadata",
       "T\n\nTeksts\nnote: jā\nid: 0a\ntype_: 1",
       "T",
       "Teksts",
       {{"note", "jā"}, {"id", "0a"}, {"type_", "1"}}},
      {"lines that are not metadata stay in the body",
       "T\n\nTeksts\nNav: meta\n\nId: 1",
       "T",
       "Teksts\nNav: meta\n\nId: 1",
       {}},
      {"only a title", "Tikai virsraksts", "Tikai virsraksts", "", {}},
  };
  for (const Case& c : cases) {
    const jex::Item item = jex::parseItem(c.text);
    EXPECT_EQ(item.title, c.title) << c.name;
    EXPECT_EQ(item.body, c.body) << c.name;
    // Meta is a vector of pairs, so this checks both the keys and values and the order in which
    // they appear in the text.
    EXPECT_EQ(item.meta, c.meta) << c.name;
  }
}

// A newline in the title is written as a space. Blank lines inside the body survive, because the
// parser only takes the trailing metadata run. An empty value is written as "key: " and still
// reads back as a present key.
TEST(JexItem, WritesWhatItReads) {
  std::string out;
  jex::appendItem(out, "Divas\nrindas", "<p>a</p>\n\n<p>b</p>",
                  {{"id", "0a"}, {"source_url", ""}, {"type_", "1"}});
  EXPECT_EQ(out, "Divas rindas\n\n<p>a</p>\n\n<p>b</p>\n\nid: 0a\nsource_url: \ntype_: 1");
  const jex::Item back = jex::parseItem(out);
  EXPECT_EQ(back.title, "Divas rindas");
  EXPECT_EQ(back.body, "<p>a</p>\n\n<p>b</p>");
  EXPECT_EQ(back.get("type_"), "1");
  EXPECT_TRUE(back.has("source_url"));

  out.clear();
  // Even with an empty title and body, two newlines come before the metadata. That is the shape
  // the link case above parses.
  jex::appendItem(out, "", "", {{"id", "6d"}, {"type_", "6"}});
  EXPECT_EQ(out, "\n\nid: 6d\ntype_: 6");
}

TEST(JexItem, IdsAndTimes) {
  EXPECT_EQ(jex::compactId("0f8fad5b-d9cb-469f-a165-70867728950e"),
            "0f8fad5bd9cb469fa16570867728950e");
  EXPECT_EQ(jex::expandId("0f8fad5bd9cb469fa16570867728950e"),
            "0f8fad5b-d9cb-469f-a165-70867728950e");
  // expandId only rewrites exactly 32 lowercase hex digits. Uppercase, 31 digits, an already
  // dashed id, other ids and the empty string all come back unchanged.
  for (const char* kept : {"0F8FAD5BD9CB469FA16570867728950E", "0f8fad5bd9cb469fa16570867728950",
                           "0f8fad5b-d9cb-469f-a165-70867728950e", "folder-1", ""}) {
    EXPECT_EQ(jex::expandId(kept), kept);
  }

  struct TimeCase {
    const char* value;
    std::optional<std::string> read;
  };
  // Offsets are normalised to UTC with milliseconds, so +02:00 at 10:30 reads as 08:30Z. Zero,
  // empty text, text that is not a time, and the epoch written as an ISO time all read as no time.
  const TimeCase times[] = {
      {"1700000000000", "2023-11-14T22:13:20.000Z"},
      {"2024-01-31T08:30:00.000Z", "2024-01-31T08:30:00.000Z"},
      {"2024-01-31T10:30:00+02:00", "2024-01-31T08:30:00.000Z"},
      {"0", std::nullopt},
      {"", std::nullopt},
      {"rīt", std::nullopt},
      {"1970-01-01T00:00:00.000Z", std::nullopt},
  };
  for (const TimeCase& t : times) EXPECT_EQ(jex::readTime(t.value), t.read) << t.value;

  EXPECT_EQ(jex::millisText("2023-11-14T22:13:20.000Z"), "1700000000000");
  // millisText is the inverse of readTime, and no time is written as "0".
  EXPECT_EQ(jex::millisText(std::nullopt), "0");
}

}  // namespace
}  // namespace qm
