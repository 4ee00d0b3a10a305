/*
 * Checks the address fragment codec. parseRoute turns a fragment into a Route, which is a View
 * kind, a parameter and an optional note id, and buildRoute writes one back; the two must
 * round-trip. The file also checks the shared-note token reader, which view kinds count as note
 * views, and the JSON form of a route. That JSON reader rejects an unknown kind, a tag view
 * without its parameter and a value that is not an object.
 */
#include "app/route.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qm {
namespace {

// Builds a Route from its parts so each case fits on one line. The empty parameter and absent note
// are the defaults, matching what parseRoute gives for views without them, such as the trash with
// an empty note= value.
Route route(ViewKind kind, std::string param = {}, std::optional<std::string> note = {}) {
  return Route{View{kind, std::move(param)}, std::move(note)};
}

// Each fragment is parsed on its own. Unknown or empty addresses fall back to the All view, and
// percent escapes are decoded in both the path and the query. An invalid or truncated escape is
// kept as written, only the first segment after the kind is kept, and the first of two note=
// values wins.
TEST(ParseRoute, ReadsAddresses) {
  const struct {
    const char* fragment;
    Route expected;
  } cases[] = {
      {"#/notebook/nb-1?note=n-9", route(ViewKind::Notebook, "nb-1", "n-9")},
      {"#/foo", route(ViewKind::All)},
      {"#/", route(ViewKind::All)},
      {"#", route(ViewKind::All)},
      {"", route(ViewKind::All)},
      {"#/all?note=abc", route(ViewKind::All, {}, "abc")},
      {"#/tag/t%201", route(ViewKind::Tag, "t 1")},
      {"#/stack/Darbs%2FM%C4%81jas", route(ViewKind::Stack, "Darbs/Mājas")},
      {"#/stack/a+b", route(ViewKind::Stack, "a+b")},  // "+" is a space only in the query
      {"#/search?q=a+%26+b%23c&note=n1", route(ViewKind::Search, "a & b#c", "n1")},
      {"#/search", route(ViewKind::Search, "")},
      {"#/search?q=x?note=n1", route(ViewKind::Search, "x")},  // a second "?" ends it
      {"#/tag/%E0%A4%A?x", route(ViewKind::Tag, "%E0%A4%A")},  // bad escape: as written
      {"#/tag/%C4", route(ViewKind::Tag, "%C4")},              // half a character
      {"#/notebook/a/b/c", route(ViewKind::Notebook, "a")},    // further parts ignored
      {"#/trash?note=", route(ViewKind::Trash)},
      {"#/tasks", route(ViewKind::Tasks)},
      {"#/settings", route(ViewKind::Settings)},
      {"#/admin", route(ViewKind::Admin)},
      {"#/templates?note=t1&note=t2", route(ViewKind::Templates, {}, "t1")},
  };
  // The fragment is streamed into the failure message so a failing case names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(parseRoute(c.fragment), c.expected) << c.fragment;
  }
}

// A space in a path is written as %20, while in the search query it becomes '+' with '&' and '#'
// escaped. For example, "rock & roll #1" becomes rock+%26+roll+%231.
TEST(BuildRoute, WritesAddressesThatReadBackTheSame) {
  const struct {
    Route route;
    const char* fragment;
  } cases[] = {
      {route(ViewKind::All, {}, "n1"), "#/all?note=n1"},
      {route(ViewKind::Notebook, "nb 1"), "#/notebook/nb%201"},
      {route(ViewKind::Stack, "Darbs/Mājas"), "#/stack/Darbs%2FM%C4%81jas"},
      {route(ViewKind::Search, ""), "#/search?q="},
      {route(ViewKind::Search, "rock & roll #1", "n2"), "#/search?q=rock+%26+roll+%231&note=n2"},
      {route(ViewKind::Trash), "#/trash"},
  };
  // Checking the exact text first pins the encoding; the round trip then proves parseRoute reads
  // that same encoding back.
  for (const auto& c : cases) {
    EXPECT_EQ(buildRoute(c.route), c.fragment);
    EXPECT_EQ(parseRoute(buildRoute(c.route)), c.route) << c.fragment;
  }
  // Queries with the characters that end a query or start a fragment survive a reload.
  for (const char* q : {"a&b", "#tag", "x=1&note=y", "ā + ē?", "100%", "tag:\"rock & roll\""}) {
    // Each query carries a note id too, so an unescaped '&', '=' or '#' in the text would show up
    // as a cut query or a changed note and break equality.
    const Route r = route(ViewKind::Search, q, "id-1");
    EXPECT_EQ(parseRoute(buildRoute(r)), r) << q;
  }
}

// A run of hex after #/s/ is returned whole up to the '?', as the 26-character case shows.
// Twenty-three characters, upper case, or a token outside the #/s/ path all give nothing.
TEST(SharedNoteToken, NeedsTwentyFourLowerCaseHexCharacters) {
  EXPECT_EQ(sharedNoteToken("#/s/0123456789abcdef01234567"), "0123456789abcdef01234567");
  EXPECT_EQ(sharedNoteToken("#/s/0123456789abcdef0123456789?x"), "0123456789abcdef0123456789");
  EXPECT_FALSE(sharedNoteToken("#/s/0123456789abcdef0123456"));   // 23
  EXPECT_FALSE(sharedNoteToken("#/s/0123456789ABCDEF01234567"));  // upper case
  EXPECT_FALSE(sharedNoteToken("#/all?note=0123456789abcdef01234567"));
}

TEST(IsNoteView, ManagementViewsAreNot) {
  for (ViewKind k : {ViewKind::Notebooks, ViewKind::Tags, ViewKind::Tasks, ViewKind::Settings,
                     ViewKind::Admin}) {
    EXPECT_FALSE(isNoteView(View{k, {}}));
  }
  for (ViewKind k : {ViewKind::All, ViewKind::Trash, ViewKind::Templates, ViewKind::Search}) {
    EXPECT_TRUE(isNoteView(View{k, {}}));
  }
}

// A route survives routeToJson followed by routeFromJson. Bad shapes yield an empty result rather
// than a default route.
TEST(RouteJson, RoundTripsAndRejectsBadShapes) {
  const Route r = route(ViewKind::Stack, "S", "n");
  auto back = routeFromJson(routeToJson(r));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
  EXPECT_FALSE(routeFromJson(nlohmann::json{{"view", {{"kind", "nope"}}}}));
  EXPECT_FALSE(routeFromJson(nlohmann::json{{"view", {{"kind", "tag"}}}}));
  EXPECT_FALSE(routeFromJson(nlohmann::json::array()));
}

}  // namespace
}  // namespace qm
