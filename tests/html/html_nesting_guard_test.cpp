#include "html/html_nesting_guard.h"

#include <gtest/gtest.h>

#include "html/html_parser.h"

namespace qm::html {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

int treeDepth(const Node& root) {
  int best = 0;
  for (const Node* n = root.firstChild(); n; n = n->next(&root)) {
    int d = 0;
    for (const Node* p = n; p != &root; p = p->parent()) ++d;
    best = std::max(best, d);
  }
  return best;
}

// Documents that editors, mail programs and careless hands write are never changed, however
// long: implied ends of paragraphs, items and cells keep the model's depth honest.
TEST(NestingGuard, LeavesOrdinaryDocumentsAlone) {
  const std::string cases[] = {
      repeat("<p>para <b>bold</b> <a href=\"x\">link</a></p>", 5000),
      repeat("<p>unclosed paragraph ", 5000),
      "<ul>" + repeat("<li>unclosed item <i>x</i>", 5000) + "</ul>",
      "<dl>" + repeat("<dt>t<dd>d", 3000) + "</dl>",
      "<table>" + repeat("<tr><td><b>bold never closed<td>cell", 3000) + "</table>",
      "<select>" + repeat("<option>o", 3000) + "</select>",
      repeat("<div>", 400) + "deep but allowed" + repeat("</div>", 400),
      repeat("<h2>a<h3>b", 2000),
      "<script>" + repeat("<div>", 5000) + "</script><textarea>" + repeat("<b>", 100) +
          "</textarea>",
      repeat("<svg><path d=\"M0\"/><circle/></svg>", 2000),
      "<!--" + repeat("<div>", 5000) + "--><p title=\"" + repeat("<div>", 5000) + "\">x</p>",
  };
  for (const auto& html : cases) {
    EXPECT_FALSE(limitNesting(html).has_value()) << html.substr(0, 80);
  }
}

TEST(NestingGuard, FlattensDeepNestingKeepingTheText) {
  const std::string html = repeat("<div><span>", 20000) + "deep" + repeat("</span></div>", 20000);
  const auto limited = limitNesting(html, {.maxDepth = 100});
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(*limited, repeat("<div><span>", 50) + "deep" + repeat("</span></div>", 50));
}

TEST(NestingGuard, BoundsReopenedFormatting) {
  // Every paragraph would re-open all earlier bold elements: a tree quadratic in the input.
  std::string html;
  for (int i = 0; i < 20000; ++i) html += "<p><b id=\"" + std::to_string(i) + "\">x</p>";
  auto fragment = parseFragment(html);
  std::size_t elements = 0;
  for (const Node* n = fragment->firstChild(); n; n = n->next(fragment.get())) {
    elements += n->isElement();
  }
  EXPECT_LT(elements, 20000u * 12);
  EXPECT_EQ(fragment->findAll("p").size(), 20000u);
}

TEST(NestingGuard, DroppingATagNeverCreatesOne) {
  // "<" followed by a dropped tag must not join the text after it into a new tag.
  const std::string html = repeat("<div>", 3) + "<<div>script>alert(1)";
  const auto limited = limitNesting(html, {.maxDepth = 3});
  ASSERT_TRUE(limited.has_value());
  EXPECT_EQ(*limited, "<div><div><div>< script>alert(1)");
  EXPECT_EQ(parseFragment(*limited)->findFirst("script"), nullptr);
}

// A removed start tag means nothing to the parser, so it must not end anything in the model
// either: the text that comes out is within the limits when read again.
TEST(NestingGuard, RemovedTagsImplyNoEnds) {
  struct Case {
    std::string html;
    NestingLimits limits;
    const char* expected;
  };
  const Case cases[] = {
      {"<b><svg><g><b><svg><g>x", {.maxDepth = 3, .maxFormatting = 1}, "<b><svg><g>x"},
      {"<i><svg><g><b>x</b><svg><g>y", {.maxDepth = 4, .maxFormatting = 1}, "<i><svg><g>x<svg>y"},
      // Without the removed <svg>, the parser reads <a/> as an HTML start tag.
      {"<div><svg><a/><a/>x", {.maxDepth = 1}, "<div>x"},
  };
  for (const auto& c : cases) {
    const auto limited = limitNesting(c.html, c.limits);
    ASSERT_TRUE(limited.has_value()) << c.html;
    EXPECT_EQ(*limited, c.expected) << c.html;
    EXPECT_FALSE(limitNesting(*limited, c.limits).has_value()) << *limited;
  }
}

TEST(NestingGuard, ParserTreesStayShallowOnHostileInput) {
  const std::string inputs[] = {
      repeat("<div>", 100000),
      repeat("<b><i><u>", 30000),
      repeat("<table><tr><td>", 30000),
      repeat("<ul><li>", 50000),
      repeat("<svg><g>", 30000),
      repeat("<en-media/>", 30000),
      repeat("<a href=x><div>", 30000),
      // Bold breaks out of SVG; once the bold tags are over the formatting limit and removed,
      // the SVG elements after them nest inside the earlier ones.
      repeat("<b>", 9) + repeat("<svg><g><b>", 30000),
  };
  for (const auto& html : inputs) {
    auto fragment = parseFragment(html);
    EXPECT_LE(treeDepth(*fragment), 600) << html.substr(0, 40);
  }
}

}  // namespace
}  // namespace qm::html
