/*
 * Converts an HTML note body into note content by rebuilding it from scratch instead of keeping
 * the source markup. The body is parsed, and a leading line that repeats the title is removed.
 * BodyConverter then marks every node that is, or contains, a block element. blocks() walks a
 * container's children: marked ones go to block renderers, and runs of the rest become paragraphs
 * split at br. Only a fixed set of output tags is produced: headings capped at h3, lists, tables,
 * quotes, pre as code, rules, links with web, mail or phone targets, and five inline marks. Every
 * other element contributes only its content. Base64 data pictures become attachments with new
 * ids, and a malformed one makes the whole conversion fail.
 */
#include "interchange/html_import.h"

#include <unordered_set>

#include "content/note_body.h"
#include "core/ids.h"
#include "core/strings.h"
#include "html/html_dom.h"
#include "html/html_parser.h"
#include "interchange/base64.h"

namespace qm {
namespace {

using html::Node;

// Text for the output: & < > escaped, and the no-break space made an ordinary one so that
// the trimming of lines and headings sees it.
void appendEscaped(std::string& out, std::string_view s, bool attribute) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && attribute) {
      out += "&quot;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      out += ' ';
      ++i;
    } else {
      out += c;
    }
  }
}

std::string escaped(std::string_view s, bool attribute = false) {
  std::string out;
  appendEscaped(out, s, attribute);
  return out;
}

bool isBlockTag(const Node& n) {
  static const std::unordered_set<std::string_view> kBlocks = {
      "div",   "p",     "h1", "h2", "h3", "h4",         "h5",  "h6",     "ul", "ol", "li",
      "table", "tbody", "tr", "td", "th", "blockquote", "pre", "object", "hr", "img"};
  return n.isElement() && n.ns() == html::Namespace::Html && kBlocks.contains(n.name());
}

// Returns 1 to 6 for h1 to h6 in the HTML namespace and 0 otherwise. For "hr", name[1] is 'r', so
// the result is 0.
int headingLevel(const Node& n) {
  const std::string& name = n.name();
  if (n.ns() != html::Namespace::Html || name.size() != 2 || name[0] != 'h') return 0;
  return (name[1] >= '1' && name[1] <= '6') ? name[1] - '0' : 0;
}

// The inline mark an element keeps, if any (anchors are handled apart).
std::string_view markOf(const Node& n) {
  if (n.ns() != html::Namespace::Html) return {};
  const std::string& name = n.name();
  if (name == "b" || name == "strong") return "strong";
  if (name == "i" || name == "em") return "em";
  if (name == "u") return "u";
  if (name == "strike" || name == "s" || name == "del") return "s";
  if (name == "code") return "code";
  return {};
}

// The MIME type is matched without regard to case. Any type not listed gets "bin".
std::string_view pictureExtension(std::string_view mime) {
  std::string lower;
  for (char c : mime) lower += asciiLower(c);
  if (lower == "image/jpeg") return "jpg";
  if (lower == "image/png") return "png";
  if (lower == "image/gif") return "gif";
  if (lower == "image/heic") return "heic";
  if (lower == "image/tiff") return "tiff";
  if (lower == "image/webp") return "webp";
  return "bin";
}

// base64 points into the src string that was parsed, so it must not outlive that attribute value.
struct DataAddress {
  std::string mime;
  std::string_view base64;
};

// data:<type>(;<name>=<value>)*;base64,<data>; anything else is not a picture to import.
std::optional<DataAddress> parseBase64Address(std::string_view src) {
  // For example, "data:image/png;charset=x;base64,AAA" gives the type "image/png", skips the
  // parameter and gives the data "AAA".
  if (!startsWithNoCase(src, "data:")) return std::nullopt;
  std::size_t i = 5;
  auto isMimeChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '+' || c == '/' || c == '-';
  };
  auto isTokenChar = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
  };
  const std::size_t mimeStart = i;
  while (i < src.size() && isMimeChar(src[i])) ++i;
  if (i == mimeStart) return std::nullopt;
  DataAddress out{std::string(src.substr(mimeStart, i - mimeStart)), {}};
  while (true) {
    // ";base64," is checked before each parameter, case-insensitively, so it ends the loop
    // wherever it appears among the parameters.
    if (startsWithNoCase(src.substr(i), ";base64,")) {
      out.base64 = src.substr(i + 8);
      return out;
    }
    // An address without ";base64,", such as "data:image/png,..." or one with a quoted parameter
    // value, is rejected.
    if (i >= src.size() || src[i] != ';') return std::nullopt;
    ++i;
    const std::size_t name = i;
    while (i < src.size() && isTokenChar(src[i])) ++i;
    if (i == name || i >= src.size() || src[i] != '=') return std::nullopt;
    const std::size_t value = ++i;
    while (i < src.size() && isTokenChar(src[i])) ++i;
    if (i == value) return std::nullopt;
  }
}

// One instance serves one body. blockLike_ is computed once in the constructor and consulted by
// every recursive call to blocks(), while attachments and the first error build up across the
// whole walk.
class BodyConverter {
 public:
  explicit BodyConverter(const Node& body) { markBlockLike(body); }

  std::string blocks(const Node& container) {
    std::string out;
    std::vector<const Node*> run;
    // Before each block-like child, the pending inline run is written out, so text keeps its place
    // relative to the blocks.
    for (const Node* c = container.firstChild(); c; c = c->nextSibling()) {
      if (blockLike_.contains(c)) {
        paragraphs(run, out);
        block(*c, out);
      } else {
        run.push_back(c);
      }
    }
    paragraphs(run, out);
    return out;
  }

  std::vector<ImportedAttachment>& attachments() { return attachments_; }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Block-like: a block element, or any element with one among its descendants.
  void markBlockLike(const Node& root) {
    std::vector<const Node*> order;
    // Builds a pre-order list of root's descendants and walks it backwards, so each child is seen
    // before its parent and marking climbs in one pass. For div>span>img: img is marked, then span
    // as its parent, then div.
    for (const Node* n = root.firstChild(); n; n = n->next(&root)) order.push_back(n);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const Node* n = *it;
      if (isBlockTag(*n)) blockLike_.insert(n);
      if (blockLike_.contains(n) && n->parent()) blockLike_.insert(n->parent());
    }
  }

  // Each line of the run (split at <br>), trimmed, as its own paragraph; empty lines vanish.
  void paragraphs(std::vector<const Node*>& run, std::string& out) {
    if (run.empty()) return;
    std::string rendered;
    for (const Node* n : run) inlineTo(*n, rendered);
    run.clear();
    // Lines are cut at the rendered "<br>". Text reading "<br>" was escaped to "&lt;br&gt;", so it
    // cannot be mistaken for one.
    std::size_t start = 0;
    while (start <= rendered.size()) {
      std::size_t end = rendered.find("<br>", start);
      if (end == std::string::npos) end = rendered.size();
      const std::string_view line =
          trimWhitespace(std::string_view(rendered).substr(start, end - start));
      if (!line.empty()) {
        out += "<p>";
        out += line;
        out += "</p>";
      }
      // Skips the four characters of "<br>". After the last line, start is the size plus 4 and the
      // loop ends. For "a<br><br>b", the lines are "a", "" and "b", giving <p>a</p><p>b</p>.
      start = end + 4;
    }
  }

  void inlineTo(const Node& n, std::string& out) {
    if (n.isText()) {
      appendEscaped(out, n.data(), false);
      return;
    }
    // Comments and other nodes that are neither text nor element produce nothing.
    if (!n.isElement()) return;
    // Code is never shown text: a script's or style sheet's source would otherwise end up
    // as a paragraph of the note.
    if (n.isElement("script") || n.isElement("style")) return;
    if (n.isElement("br")) {
      out += "<br>";
      return;
    }
    std::string inner;
    for (const Node* c = n.firstChild(); c; c = c->nextSibling()) inlineTo(*c, inner);
    // An element that renders to nothing is dropped, including empty links and marks.
    if (inner.empty()) return;
    if (n.isElement("a")) {
      const std::string_view href = n.attrValue("href");
      // Any other scheme, or a relative address, keeps only the link's text.
      if (startsWithNoCase(href, "http:") || startsWithNoCase(href, "https:") ||
          startsWithNoCase(href, "mailto:") || startsWithNoCase(href, "tel:")) {
        out += "<a href=\"" + escaped(href, true) + "\">" + inner + "</a>";
      } else {
        out += inner;
      }
      return;
    }
    const std::string_view mark = markOf(n);
    // Elements without a mark, such as span or font, pass their content through unwrapped.
    if (mark.empty()) {
      out += inner;
      return;
    }
    out += '<';
    out += mark;
    out += '>';
    out += inner;
    out += "</";
    out += mark;
    out += '>';
  }

  void block(const Node& e, std::string& out) {
    if (const int level = headingLevel(e)) {
      // h4 to h6 become h3.
      heading(e, std::min(level, 3), out);
    } else if (e.isElement("ul") || e.isElement("ol")) {
      list(e, out);
    } else if (e.isElement("table")) {
      table(e, out);
    } else if (e.isElement("blockquote")) {
      out += "<blockquote>" + blocks(e) + "</blockquote>";
    } else if (e.isElement("pre")) {
      // Only the text of pre is kept, escaped, so any formatting inside it is lost.
      out += "<pre><code>" + escaped(e.textContent()) + "</code></pre>";
    } else if (e.isElement("hr")) {
      out += "<hr>";
    } else if (e.isElement("img")) {
      picture(e, out);
    } else {
      // Other block-like elements, such as div or an inline element holding a block, are
      // transparent: only their blocks are written.
      out += blocks(e);
    }
  }

  void heading(const Node& e, int level, std::string& out) {
    std::string inner;
    for (const Node* c = e.firstChild(); c; c = c->nextSibling()) inlineTo(*c, inner);
    // A heading is one line: its line breaks become spaces.
    std::string flat;
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner.compare(i, 4, "<br>") == 0) {
        flat += ' ';
        // Together with the loop's own increment, this skips all four characters of "<br>".
        i += 3;
      } else {
        flat += inner[i] == '\n' ? ' ' : inner[i];
      }
    }
    const std::string_view text = trimWhitespace(flat);
    if (text.empty()) return;
    const std::string tag = "h" + std::to_string(level);
    out += "<" + tag + ">";
    out += text;
    out += "</" + tag + ">";
  }

  void list(const Node& e, std::string& out) {
    std::string items;
    for (const Node* c = e.firstElementChild(); c; c = c->nextElementSibling()) {
      std::string item = blocks(*c);
      // Each item has to start with a paragraph. An item that is empty, or starts with a nested
      // list, gets an empty paragraph first, as in "<p></p><ul>…".
      if (!item.starts_with("<p>")) item = "<p></p>" + item;
      items += "<li>" + item + "</li>";
    }
    // A list with no element children is left out.
    if (items.empty()) return;
    out += "<" + e.name() + ">" + items + "</" + e.name() + ">";
  }

  // Rows are those of this table only: a table nested in a cell stays inside that cell.
  void table(const Node& e, std::string& out) {
    out += "<table><tbody>";
    // The descendants under e are walked in pre-order, so rows inside thead or tbody are found
    // too. A nested table is skipped together with its subtree.
    for (const Node* n = e.firstChild(); n;) {
      if (n->isElement("table")) {
        n = n->nextSkippingChildren(&e);
        continue;
      }
      if (n->isElement("tr")) {
        out += "<tr>";
        for (const Node* cell = n->firstElementChild(); cell; cell = cell->nextElementSibling()) {
          // Any element child of a row that is not th becomes td.
          const char* tag = cell->isElement("th") ? "th" : "td";
          std::string content = blocks(*cell);
          // An empty cell still gets an empty paragraph.
          if (content.empty()) content = "<p></p>";
          out += std::string("<") + tag + ">" + content + "</" + tag + ">";
        }
        out += "</tr>";
      }
      n = n->next(&e);
    }
    out += "</tbody></table>";
  }

  void picture(const Node& img, std::string& out) {
    const auto address = parseBase64Address(img.attrValue("src"));
    if (!address) return;  // remote and other pictures are not imported
    auto bytes = decodeBase64(address->base64);
    if (!bytes) {
      // Only the first error is kept. The walk goes on, but convertHtmlBody returns the error.
      if (!error_) error_ = "malformed Base64 data in a picture";
      return;
    }
    ImportedAttachment a;
    a.id = newUuid();
    // Names are numbered from 1 in the order the pictures were decoded.
    a.name = "attels-" + std::to_string(attachments_.size() + 1) + "." +
             std::string(pictureExtension(address->mime));
    a.mime = address->mime;
    a.size = static_cast<std::int64_t>(bytes->size());
    a.data = std::move(*bytes);
    out += "<img data-attachment-id=\"" + escaped(a.id, true) + "\" alt=\"" +
           escaped(a.name, true) + "\">";
    attachments_.push_back(std::move(a));
  }

  std::unordered_set<const Node*> blockLike_;
  std::vector<ImportedAttachment> attachments_;
  std::optional<std::string> error_;
};

// The note's title repeated as the body's first line is dropped: the first child with text
// (or with a picture) goes when its text is the title and it holds no picture.
void removeTitleLine(Node& body, std::string_view title) {
  // Only top-level children are checked, and whitespace-only ones are skipped. The first remaining
  // child decides: it is removed only when it holds no picture and its trimmed text equals the
  // trimmed title.
  for (Node* c = body.firstChild(); c; c = c->nextSibling()) {
    const bool hasPicture = c->isElement() && c->findFirst("img") != nullptr;
    const std::string text = c->textContent();
    const std::string_view trimmed = trimWhitespace(text);
    if (trimmed.empty() && !hasPicture) continue;
    if (!hasPicture && trimmed == trimWhitespace(title)) c->remove();
    return;
  }
}

}  // namespace

Result<ConvertedBody> convertHtmlBody(std::string_view htmlText, std::string_view title) {
  auto document = html::parseDocument(htmlText);
  Node* body = html::documentBody(*document);
  // With no body, the result is empty content and no attachments.
  if (!body) return ConvertedBody{};
  removeTitleLine(*body, title);
  BodyConverter converter(*body);
  const std::string rendered = converter.blocks(*body);
  // An error discards every attachment decoded so far.
  if (converter.error()) return Error{*converter.error()};
  return ConvertedBody{content::canonicalBody(rendered), std::move(converter.attachments())};
}

}  // namespace qm
