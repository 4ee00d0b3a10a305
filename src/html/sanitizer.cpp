#include "html/sanitizer.h"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "core/strings.h"
#include "html/html_dom.h"
#include "html/html_parser.h"
#include "html/link_rules.h"

namespace qm {
namespace {

using html::Node;
using Names = std::unordered_set<std::string_view>;

// Ordinary document elements that foreign content may keep. Anything else is replaced by its
// content (or removed with it, below); the editor later absorbs what it has no rule for.
const Names kElements = {
    // text blocks and sections
    "p", "div", "span", "br", "hr", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre",
    "address", "center", "article", "aside", "section", "header", "footer", "main", "nav", "hgroup",
    "figure", "figcaption", "details", "summary",
    // lists
    "ul", "ol", "li", "dl", "dt", "dd",
    // tables
    "table", "caption", "colgroup", "col", "thead", "tbody", "tfoot", "tr", "th", "td",
    // inline formatting
    "a", "abbr", "b", "bdi", "bdo", "big", "cite", "code", "data", "del", "dfn", "em", "font", "i",
    "ins", "kbd", "mark", "q", "rp", "rt", "ruby", "s", "samp", "small", "strike", "strong", "sub",
    "sup", "time", "tt", "u", "var", "wbr",
    // pictures and media
    "img", "picture", "audio", "video", "source", "track",
    // checklists: the box and its label
    "label", "input"};

// Removed together with everything inside them. Elements of other namespaces (SVG, MathML)
// go the same way.
const Names kDropWithContent = {"script", "style", "iframe", "svg", "math", "noscript", "title"};

// Attributes kept whatever their value.
const Names kAnyValue = {"alt",   "class",   "for",         "id",    "label",
                         "name",  "pattern", "placeholder", "role",  "summary",
                         "title", "value",   "style",       "xmlns", "type"};

// The rest of the attribute allow-list: kept only with an empty value or one that begins with
// a whitelisted address (so "2" in colspan goes, but checked="" stays). Nothing that runs code
// or loads a resource outside src/href is here (no on*, srcset, poster, background, action).
const Names kAddressValue = {
    "abbr",      "accept",     "align",    "bgcolor",  "border",    "cellpadding", "cellspacing",
    "checked",   "cite",       "clear",    "color",    "cols",      "colspan",     "controls",
    "coords",    "datetime",   "default",  "dir",      "disabled",  "download",    "face",
    "headers",   "height",     "hidden",   "high",     "href",      "hreflang",    "kind",
    "lang",      "loop",       "low",      "max",      "maxlength", "media",       "min",
    "minlength", "multiple",   "muted",    "noshade",  "nowrap",    "open",        "optimum",
    "preload",   "pubdate",    "readonly", "rel",      "required",  "rev",         "reversed",
    "rows",      "rowspan",    "scope",    "selected", "shape",     "size",        "sizes",
    "span",      "spellcheck", "src",      "srclang",  "start",     "step",        "tabindex",
    "target",    "translate",  "valign",   "width"};

// Where src/href may hold any data: address.
const Names kMediaElements = {"img", "audio", "video", "source", "track"};

constexpr std::array<std::string_view, 10> kAddressPrefixes = {"http:",
                                                               "https:",
                                                               "mailto:",
                                                               "tel:",
                                                               "#/",
                                                               "data:image/png;",
                                                               "data:image/jpeg;",
                                                               "data:image/jpg;",
                                                               "data:image/gif;",
                                                               "data:image/webp;"};

// The value with every white space and control character removed, as addresses are compared.
std::string withoutWhitespace(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    const std::size_t start = i;
    const char32_t c = decodeUtf8(value, i);
    if (c <= 0x20 || isJsWhitespace(c) || c == 0x180E || (c >= 0x2000 && c <= 0x2029)) continue;
    out.append(value.substr(start, i - start));
  }
  return out;
}

bool hasWhitelistedPrefix(std::string_view stripped) {
  for (auto prefix : kAddressPrefixes) {
    if (startsWithNoCase(stripped, prefix)) return true;
  }
  return false;
}

// Alignment and colours, and the formatting the note editor reads from inline styles (weight,
// slant, decoration, list numbering), so that a body reads the same before and after.
constexpr std::array<std::string_view, 8> kKeptProperties = {
    "text-align", "color",           "background-color",     "font-weight",
    "font-style", "text-decoration", "text-decoration-line", "list-style-type"};

// Keeps the declarations of those properties whose value holds nothing that could load or run
// anything; empty when none is left.
std::string filterStyle(std::string_view style) {
  static constexpr std::array<std::string_view, 5> kForbidden = {"url(", "expression", "javascript",
                                                                 "<", ">"};
  std::string out;
  std::size_t start = 0;
  while (start <= style.size()) {
    std::size_t end = style.find(';', start);
    if (end == std::string_view::npos) end = style.size();
    const std::string_view declaration = trimWhitespace(style.substr(start, end - start));
    start = end + 1;
    const std::size_t colon = declaration.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view property = trimWhitespace(declaration.substr(0, colon));
    if (!std::any_of(kKeptProperties.begin(), kKeptProperties.end(),
                     [&](std::string_view p) { return equalsNoCase(property, p); })) {
      continue;
    }
    const std::string value = lowerCase(trimWhitespace(declaration.substr(colon + 1)));
    bool safe = true;
    for (auto bad : kForbidden) safe = safe && value.find(bad) == std::string::npos;
    if (!safe) continue;
    if (!out.empty()) out += "; ";
    out += declaration;
  }
  return out;
}

// data-*/aria-* names made of name characters only; anything odder is not a real attribute.
bool isPrefixedName(std::string_view name) {
  std::string_view rest;
  if (name.starts_with("data-")) {
    rest = name.substr(5);
  } else if (name.starts_with("aria-")) {
    rest = name.substr(5);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  for (char c : rest) {
    const auto u = static_cast<unsigned char>(c);
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '.' || c == ':' || u >= 0x80;
    if (!ok) return false;
  }
  return true;
}

bool isDigits(std::string_view v, std::size_t maxDigits) {
  if (v.empty() || v.size() > maxDigits) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Values the note editor reads: cell spans (positive), a list's start (any whole number),
// column widths ("120,80"), picture sizes and a cell's alignment.
bool isEditorValue(const Node& element, const html::Attribute& a) {
  const std::string& e = element.name();
  const std::string_view v = a.value;
  if (a.name == "align" && (e == "td" || e == "th")) {
    return equalsNoCase(v, "left") || equalsNoCase(v, "center") || equalsNoCase(v, "right");
  }
  if ((a.name == "colspan" || a.name == "rowspan") && (e == "td" || e == "th")) {
    return isDigits(v, 6) && v.find_first_not_of('0') != std::string_view::npos;
  }
  if (a.name == "start" && e == "ol") return isDigits(v.starts_with('-') ? v.substr(1) : v, 9);
  if (a.name == "colwidth" && (e == "td" || e == "th")) {
    std::size_t start = 0;
    while (start <= v.size()) {
      std::size_t end = v.find(',', start);
      if (end == std::string_view::npos) end = v.size();
      if (!isDigits(v.substr(start, end - start), 6)) return false;
      start = end + 1;
    }
    return true;
  }
  if ((a.name == "width" || a.name == "height") && (e == "img" || e == "col")) {
    return isDigits(v, 6);
  }
  return false;
}

bool keepAttribute(const Node& element, html::Attribute& a) {
  if (isPrefixedName(a.name)) return true;
  if (isEditorValue(element, a)) return true;
  if (a.name == "href" && element.name() == "a") return isAllowedLinkAddress(a.value);
  if (a.name == "style") {
    a.value = filterStyle(a.value);
    return !a.value.empty();
  }
  if (kAnyValue.contains(a.name)) return true;
  if (!kAddressValue.contains(a.name)) return false;
  const std::string stripped = withoutWhitespace(a.value);
  if (stripped.empty() || hasWhitelistedPrefix(stripped)) return true;
  return (a.name == "src" || a.name == "href") && kMediaElements.contains(element.name()) &&
         startsWithNoCase(stripped, "data:");
}

// The web address an element would load (its src), unless the element is bound to an
// attachment; empty when there is none.
std::string remoteSource(const Node& e) {
  if (e.hasAttr("data-attachment-id")) return {};
  const std::string* src = e.attr("src");
  if (!src) return {};
  std::string stripped = withoutWhitespace(*src);
  if (startsWithNoCase(stripped, "http:") || startsWithNoCase(stripped, "https:")) return stripped;
  return {};
}

// With remote media off, a player that would load from the web gives way to links to what it
// would have played, so the reader decides whether to fetch it. Its remote sources and text
// tracks go; a player left with nothing to play goes too. Returns where the walk goes on.
Node* replaceRemoteMedia(Node& media, const Node& root) {
  std::vector<std::string> addresses;
  if (std::string src = remoteSource(media); !src.empty()) {
    addresses.push_back(std::move(src));
    media.removeAttr("src");
  }
  for (Node* child : media.findAllIf(
           [](const Node& n) { return n.isElement("source") || n.isElement("track"); })) {
    std::string src = remoteSource(*child);
    if (src.empty()) continue;
    if (child->isElement("source")) addresses.push_back(std::move(src));
    child->remove();
  }
  if (addresses.empty()) return media.next(&root);
  // A link inside a link would not survive the next reading: there the address stays as text.
  const bool inLink = media.parent() && media.parent()->closest("a");
  Node* first = nullptr;
  Node* at = &media;
  for (std::string& address : addresses) {
    std::unique_ptr<Node> replacement;
    if (inLink) {
      replacement = Node::text(address);
    } else {
      replacement = Node::element("a", {{"href", address}});
      replacement->appendChild(Node::text(std::move(address)));
    }
    at = at->after(std::move(replacement));
    if (!first) first = at;
  }
  if (media.hasAttr("src") || media.findFirst("source")) return media.next(&root);
  media.remove();
  return first;
}

// Cleans one allowed element; false when the element itself has to go.
bool cleanElement(Node& e, const SanitizeOptions& options) {
  auto& attributes = e.attributes();
  std::erase_if(attributes, [&](html::Attribute& a) { return !keepAttribute(e, a); });
  const std::string& name = e.name();
  if (name == "input") {
    if (!equalsNoCase(e.attrValue("type"), "checkbox")) return false;
    e.setAttr("disabled", "");
  } else if (name == "a") {
    const std::string href = withoutWhitespace(e.attrValue("href"));
    if (startsWithNoCase(href, "http:") || startsWithNoCase(href, "https:")) {
      // Always in this order, wherever the input had them: a second pass must not reorder.
      e.removeAttr("rel");
      e.removeAttr("target");
      e.setAttr("rel", "noopener noreferrer nofollow");
      e.setAttr("target", "_blank");
    }
  } else if ((name == "img" || name == "source" || name == "track") && !options.remoteImages &&
             !remoteSource(e).empty()) {
    return false;
  }
  return true;
}

}  // namespace

bool sanitizeTree(Node& root, const SanitizeOptions& options) {
  bool unwrapped = false;
  Node* n = root.firstChild();
  while (n) {
    if (n->isText()) {
      n = n->next(&root);
      continue;
    }
    Node* after = n->nextSkippingChildren(&root);
    if (!n->isElement()) {  // comments
      n->remove();
      n = after;
      continue;
    }
    const bool html = n->ns() == html::Namespace::Html;
    if (!html || kDropWithContent.contains(n->name())) {
      n->remove();
      n = after;
    } else if (!kElements.contains(n->name())) {
      Node* first = n->unwrap();
      unwrapped = true;
      n = first ? first : after;
    } else if (!cleanElement(*n, options)) {
      n->remove();
      n = after;
    } else if (!options.remoteImages && (n->name() == "video" || n->name() == "audio")) {
      n = replaceRemoteMedia(*n, root);
    } else {
      n = n->next(&root);
    }
  }
  return unwrapped;
}

std::string sanitizeHtml(std::string_view input, const SanitizeOptions& options) {
  // What is written must read back as the same tree, or the next import or export would see
  // something else. An unwrapped element ("<p><button><p>" without the button is a paragraph in
  // a paragraph) and some mis-nestings the parser itself builds (a link in a link, through a
  // table) are read differently the next time, so the text is read again until it settles: what
  // is kept is the text as it will be read.
  constexpr int kMaxRounds = 8;
  std::string out;
  std::string_view text = input;
  for (int round = 0; round < kMaxRounds; ++round) {
    auto fragment = html::parseFragment(text);
    sanitizeTree(*fragment, options);
    std::string next = html::innerHtml(*fragment);
    if (round > 0 && next == out) break;
    out = std::move(next);
    text = out;
  }
  return out;
}

}  // namespace qm
