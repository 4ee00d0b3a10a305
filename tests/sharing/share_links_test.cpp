// Public note links without a backend of ours: tokens, the link form, reading get_shared_note's
// answers (malformed ones included) from a server that answers what the test says, the lookup
// that refuses two rows for one note, and the body the public view is given.
#include "sharing/share_links.h"

#include <gtest/gtest.h>

#include <set>

#include "sharing/shared_note_view.h"
#include "sync/fake_server.h"
#include "sync/net_test_support.h"

namespace qm::sharing {
namespace {

using nlohmann::json;
using qm::testing::await;
using qm::testing::FakeAnswer;
using qm::testing::FakeServer;
using qm::testing::httpAnswer;

// 2000 tokens are generated. Each must be 36 lowercase hex characters and accepted by
// isShareToken, and the set size proves no token repeated in the run.
TEST(ShareToken, IsThirtySixLowerCaseHexCharactersAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 2000; ++i) {
    auto token = newShareToken();
    ASSERT_TRUE(token.ok()) << token.message();
    ASSERT_EQ(token->size(), 36u);
    for (char c : *token) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << *token;
    EXPECT_TRUE(isShareToken(*token));
    seen.insert(*token);
  }
  EXPECT_EQ(seen.size(), 2000u);
}

// The cases bound what isShareToken accepts: lowercase hex from 24 to 128 characters. Lengths 23
// and 129 are refused, as are an uppercase letter, a letter past f, a slash, and the empty string.
TEST(ShareToken, OnlyWhatTheBackendAcceptsIsAToken) {
  struct Case {
    std::string token;
    bool ok;
  } cases[] = {
      {std::string(24, 'a'), true},        {std::string(23, 'a'), false},
      {std::string(128, '0'), true},       {std::string(129, '0'), false},
      {std::string(35, 'a') + "A", false}, {std::string(35, 'a') + "g", false},
      {std::string(35, 'a') + "/", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isShareToken(c.token), c.ok) << c.token;
}

TEST(PublicLink, IsTheOriginTheRouteAndTheToken) {
  // A trailing slash on the origin is not doubled. Both forms give /#/s/00ff.
  EXPECT_EQ(publicLink("https://app.quillmark.lv", "00ff"), "https://app.quillmark.lv/#/s/00ff");
  EXPECT_EQ(publicLink("https://app.quillmark.lv/", "00ff"), "https://app.quillmark.lv/#/s/00ff");
}

// There are three outcomes. Note means ok with a value, None means ok without one, and Bad means
// an error with code sync::kBadAnswer. title defaults to "", so None and Bad cases can omit it.
TEST(SharedNoteAnswer, IsReadFromAnArrayOrAnObjectAndRefusedWhenMalformed) {
  struct Case {
    const char* what;
    json answer;
    enum { Note, None, Bad } expect;
    const char* title = "";
  } cases[] = {
      {"an empty array", json::array(), Case::None},
      {"null", nullptr, Case::None},
      {"an array of one",
       json::parse(
           R"([{"title":"A","content":"<p>x</p>","modified_at":"2024-05-01T10:00:00+00:00"}])"),
       Case::Note, "A"},
      {"the first of two",
       json::parse(R"([{"title":"A","content":"","modified_at":null},{"title":"B"}])"), Case::Note,
       "A"},
      {"an object", json::parse(R"({"title":"C","content":null,"modified_at":null})"), Case::Note,
       "C"},
      {"a null title", json::parse(R"([{"title":null,"content":"<p>x</p>","modified_at":null}])"),
       Case::Note, ""},
      {"a row without its columns", json::parse(R"([{"title":"D"}])"), Case::Bad},
      {"a text", "note", Case::Bad},
      {"a number in the array", json::parse("[1]"), Case::Bad},
      {"a numeric title", json::parse(R"([{"title":5,"content":"","modified_at":null}])"),
       Case::Bad},
      {"content as an object",
       json::parse(R"([{"title":"","content":{"html":"x"},"modified_at":null}])"), Case::Bad},
      {"a date as a number", json::parse(R"([{"title":"","content":"","modified_at":1714557600}])"),
       Case::Bad},
  };
  // Per the cases: an empty array or null means no note, an array yields its first row, and an
  // object is read as one row. A null title becomes "", while missing columns or wrong types are
  // Bad.
  for (const auto& c : cases) {
    auto r = sharedNoteFromAnswer(c.answer);
    switch (c.expect) {
      case Case::Note:
        ASSERT_TRUE(r.ok() && r->has_value()) << c.what << ": " << r.message();
        EXPECT_EQ((*r)->title, c.title) << c.what;
        break;
      case Case::None:
        ASSERT_TRUE(r.ok()) << c.what;
        EXPECT_FALSE(r->has_value()) << c.what;
        break;
      case Case::Bad:
        EXPECT_FALSE(r.ok()) << c.what;
        EXPECT_EQ(r.code(), sync::kBadAnswer) << c.what;
        break;
    }
  }
}

class AgainstAServer : public ::testing::Test {
 protected:
  // The fake server records each request head and answers with whatever answer holds when the
  // request arrives. Each test therefore sets answer before its call.
  AgainstAServer()
      : server(io,
               [this](const std::string& head) {
                 heads.push_back(head);
                 return FakeAnswer{answer};
               }),
        scheduler(io) {
    sync::BackendClientOptions options;
    // The client has a 2 s timeout and a 1 << 20 = 1048576-byte answer cap. The oversized case
    // sends 2 << 20 = 2097152 characters to exceed that cap.
    options.http.requestTimeout = Millis{2'000};
    options.http.maxAnswerBytes = 1 << 20;
    client = std::make_unique<sync::BackendClient>(
        scheduler, nullptr,
        sync::BackendSettings{"http://127.0.0.1:" + std::to_string(server.port()), "anon",
                              "https://app.example"},
        options);
  }
  // io comes first because server and scheduler are built on it. answer and heads also precede
  // server, so they exist before its handler can run.
  asio::io_context io;
  std::string answer;
  std::vector<std::string> heads;
  FakeServer server;
  VirtualScheduler scheduler;
  std::unique_ptr<sync::BackendClient> client;
};

TEST_F(AgainstAServer, LoadingTellsAMissingNoteFromAFailedLoad) {
  // 36 lowercase hex characters pass isShareToken, so each case really reaches the server.
  const std::string token(36, 'c');
  struct Case {
    const char* what;
    std::string answer;
    enum { Note, None, Failed } expect;
  } cases[] = {
      {"a note", httpAnswer(200, R"([{"title":"T","content":"<p>a</p>","modified_at":null}])"),
       Case::Note},
      {"nothing", httpAnswer(200, "[]"), Case::None},
      {"not JSON", httpAnswer(200, "<html>"), Case::Failed},
      {"a wrong shape", httpAnswer(200, R"({"rows":[{"title":1}]})"), Case::Failed},
      {"a wrong field", httpAnswer(200, R"([{"title":["x"],"content":"","modified_at":null}])"),
       Case::Failed},
      {"a server error", httpAnswer(500, R"({"message":"boom"})"), Case::Failed},
      {"an answer too large", httpAnswer(200, "[\"" + std::string(2 << 20, 'x') + "\"]"),
       Case::Failed},
  };
  for (const auto& c : cases) {
    answer = c.answer;
    auto r = await(io, loadSharedNote(*client, token));
    // await yields an optional. Having a value means the load finished inside io; the result
    // inside then tells success from failure.
    ASSERT_TRUE(r.has_value()) << c.what;
    switch (c.expect) {
      case Case::Note:
        EXPECT_TRUE(r->ok() && r->value().has_value()) << c.what << ": " << r->message();
        break;
      case Case::None:
        EXPECT_TRUE(r->ok() && !r->value().has_value()) << c.what << ": " << r->message();
        break;
      case Case::Failed:
        EXPECT_FALSE(r->ok()) << c.what;
        break;
    }
  }
  ASSERT_FALSE(heads.empty());
  // The last request was a POST to the get_shared_note remote procedure.
  EXPECT_NE(heads.back().find("POST /rest/v1/rpc/get_shared_note"), std::string::npos);
}

TEST_F(AgainstAServer, WhatIsNoTokenIsMissingWithoutAsking) {
  answer = httpAnswer(200, R"([{"title":"T"}])");
  // The tokens are too short, uppercase, 4096 characters long, or carry a quote and dashes. Each
  // is reported missing, and heads staying empty shows no request was sent.
  for (std::string token : {std::string(23, 'a'), std::string(36, 'A'), std::string(4096, 'a'),
                            std::string(30, 'a') + "')--"}) {
    auto r = await(io, loadSharedNote(*client, token));
    ASSERT_TRUE(r && r->ok());
    EXPECT_FALSE(r->value().has_value());
  }
  EXPECT_TRUE(heads.empty());
}

TEST_F(AgainstAServer, TheLookupRefusesTwoRowsAndRowsWithoutAToken) {
  const std::string note = "0b8f3c52-8a4e-4f0e-9c39-5b2f4c1d7e10";
  struct Case {
    const char* what;
    std::string body;
    // The cases: no row gives an ok result with no link, and one valid row gives the public link.
    // Two rows, a row without a token, an invalid token, or an object each give an error.
    std::optional<std::string> link;  // nullopt: an error; "": none
  } cases[] = {
      {"no row", "[]", ""},
      {"one row", R"([{"token":")" + std::string(36, 'a') + R"("}])",
       "https://app.example/#/s/" + std::string(36, 'a')},
      {"two rows",
       R"([{"token":")" + std::string(36, 'a') + R"("},{"token":")" + std::string(36, 'b') +
           R"("}])",
       std::nullopt},
      {"a row without a token", R"([{"note_id":"x"}])", std::nullopt},
      {"a token that is no token", R"([{"token":"../../x"}])", std::nullopt},
      {"an object", R"({"token":"x"})", std::nullopt},
  };
  for (const auto& c : cases) {
    answer = httpAnswer(200, c.body);
    auto r = await(io, findShareLink(*client, "https://app.example", note));
    ASSERT_TRUE(r.has_value()) << c.what;
    if (!c.link) {
      EXPECT_FALSE(r->ok()) << c.what;
    } else {
      ASSERT_TRUE(r->ok()) << c.what << ": " << r->message();
      // value_or("") folds "no link" into the empty string, so it compares equal to "".
      EXPECT_EQ(r->value().value_or(""), *c.link) << c.what;
    }
  }
  // Two rows make the whole operation fail before anything is inserted.
  answer = httpAnswer(200, cases[2].body);
  heads.clear();
  auto ensured = await(io, ensureShareLink(*client, "https://app.example", note));
  ASSERT_TRUE(ensured.has_value());
  EXPECT_FALSE(ensured->ok());
  ASSERT_EQ(heads.size(), 1u);
  // Exactly one request went out, and rfind with position 0 checks that it begins with GET. So the
  // lookup failed before any insert was sent.
  EXPECT_EQ(heads[0].rfind("GET ", 0), 0u);
}

TEST(PublicNoteHtml, LoadsNothingFromTheWebAndShowsNoAttachmentBytes) {
  const std::string hostile =
      R"h(<p>Sveiki<img src="https://evil.example/pixel.png" onerror="alert(1)"></p>)h"
      R"h(<img src="http://evil.example/a.png">)h"
      R"h(<img src=" HTTPS://evil.example/b.png">)h"
      R"h(<img data-attachment-id="att-1" alt="x">)h"
      R"h(<img data-attachment-id="att-2" src="https://evil.example/bound.png">)h"
      R"h(<video src="https://evil.example/v.mp4" poster="https://evil.example/p.png"></video>)h"
      R"h(<video data-attachment-id="att-3" src="https://evil.example/v2.mp4"></video>)h"
      R"h(<audio controls><source src="https://evil.example/a.mp3"><track src="https://evil.example/t.vtt"></audio>)h"
      R"h(<script>alert(2)</script><p onclick="alert(3)">x</p>)h"
      R"h(<ul data-type="taskList"><li data-checked="true" data-type="taskItem"><label>)h"
      R"h(<input type="checkbox" checked="checked"><span></span></label><div><p>Darīts</p></div></li></ul>)h";
  const std::string out = publicNoteHtml(hostile);
  // None of these fragments may survive: remote addresses, event handlers, scripts, posters,
  // source and track elements, or a remote src on an attachment video.
  for (const char* absent :
       {"evil.example/pixel", "<img src=\"http", "onerror", "onclick", "<script", "alert(2)",
        "poster", "<source", "<track", "bound.png", "src=\"https://evil.example/v2"}) {
    EXPECT_EQ(out.find(absent), std::string::npos) << absent << " in " << out;
  }
  // Each attachment picture becomes the placeholder; nothing of its address or id is left.
  const std::string placeholder = "<span class=\"shared-attachment\">🖼 Attēls</span>";
  std::size_t placeholders = 0;
  // The search resumes at at + 1, so each occurrence is counted once.
  for (std::size_t at = out.find(placeholder); at != std::string::npos;
       at = out.find(placeholder, at + 1)) {
    ++placeholders;
  }
  EXPECT_EQ(placeholders, 2u) << out;
  EXPECT_EQ(out.find("att-1"), std::string::npos) << out;
  EXPECT_NE(out.find("<p>Sveiki</p>"), std::string::npos) << out;
  // The box shows its state but cannot be changed.
  EXPECT_NE(out.find("<input type=\"checkbox\" disabled=\"\" checked=\"checked\">"),
            std::string::npos)
      << out;
  const std::string open = publicNoteHtml(
      R"h(<ul data-type="taskList"><li data-checked="false" data-type="taskItem"><label>)h"
      R"h(<input type="checkbox" checked="checked"><span></span></label><div><p>Vēl</p></div></li></ul>)h");
  EXPECT_NE(open.find("<input type=\"checkbox\" disabled=\"\">"), std::string::npos) << open;
  // A picture inside the note's own bytes stays.
  EXPECT_NE(publicNoteHtml(R"h(<img src="data:image/png;base64,iVBORw0KGgo=">)h").find("<img"),
            std::string::npos);
}

// The bodies are 20000 paragraphs and 50000 nested divs. The last paragraph and the innermost text
// must both survive.
TEST(PublicNoteHtml, HugeAndDeepBodiesAreHandled) {
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "<p>Rinda " + std::to_string(i) + "</p>";
  const std::string out = publicNoteHtml(big);
  EXPECT_NE(out.find("Rinda 19999"), std::string::npos);
  std::string deep;
  for (int i = 0; i < 50000; ++i) deep += "<div>";
  deep += "dziļi";
  EXPECT_NE(publicNoteHtml(deep).find("dziļi"), std::string::npos);
}

TEST(SharedNoteView, TitlesAnUntitledNoteAndDatesTheUpdate) {
  const TimeZone riga = TimeZone::named("Europe/Riga");
  // A title of only spaces gets the default title, and the page title adds the suffix. 10:00 UTC
  // shows as 13:00, since Riga is UTC+3 in May.
  SharedNoteView v = sharedNoteView({"   ", "<p>a</p>", "2024-05-01T10:00:00+00:00"}, riga);
  EXPECT_EQ(v.title, "Bez nosaukuma");
  EXPECT_EQ(v.pageTitle, "Bez nosaukuma — Quillmark");
  EXPECT_EQ(v.updated, "Atjaunināta 1. maijs 2024, 13:00");
  // The title is trimmed. An unparseable time gives an empty updated line, and empty content gives
  // empty html.
  v = sharedNoteView({" Plāns ", "", "not a time"}, riga);
  EXPECT_EQ(v.title, "Plāns");
  EXPECT_EQ(v.pageTitle, "Plāns — Quillmark");
  EXPECT_EQ(v.updated, "");
  EXPECT_EQ(v.html, "");
}

}  // namespace
}  // namespace qm::sharing
