#include "html/html_dom.h"

#include <gtest/gtest.h>

#include "html/html_parser.h"

namespace qm::html {
namespace {

TEST(HtmlSerialise, WritesTheContentForms) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      // attribute values always double-quoted, with & " and no-break space escaped
      {"<p title='a \"b\" &amp; c&nbsp;<>'>x</p>",
       "<p title=\"a &quot;b&quot; &amp; c&nbsp;<>\">x</p>"},
      // text: & < > and the no-break space; quotes stay
      {"<p>a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'a'</p>",
       "<p>a &amp; b &lt; c &gt; d&nbsp;e \"q\" 'a'</p>"},
      // void elements: no end tag, no slash
      {"a<br/>b<hr><img src=x><input type=checkbox "
       "checked><table><colgroup><col></colgroup></table>",
       "a<br>b<hr><img src=\"x\"><input type=\"checkbox\" checked=\"\"><table><colgroup><col>"
       "</colgroup></table>"},
      // attribute order is the source order; names lower case; duplicates keep the first
      {"<DIV Data-B=\"2\" data-a=\"1\" data-b=\"3\">x</DIV>",
       "<div data-b=\"2\" data-a=\"1\">x</div>"},
      // unknown elements keep their own name
      {"<en-todo checked=\"true\"></en-todo><My-Tag>t</My-Tag>",
       "<en-todo checked=\"true\"></en-todo><my-tag>t</my-tag>"},
      // a leading newline in pre survives the parser's dropping of one
      {"<pre>\n\nx</pre>", "<pre>\n\nx</pre>"},
      // comments are kept by the tree (the sanitiser removes them)
      {"a<!-- c -->b", "a<!-- c -->b"},
      // character references are decoded into text and written back in the canonical form
      {"<p>&#x41;&copy;&#160;</p>", "<p>A©&nbsp;</p>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(innerHtml(*parseFragment(c.input)), c.expected) << c.input;
  }
}

TEST(HtmlParser, FragmentAndDocument) {
  auto fragment = parseFragment("<td>x</td><p>a<p>b");
  EXPECT_EQ(fragment->type(), NodeType::Fragment);
  // A stray cell outside a table is not a cell; p closes the previous p.
  EXPECT_EQ(innerHtml(*fragment), "x<p>a</p><p>b</p>");

  auto doc = parseDocument("<title>T</title><div>line</div>");
  Node* body = documentBody(*doc);
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(innerHtml(*body), "<div>line</div>");
  ASSERT_NE(doc->findFirst("head"), nullptr);
  EXPECT_EQ(doc->findFirst("head")->textContent(), "T");
}

TEST(HtmlParser, ElementsOfOtherNamespacesAreMarked) {
  auto f = parseFragment(
      "<svg viewBox=\"0 0 1 1\"><foreignObject><p>x</p></foreignObject></svg>"
      "<math><mi>y</mi></math>");
  Node* svg = f->firstChild();
  ASSERT_TRUE(svg && svg->isElement());
  EXPECT_EQ(svg->ns(), Namespace::Svg);
  EXPECT_EQ(svg->name(), "svg");
  EXPECT_FALSE(svg->isElement("svg"));  // isElement(name) is for HTML elements only
  EXPECT_EQ(svg->attrValue("viewBox"), "0 0 1 1");
  EXPECT_EQ(svg->firstChild()->name(), "foreignObject");
  EXPECT_EQ(f->findFirst("p")->ns(), Namespace::Html);  // back to HTML inside foreignObject
  EXPECT_EQ(svg->nextSibling()->ns(), Namespace::MathMl);
}

TEST(HtmlDom, FindsAndEditsTheTree) {
  auto f = parseFragment(
      "<div id=\"root\"><p class=\"a\">one</p><en-media hash=\"h1\"></en-media><p>two</p>"
      "<ul><li>x</li></ul></div>");
  Node* root = f->findByAttr("id", "root");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->findAll("p").size(), 2u);
  Node* media = f->findByAttr("hash");
  ASSERT_NE(media, nullptr);
  EXPECT_EQ(media->name(), "en-media");
  EXPECT_EQ(media->previousElementSibling()->textContent(), "one");
  EXPECT_EQ(media->nextElementSibling()->textContent(), "two");

  // Replace the media element by a picture embed.
  media->replaceWith(Node::element("img", {{"data-attachment-id", "A"}, {"alt", "x.png"}}));
  // Wrap the first paragraph, insert around the list, move the list's items out.
  Node* first = root->findFirst("p");
  first->wrapWith(Node::element("blockquote"));
  Node* list = root->findFirst("ul");
  list->before(Node::text("before"));
  list->after(Node::element("hr"));
  list->firstChild()->moveChildrenTo(*root);
  list->remove();
  EXPECT_EQ(innerHtml(*root),
            "<blockquote><p class=\"a\">one</p></blockquote><img data-attachment-id=\"A\" "
            "alt=\"x.png\"><p>two</p>before<hr>x");

  // Attributes: in-place set keeps the order, removal by predicate.
  Node* p = root->findFirst("p");
  p->setAttr("data-b", "1");
  p->setAttr("class", "b");
  p->setAttr("style", "color: red");
  p->removeAttrsIf([](const Attribute& a) { return a.name.starts_with("data-"); });
  EXPECT_EQ(outerHtml(*p), "<p class=\"b\" style=\"color: red\">one</p>");

  // Unwrap returns the first moved child.
  Node* quote = root->findFirst("blockquote");
  Node* moved = quote->unwrap();
  EXPECT_EQ(moved, p);
  EXPECT_EQ(p->parent(), root);
  EXPECT_EQ(root->closest("div"), root);
  EXPECT_EQ(p->firstChild()->closest("div"), root);
  EXPECT_TRUE(root->contains(p->firstChild()));
  EXPECT_FALSE(p->contains(root));
}

TEST(HtmlDom, RefusesToMakeCycles) {
  auto f = parseFragment("<div><p><b>x</b></p></div>");
  Node* div = f->findFirst("div");
  Node* b = f->findFirst("b");
  auto detached = div->remove();
  EXPECT_THROW(b->appendChild(std::move(detached)), std::logic_error);
  auto f2 = parseFragment("<div><p>x</p></div>");
  Node* d2 = f2->findFirst("div");
  EXPECT_THROW(d2->moveChildrenTo(*d2->findFirst("p")), std::logic_error);
}

TEST(HtmlDom, CloneIsDeepAndIndependent) {
  auto f = parseFragment("<ul><li a=\"1\">x<b>y</b></li><li>z</li></ul><p>q</p>");
  auto copy = f->clone();
  EXPECT_EQ(innerHtml(*copy), innerHtml(*f));
  copy->findFirst("b")->setTextContent("changed");
  EXPECT_EQ(innerHtml(*f), "<ul><li a=\"1\">x<b>y</b></li><li>z</li></ul><p>q</p>");
  EXPECT_EQ(copy->findFirst("li")->textContent(), "xchanged");
  EXPECT_EQ(f->findFirst("ul")->clone(false)->hasChildren(), false);
}

// A chain 200,000 deep built by hand: serialising, copying, searching and destroying it must
// not recurse.
TEST(HtmlDom, VeryDeepHandBuiltTreesAreSafe) {
  auto root = Node::fragment();
  Node* at = root.get();
  constexpr int kDepth = 200'000;
  for (int i = 0; i < kDepth; ++i) at = at->appendChild(Node::element("div"));
  at->appendChild(Node::text("leaf"));
  const std::string html = innerHtml(*root);
  EXPECT_EQ(html.size(), kDepth * 11u + 4);
  auto copy = root->clone();
  EXPECT_EQ(copy->textContent(), "leaf");
  EXPECT_NE(root->findFirstIf([](const Node& n) { return n.isText(); }), nullptr);
}

TEST(HtmlParser, TreesAreDepthBounded) {
  // Deeper than the nesting guard allows: the parser's tree stays shallow and no text is lost.
  std::string input;
  for (int i = 0; i < 5000; ++i) input += "<div><span>";
  input += "deep";
  auto f = parseFragment(input);
  int maxDepth = 0;
  for (Node* n = f->firstChild(); n; n = n->next(f.get())) {
    int d = 0;
    for (Node* p = n; p != f.get(); p = p->parent()) ++d;
    maxDepth = std::max(maxDepth, d);
  }
  EXPECT_LE(maxDepth, kMaxTreeDepth + 1);
  EXPECT_GT(maxDepth, 100);
  EXPECT_EQ(f->textContent(), "deep");
}

}  // namespace
}  // namespace qm::html
