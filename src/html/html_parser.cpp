#include "html/html_parser.h"

#include <gumbo.h>

#include <optional>
#include <string>
#include <vector>

#include "html/html_nesting_guard.h"

namespace qm::html {
namespace {

void lowerAscii(std::string& s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
}

std::string elementName(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) {
    if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
      GumboStringPiece piece = e.original_tag;
      gumbo_tag_from_original_text(&piece);
      if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return svg;
    }
    return gumbo_normalized_tagname(e.tag);
  }
  // Unknown tags keep their source text only; the piece is not NUL-terminated.
  GumboStringPiece piece = e.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name = piece.data ? std::string(piece.data, piece.length) : std::string();
  lowerAscii(name);
  return name.empty() ? std::string("unknown") : name;
}

Namespace nodeNamespace(GumboNamespaceEnum ns) {
  switch (ns) {
    case GUMBO_NAMESPACE_SVG:
      return Namespace::Svg;
    case GUMBO_NAMESPACE_MATHML:
      return Namespace::MathMl;
    default:
      return Namespace::Html;
  }
}

std::string attributeName(const GumboAttribute& a) {
  switch (a.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return std::string("xlink:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XML:
      return std::string("xml:") + a.name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return std::string(a.name) == "xmlns" ? std::string(a.name) : "xmlns:" + std::string(a.name);
    default:
      return a.name;
  }
}

// Code points that the parser replaces with U+FFFD when they come as characters (controls other
// than white space, C1 controls, non-characters) but keeps when they come as character
// references. The tree replaces them in both cases: otherwise writing the tree out and reading it
// back would give another tree, and these characters are not allowed in XML exports either.
bool isReplacedCodePoint(char32_t c) {
  return (c >= 0x1 && c <= 0x8) || c == 0xB || (c >= 0xE && c <= 0x1F) ||
         (c >= 0x7F && c <= 0x9F) || (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// The parser's output is well-formed UTF-8. A referenced carriage return becomes a line feed, as
// a raw one does when the parser reads it.
std::string withoutReplacedCodePoints(const char* text) {
  std::string_view in(text);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t i = 0; i < in.size();) {
    const auto b = static_cast<unsigned char>(in[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    if (i + len > in.size()) break;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < len; ++k)
      c = (c << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    if (isReplacedCodePoint(c) || c == 0xD) {
      out.append(in.substr(copied, i - copied));
      out.append(c == 0xD ? "\n" : "\xEF\xBF\xBD");
      copied = i + len;
    }
    i += len;
  }
  if (copied == 0) return std::string(in);
  out.append(in.substr(copied));
  return out;
}

// One gumbo node without its children; nullptr for kinds the tree does not hold.
std::unique_ptr<Node> shallowCopy(const GumboNode& g) {
  switch (g.type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& e = g.v.element;
      std::vector<Attribute> attributes;
      attributes.reserve(e.attributes.length);
      for (unsigned i = 0; i < e.attributes.length; ++i) {
        const auto* a = static_cast<const GumboAttribute*>(e.attributes.data[i]);
        attributes.push_back({attributeName(*a), withoutReplacedCodePoints(a->value)});
      }
      return Node::element(elementName(e), std::move(attributes), nodeNamespace(e.tag_namespace));
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      return Node::text(withoutReplacedCodePoints(g.v.text.text));
    case GUMBO_NODE_COMMENT:
      return Node::comment(withoutReplacedCodePoints(g.v.text.text));
    case GUMBO_NODE_DOCUMENT:
      return nullptr;
  }
  return nullptr;
}

const GumboVector* childrenOf(const GumboNode& g) {
  switch (g.type) {
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
      return &g.v.element.children;
    case GUMBO_NODE_DOCUMENT:
      return &g.v.document.children;
    default:
      return nullptr;
  }
}

// Copies the children of `from` into `into`, without recursion. Nodes below kMaxTreeDepth go
// to their ancestor at that depth, after the nodes that came before them.
void copyChildren(const GumboNode& from, Node& into) {
  struct Item {
    const GumboNode* node;
    Node* parent;
    int depth;
  };
  std::vector<Item> pending;
  auto pushChildren = [&](const GumboNode& g, Node* parent, int depth) {
    const GumboVector* kids = childrenOf(g);
    if (!kids) return;
    for (unsigned i = kids->length; i-- > 0;) {
      pending.push_back({static_cast<const GumboNode*>(kids->data[i]), parent, depth});
    }
  };
  pushChildren(from, &into, 1);
  while (!pending.empty()) {
    const Item item = pending.back();
    pending.pop_back();
    auto copy = shallowCopy(*item.node);
    if (!copy) continue;
    Node* made = item.parent->appendChild(std::move(copy));
    if (item.depth < kMaxTreeDepth) {
      pushChildren(*item.node, made, item.depth + 1);
    } else {
      pushChildren(*item.node, item.parent, item.depth);
    }
  }
}

struct Parsed {
  GumboOptions options = kGumboDefaultOptions;
  GumboOutput* output = nullptr;
  std::optional<std::string> guarded;

  Parsed(std::string_view html, GumboTag context) {
    // Errors are never read; recording them copies the open-element stack each time.
    options.max_errors = 0;
    options.fragment_context = context;
    guarded = limitNesting(html);
    const std::string_view text = guarded ? std::string_view(*guarded) : html;
    output = gumbo_parse_with_options(&options, text.data(), text.size());
  }
  ~Parsed() {
    if (output) gumbo_destroy_output(&options, output);
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;
};

}  // namespace

std::unique_ptr<Node> parseFragment(std::string_view html) {
  auto fragment = Node::fragment();
  Parsed parsed(html, GUMBO_TAG_DIV);
  // The parser puts the fragment into a made-up html element.
  if (parsed.output && parsed.output->root) copyChildren(*parsed.output->root, *fragment);
  return fragment;
}

std::unique_ptr<Node> parseDocument(std::string_view html) {
  auto document = Node::document();
  Parsed parsed(html, GUMBO_TAG_LAST);
  if (parsed.output && parsed.output->document) copyChildren(*parsed.output->document, *document);
  return document;
}

Node* documentBody(const Node& document) {
  for (Node* html = document.firstChild(); html; html = html->nextSibling()) {
    if (!html->isElement("html")) continue;
    for (Node* c = html->firstChild(); c; c = c->nextSibling()) {
      if (c->isElement("body")) return c;
    }
  }
  return nullptr;
}

}  // namespace qm::html
