// The message table: placeholders, counted forms, and the table the views receive.
#include "content/messages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace qm::msg {
namespace {

TEST(Fill, ReplacesNamedPlaceholdersOnly) {
  struct Case {
    std::string_view text;
    std::string expected;
  };
  const Case cases[] = {
      {"Dzēst „{name}”?", "Dzēst „Darbs”?"},
      {"{name} un {name}", "Darbs un Darbs"},
      {"{other} paliek", "{other} paliek"},  // no value: left for the reader to see
      {"nav vietas", "nav vietas"},
      {"{name", "{name"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill(c.text, {{"name", "Darbs"}}), c.expected) << c.text;
  }
  // A value is copied as it is, braces included, and never filled itself.
  EXPECT_EQ(fill("„{name}” {when}", {{"name", "{when}"}, {"when", "vakar"}}), "„{when}” vakar");
}

TEST(Counted, LatvianForms) {
  EXPECT_EQ(count(noteCountForms, 1), "1 piezīme");
  EXPECT_EQ(count(noteCountForms, 11), "11 piezīmes");
  EXPECT_EQ(count(noteCountForms, 21), "21 piezīme");
  EXPECT_EQ(count(noteCountForms, 0), "0 piezīmes");
  EXPECT_EQ(count(notesDeletedForeverForms, 2), "2 piezīmes tiks dzēstas neatgriezeniski.");
}

TEST(ViewTexts, EveryEntryUnderItsName) {
  const nlohmann::json& table = viewTexts();
  std::size_t n = 0;
#define QM_CHECK_ENTRY(name, text)                                        \
  EXPECT_EQ(table["texts"].value(#name, ""), std::string(text)) << #name; \
  ++n;
  QM_MESSAGES(QM_CHECK_ENTRY)
#undef QM_CHECK_ENTRY
  EXPECT_EQ(table["texts"].size(), n) << "two entries share a name";
  EXPECT_EQ(table["counted"]["noteCount"]["one"], "piezīme");
  EXPECT_EQ(table["texts"]["loading"], "Ielādē…");
}

TEST(ViewTexts, NoEntryIsBlankOrPaddedForLayout) {
  for (const auto& [name, text] : viewTexts()["texts"].items()) {
    const std::string s = text.get<std::string>();
    ASSERT_FALSE(s.empty()) << name;
    EXPECT_NE(s.front(), ' ') << name;
    EXPECT_NE(s.back(), ' ') << name;
  }
}

TEST(ViewTexts, SafeInsideAScriptElement) {
  // A text that would end the element early is written escaped and reads back the same.
  const nlohmann::json hostile = {{"a", "</script><script>alert(1)</script><!--"}, {"b", "x < y"}};
  const std::string html = scriptSafeJson(hostile);
  EXPECT_EQ(html.find('<'), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(html), hostile);
  EXPECT_EQ(nlohmann::json::parse(viewTextsForHtml()), viewTexts());
}

}  // namespace
}  // namespace qm::msg
