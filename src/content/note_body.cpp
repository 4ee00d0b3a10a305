/*
 * Converts an HTML note body into a canonical HTML string, and reports facts about it: its tasks
 * with their checked state, its attachment ids and its link addresses. Input is parsed into a
 * fragment and passed through sanitizeTree. When sanitizeTree returns true, the fragment is
 * serialised and parsed again before it is read. Reader walks the DOM with a stack of open blocks
 * and builds a Block/Inline model, repairing structure as it goes, and finish then fills in
 * required children and trims text. serialize writes the finished model back as HTML, while
 * collectFacts and setTaskChecked walk the same model, so tasks are counted in the same
 * depth-first document order by both.
 */
#include "content/note_body.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/strings.h"
#include "html/html_dom.h"
#include "html/html_parser.h"
#include "html/link_rules.h"
#include "html/sanitizer.h"

namespace qm::content {
namespace {

using html::Node;

// --- the document model the editor holds -------------------------------------------------

// In the order marks nest, outside in.
enum class MarkType : std::uint8_t {
  // The numeric order is also the index into the kTags table in markTags, so a new type must take
  // the same position there, and it decides where addMark sorts the mark.
  Link,
  TextStyle,
  Bold,
  Code,
  Italic,
  Strike,
  Underline,
  Highlight
};

// Equality covers the type and both strings. addText uses it to merge runs, serializeInline uses
// it to keep tags open across runs, and collectFacts uses it to skip repeated links.
struct Mark {
  MarkType type;
  std::string a;  // link: href; textStyle, highlight: colour
  std::string b;  // link: title
  bool operator==(const Mark&) const = default;
};
using Marks = std::vector<Mark>;  // at most one of each type, sorted by type

// A run of text sharing one set of marks, or a hard break (with empty text) when hardBreak is set.
struct Inline {
  bool hardBreak = false;
  std::string text;
  Marks marks;
};

enum class BlockType : std::uint8_t {
  Doc,
  Paragraph,
  Heading,
  Blockquote,
  BulletList,
  OrderedList,
  ListItem,
  TaskList,
  TaskItem,
  CodeBlock,
  Rule,
  Table,
  Row,
  Cell,
  Header,
  Image,
  File
};

// One node type for every block; only the fields named for its type are used. Children are owned
// through unique_ptr, so a Block's address stays fixed when its parent's vector grows, which the
// Reader's stack of raw pointers relies on. Only paragraphs and headings fill inlines.
struct Block {
  explicit Block(BlockType t) : type(t) {}
  BlockType type;
  std::vector<Inline> inlines;
  std::vector<std::unique_ptr<Block>> children;
  std::string align;     // paragraph, heading, cells
  int level = 1;         // heading
  long start = 1;        // ordered list
  std::string listType;  // ordered list
  bool checked = false;  // task item
  std::string language;  // code block
  std::string code;      // code block text
  // Spans default to 1. colwidth has one entry per spanned column in pixels, with 0 for a column
  // of unknown width, or is empty when no width is known.
  long colspan = 1, rowspan = 1;
  std::vector<long> colwidth;
  // image: src, alt, title, width, height; file: name, size, mime; both: attachmentId
  std::string src, alt, title, width, height, attachmentId, name, size, mime;
};

// Paragraphs and headings are the only blocks that hold inlines; takesBlocks lists the containers
// that hold arbitrary blocks.
bool isTextblock(BlockType t) {
  return t == BlockType::Paragraph || t == BlockType::Heading;
}
bool takesBlocks(BlockType t) {
  return t == BlockType::Doc || t == BlockType::Blockquote || t == BlockType::ListItem ||
         t == BlockType::TaskItem || t == BlockType::Cell || t == BlockType::Header;
}
bool isItem(BlockType t) {
  return t == BlockType::ListItem || t == BlockType::TaskItem;
}
bool isCell(BlockType t) {
  return t == BlockType::Cell || t == BlockType::Header;
}

// --- small readers of attribute values, as the browser reads them ------------------------

bool isHtmlSpace(char c) {
  // HTML's ASCII white space; vertical tab is not included, and parseIntLike adds it separately.
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// JavaScript's parseInt(value, 10) for the small numbers markup carries.
std::optional<long> parseIntLike(std::string_view v) {
  // Worked cases: "  -12px" gives -12, "+7" gives 7, and "px" or "" give nullopt.
  std::size_t i = 0;
  while (i < v.size() && (isHtmlSpace(v[i]) || v[i] == '\v')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  long n = 0;
  std::size_t digits = 0;
  // At most 12 digits are read and the rest are ignored, so "1234567890123" reads as 123456789012.
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9' && digits < 12; ++i, ++digits) {
    n = n * 10 + (v[i] - '0');
  }
  if (digits == 0) return std::nullopt;
  return negative ? -n : n;
}

// A whole number written with digits only (as the markup's span attributes carry it).
long spanValue(std::string_view v) {
  // Anything empty, longer than six characters, containing a non-digit, or equal to zero gives 1:
  // "3" gives 3, while "2a", "000" and "-1" all give 1.
  if (v.empty() || v.size() > 6) return 1;
  long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 1;
    n = n * 10 + (c - '0');
  }
  return n > 0 ? n : 1;
}

// The value of one declaration of an inline style (the last one wins), trimmed; "" if absent.
std::string styleValue(const Node& e, std::string_view property) {
  const std::string* style = e.attr("style");
  if (!style) return {};
  std::string found;
  std::size_t start = 0;
  const std::string_view s = *style;
  // The condition `<=` lets the last declaration (text after the final ';') be read. A trailing
  // ';' yields an empty declaration, which the colon check skips. Later matches overwrite earlier
  // ones, so "color: red; COLOR : blue" for color gives "blue"; the property name is compared
  // without case, and the value keeps its case.
  while (start <= s.size()) {
    std::size_t end = s.find(';', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view decl = s.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equalsNoCase(trimWhitespace(decl.substr(0, colon)), property)) continue;
    found = std::string(trimWhitespace(decl.substr(colon + 1)));
  }
  return found;
}

std::string lowerAscii(std::string_view v) {
  std::string out(v);
  for (char& c : out) c = asciiLower(c);
  return out;
}

// Removes every single or double quote anywhere in the value, not only at its ends.
std::string withoutQuotes(std::string v) {
  std::erase_if(v, [](char c) { return c == '"' || c == '\''; });
  return v;
}

// --- marks --------------------------------------------------------------------------------

// Inline code excludes every other mark; a mark of a type already present replaces it.
Marks addMark(const Marks& marks, Mark mark) {
  // Once inline code is present nothing else can be added, and adding code drops all other marks.
  for (const Mark& m : marks) {
    if (m.type == MarkType::Code) return marks;
  }
  if (mark.type == MarkType::Code) return {std::move(mark)};
  Marks out;
  out.reserve(marks.size() + 1);
  bool placed = false;
  // Inserts the new mark before the first mark of equal or higher type and drops an equal-typed
  // one. For example, [Link, Italic] plus Bold gives [Link, Bold, Italic], and a TextStyle with a
  // new colour replaces the older TextStyle.
  for (const Mark& m : marks) {
    if (!placed && m.type >= mark.type) {
      out.push_back(mark);
      placed = true;
      if (m.type == mark.type) continue;
    }
    out.push_back(m);
  }
  if (!placed) out.push_back(std::move(mark));
  return out;
}

const Mark* findMark(const Marks& marks, MarkType type) {
  for (const Mark& m : marks) {
    if (m.type == type) return &m;
  }
  return nullptr;
}

Marks removeMark(Marks marks, MarkType type) {
  std::erase_if(marks, [&](const Mark& m) { return m.type == type; });
  return marks;
}

// Numeric weights need three or more digits with a leading 5 to 9: "600" and "900" count, while
// "50", "400" and "1000" do not.
bool isBoldWeight(std::string_view v) {
  if (v == "bold" || v == "bolder") return true;
  return v.size() >= 3 && v[0] >= '5' && v[0] <= '9' &&
         std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Formatting that an element's inline style gives its content, in declaration order: a bold
// weight, italic, underline and line-through add marks; a weight of 400 and a normal font
// style take them away.
Marks styleMarks(const Node& e, Marks marks) {
  const std::string* style = e.attr("style");
  if (!style) return marks;
  const std::string_view s = *style;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t end = s.find(';', start);
    if (end == std::string_view::npos) end = s.size();
    const std::string_view decl = s.substr(start, end - start);
    start = end + 1;
    const std::size_t colon = decl.find(':');
    if (colon == std::string_view::npos) continue;
    // Property and value are both lowercased, so "FONT-STYLE: Italic" counts. Declarations apply
    // in order, so "font-weight: bold; font-weight: 400" leaves no bold, even when the bold came
    // from an outer element.
    const std::string property = lowerAscii(trimWhitespace(decl.substr(0, colon)));
    const std::string value = lowerAscii(trimWhitespace(decl.substr(colon + 1)));
    if (property == "font-weight") {
      if (value == "400") {
        marks = removeMark(std::move(marks), MarkType::Bold);
      } else if (isBoldWeight(value)) {
        marks = addMark(marks, {MarkType::Bold, {}, {}});
      }
    } else if (property == "font-style") {
      if (value == "normal") {
        marks = removeMark(std::move(marks), MarkType::Italic);
      } else if (value == "italic") {
        marks = addMark(marks, {MarkType::Italic, {}, {}});
      }
    } else if (property == "text-decoration" || property == "text-decoration-line") {
      // Substring tests, so "underline line-through" adds both marks.
      if (value.find("underline") != std::string::npos) {
        marks = addMark(marks, {MarkType::Underline, {}, {}});
      }
      if (value.find("line-through") != std::string::npos) {
        marks = addMark(marks, {MarkType::Strike, {}, {}});
      }
    }
  }
  return marks;
}

// A CSS value that cannot leave its declaration.
bool isStyleValue(std::string_view v) {
  // Non-blank and free of ';', '{' and '}', so writing it after a property name inside a style
  // attribute keeps it to that one declaration.
  return !trimWhitespace(v).empty() && v.find_first_of(";{}") == std::string_view::npos;
}

// The marks an element adds to its content; nullopt when it is not a mark element.
std::optional<Marks> elementMarks(const Node& e, const Marks& marks) {
  // A b or i element styled back to normal returns nullopt, so readNode reads its content through
  // the later branches without that mark.
  const std::string& n = e.name();
  if (n == "strong") return addMark(marks, {MarkType::Bold, {}, {}});
  if (n == "b") {
    if (lowerAscii(styleValue(e, "font-weight")) == "normal") return std::nullopt;
    return addMark(marks, {MarkType::Bold, {}, {}});
  }
  if (n == "em") return addMark(marks, {MarkType::Italic, {}, {}});
  if (n == "i") {
    if (lowerAscii(styleValue(e, "font-style")) == "normal") return std::nullopt;
    return addMark(marks, {MarkType::Italic, {}, {}});
  }
  if (n == "u") return addMark(marks, {MarkType::Underline, {}, {}});
  if (n == "s" || n == "del" || n == "strike") return addMark(marks, {MarkType::Strike, {}, {}});
  if (n == "code") return addMark(marks, {MarkType::Code, {}, {}});
  if (n == "a") {
    const std::string* href = e.attr("href");
    // When the link is rejected, the element's content is still read, only without a link mark.
    if (!href || href->empty() || !isAllowedLinkAddress(*href)) return std::nullopt;
    return addMark(marks, {MarkType::Link, *href, std::string(e.attrValue("title"))});
  }
  if (n == "mark") {
    // data-color wins over a background-color style. A highlight with no usable colour is still a
    // highlight, with an empty colour.
    std::string color(e.attrValue("data-color"));
    if (color.empty()) color = styleValue(e, "background-color");
    // A colour that would not be written is no colour: the mark must equal what it reads back as.
    if (!isStyleValue(color)) color.clear();
    return addMark(marks, {MarkType::Highlight, std::move(color), {}});
  }
  if (n == "span" && e.hasAttr("style")) {
    // Nested spans merge their styles: an inner span without a colour keeps the outer one.
    std::string color = withoutQuotes(styleValue(e, "color"));
    if (color.empty()) {
      if (const Mark* outer = findMark(marks, MarkType::TextStyle)) color = outer->a;
    }
    if (!isStyleValue(color)) return marks;  // writes nothing, so it is not a mark
    return addMark(marks, {MarkType::TextStyle, std::move(color), {}});
  }
  return std::nullopt;
}

// --- reading HTML into the model ----------------------------------------------------------

// Elements that end the running paragraph and contribute their content as blocks.
bool isBlockTag(std::string_view n) {
  // Only elements that earlier readNode branches did not handle reach this test, so in practice it
  // covers elements like div, section or h4 to h6.
  static constexpr std::array<std::string_view, 27> kTags = {
      "address", "article",  "aside",      "blockquote", "canvas",  "dd",     "div",
      "dl",      "fieldset", "figcaption", "figure",     "footer",  "form",   "h1",
      "h2",      "h3",       "h4",         "h5",         "h6",      "header", "hgroup",
      "hr",      "li",       "noscript",   "output",     "section", "tfoot"};
  return std::find(kTags.begin(), kTags.end(), n) != kTags.end() || n == "ol" || n == "ul" ||
         n == "p" || n == "pre" || n == "table";
}

// Builds the model from a DOM tree. stack_ holds the chain of open blocks with doc_ at the bottom.
// Each element records the stack depth before it opens anything and cuts the stack back to it
// afterwards, so every block it opened, including wrappers, closes with it.
class Reader {
 public:
  // stack_[0] points at doc_ itself, so the stack is only meaningful inside the Reader that built
  // it.
  Reader() : doc_(BlockType::Doc) { stack_.push_back(&doc_); }

  Block& read(const Node& root) {
    readChildren(root, {});
    return doc_;
  }

 private:
  Block* top() const { return stack_.back(); }

  // Adds a child of the given type to parent and makes it the open block.
  Block* append(Block& parent, BlockType type) {
    parent.children.push_back(std::make_unique<Block>(type));
    stack_.push_back(parent.children.back().get());
    return stack_.back();
  }

  // Opens a block of the type where the running content can take it: a running paragraph
  // ends, list items, rows and cells get their wrappers, an item gets its lead paragraph.
  Block* open(BlockType type) {
    // Each pass either returns the new block or changes the stack by popping a block or pushing a
    // wrapper. For example, open(Cell) with Doc on top first appends a Table, then on the next
    // pass a Row, then returns the Cell appended to that Row. open(Paragraph) with a BulletList on
    // top appends a ListItem first.
    for (;;) {
      Block* c = top();
      const BlockType ct = c->type;
      if (isTextblock(ct) || ct == BlockType::CodeBlock) {
        stack_.pop_back();
      } else if (takesBlocks(ct)) {
        if (type == BlockType::ListItem) {
          append(*c, BlockType::BulletList);
        } else if (type == BlockType::TaskItem) {
          append(*c, BlockType::TaskList);
        } else if (type == BlockType::Row || isCell(type)) {
          append(*c, BlockType::Table);
        } else {
          // When a nested block opens inside an item that has no children yet, an empty lead
          // paragraph goes in first, so that items always begin with a paragraph.
          if (isItem(ct) && c->children.empty() && type != BlockType::Paragraph) {
            c->children.push_back(std::make_unique<Block>(BlockType::Paragraph));
          }
          return append(*c, type);
        }
      } else if (ct == BlockType::BulletList || ct == BlockType::OrderedList) {
        if (type == BlockType::ListItem || type == BlockType::TaskItem) {
          // Items of either kind become ListItem inside a bullet or ordered list, and TaskItem
          // inside a task list, whatever their markup said.
          return append(*c, BlockType::ListItem);
        }
        append(*c, BlockType::ListItem);
      } else if (ct == BlockType::TaskList) {
        if (isItem(type)) return append(*c, BlockType::TaskItem);
        append(*c, BlockType::TaskItem);
      } else if (ct == BlockType::Table) {
        if (type == BlockType::Row) return append(*c, type);
        append(*c, BlockType::Row);
      } else if (ct == BlockType::Row) {
        if (isCell(type)) return append(*c, type);
        append(*c, BlockType::Cell);
      } else {
        // Rules, images and files take no content, so they are popped before anything else is
        // opened.
        stack_.pop_back();  // a leaf never stays open
      }
    }
  }

  // Inline content goes into the open paragraph or heading, or else into a new paragraph. Opening
  // that paragraph also pops a code block or leaf on top.
  Block* inlineTarget() {
    Block* t = top();
    if (isTextblock(t->type)) return t;
    return open(BlockType::Paragraph);
  }

  // Only ever shrinks the stack.
  void closeTo(std::size_t depth) {
    if (stack_.size() > depth) stack_.resize(depth);
  }

  // Runs of HTML white space collapse to one space: "  a\n\n b " becomes " a b ".
  void addText(const Node& text, const Marks& marks) {
    std::string value;
    value.reserve(text.data().size());
    for (char c : text.data()) {
      if (isHtmlSpace(c)) {
        if (value.empty() || value.back() != ' ') value += ' ';
      } else {
        value += c;
      }
    }
    // A lone space with no open text block is dropped, so white space between block elements
    // creates no paragraph.
    if (value == " " && !isTextblock(top()->type)) return;  // white space between blocks
    if (value.empty()) return;
    Block* tb = inlineTarget();
    // A leading space is dropped at the start of a block, after a hard break, or after text that
    // already ends in a space. So "a " followed by " b" gives "a b".
    if (value.front() == ' ') {
      const bool atStart =
          tb->inlines.empty() || tb->inlines.back().hardBreak ||
          (!tb->inlines.back().text.empty() && tb->inlines.back().text.back() == ' ');
      if (atStart) value.erase(0, 1);
    }
    if (value.empty()) return;
    // Adjacent text with equal marks joins the previous run, unless that run is a hard break.
    if (!tb->inlines.empty() && !tb->inlines.back().hardBreak &&
        tb->inlines.back().marks == marks) {
      tb->inlines.back().text += value;
    } else {
      tb->inlines.push_back({false, std::move(value), marks});
    }
  }

  void readChildren(const Node& parent, const Marks& marks) {
    for (Node* c = parent.firstChild(); c; c = c->nextSibling()) readNode(*c, marks);
  }

  // Reads an element's content into the block just opened, then closes it.
  void readInto(const Node& e, const Marks& marks, std::size_t depth) {
    readChildren(e, marks);
    closeTo(depth);
  }

  void readNode(const Node& n, const Marks& outer) {
    if (n.isText()) {
      addText(n, outer);
      return;
    }
    if (!n.isElement() || n.ns() != html::Namespace::Html) return;
    // Style marks apply to every element, so a style on a p, li or div marks all the text inside
    // it.
    const Marks marks = styleMarks(n, outer);
    const std::string& name = n.name();
    // Taken before anything is opened, so cutting back to it also closes wrappers that open()
    // added for this element.
    const std::size_t depth = stack_.size();
    if (name == "br") {
      // A hard break carries the current marks and opens a paragraph if none is open.
      inlineTarget()->inlines.push_back({true, {}, marks});
    } else if (name == "p") {
      open(BlockType::Paragraph)->align = textAlign(n);
      readInto(n, marks, depth);
    } else if (name == "h1" || name == "h2" || name == "h3") {
      Block* h = open(BlockType::Heading);
      // The digit after 'h' is the level, for example "h2" gives 2.
      h->level = name[1] - '0';
      h->align = textAlign(n);
      readInto(n, marks, depth);
    } else if (name == "pre") {
      // The code text is the pre element's whole text content, taken in one piece, so markup
      // inside is flattened and its children are not read again. The language comes from the class
      // of the first child element.
      Block* b = open(BlockType::CodeBlock);
      if (Node* first = n.firstElementChild()) b->language = languageOf(*first);
      b->code = n.textContent();
      closeTo(depth);
    } else if (name == "blockquote") {
      open(BlockType::Blockquote);
      readInto(n, marks, depth);
    } else if (name == "ul") {
      open(n.attrValue("data-type") == "taskList" ? BlockType::TaskList : BlockType::BulletList);
      readInto(n, marks, depth);
    } else if (name == "ol") {
      Block* b = open(BlockType::OrderedList);
      // A start attribute that cannot be parsed gives 1; "3" gives 3 and "x" gives 1.
      if (n.hasAttr("start")) b->start = parseIntLike(n.attrValue("start")).value_or(1);
      b->listType = listType(n);
      readInto(n, marks, depth);
    } else if (name == "li") {
      const bool task = n.attrValue("data-type") == "taskItem";
      // open may change the item's type to suit its list, so the checked state is read only when
      // the result is a task item. The content is still taken from the div whenever the markup
      // said taskItem.
      Block* item = open(task ? BlockType::TaskItem : BlockType::ListItem);
      if (item->type == BlockType::TaskItem) {
        const std::string* state = n.attr("data-checked");
        // Checked when data-checked is present and either empty or exactly "true"; any other value
        // means unchecked.
        item->checked = state && (state->empty() || *state == "true");
      }
      // A checklist item's content is in its div, after the box and its label.
      const Node* body = task ? n.findFirst("div") : nullptr;
      readInto(body ? *body : n, marks, depth);
    } else if (name == "hr") {
      open(BlockType::Rule);
      closeTo(depth);
    } else if (name == "img") {
      readImage(n);
      closeTo(depth);
    } else if (name == "div" && n.attrValue("data-type") == "attachment") {
      readFile(n);
      closeTo(depth);
    } else if (name == "table") {
      open(BlockType::Table);
      readInto(n, marks, depth);
    } else if (name == "tr") {
      open(BlockType::Row);
      readInto(n, marks, depth);
    } else if (name == "td" || name == "th") {
      readCell(n, name == "th" ? BlockType::Header : BlockType::Cell);
      readInto(n, marks, depth);
    } else if (name == "input" || name == "col" || name == "colgroup") {
      // no content of their own
    } else if (auto inner = elementMarks(n, marks)) {
      // Mark elements open no block; their children are read with the added marks.
      readChildren(n, *inner);
    } else if (isBlockTag(name)) {
      // A generic block element ends a running paragraph only if that paragraph has content; an
      // empty one stays open and receives this element's text.
      Block* t = top();
      if (isTextblock(t->type) && !t->inlines.empty() && stack_.size() > 1) {
        stack_.pop_back();
      }
      const std::size_t at = stack_.size();
      readChildren(n, marks);
      closeTo(at);
    } else {
      // Unknown elements are transparent: their content is read in place with the current marks.
      readChildren(n, marks);
    }
  }

  // Only the four CSS alignments are kept, lowercased; anything else gives no alignment.
  static std::string textAlign(const Node& e) {
    std::string v = lowerAscii(styleValue(e, "text-align"));
    return v == "left" || v == "center" || v == "right" || v == "justify" ? v : std::string();
  }

  // The type attribute, else a list style of the list or of its first item.
  static std::string listType(const Node& ol) {
    // The type attribute is used as written without any check. Otherwise list-style-type is taken
    // from the list, then from the first li that findFirst returns, so "list-style-type:
    // upper-roman" gives "I".
    if (std::string type(ol.attrValue("type")); !type.empty()) return type;
    const auto fromStyle = [](const Node& e) -> std::string {
      const std::string v = lowerAscii(styleValue(e, "list-style-type"));
      if (v == "upper-roman") return "I";
      if (v == "lower-roman") return "i";
      if (v == "upper-alpha" || v == "upper-latin") return "A";
      if (v == "lower-alpha" || v == "lower-latin") return "a";
      return {};
    };
    if (std::string t = fromStyle(ol); !t.empty()) return t;
    const Node* li = ol.findFirst("li");
    return li ? fromStyle(*li) : std::string();
  }

  // Returns the first class token that starts with "language-": class="hljs language-cpp" gives
  // "cpp".
  static std::string languageOf(const Node& e) {
    std::string_view classes = e.attrValue("class");
    std::size_t i = 0;
    while (i < classes.size()) {
      while (i < classes.size() && isHtmlSpace(classes[i])) ++i;
      std::size_t j = i;
      while (j < classes.size() && !isHtmlSpace(classes[j])) ++j;
      const std::string_view c = classes.substr(i, j - i);
      if (c.starts_with("language-")) return std::string(c.substr(9));
      i = j;
    }
    return {};
  }

  void readImage(const Node& e) {
    std::string id(e.attrValue("data-attachment-id"));
    std::string src(e.attrValue("src"));
    // An img with neither an attachment id nor a src makes no block.
    if (id.empty() && src.empty()) return;  // not a picture
    Block* b = open(BlockType::Image);
    b->attachmentId = std::move(id);
    b->src = std::move(src);
    b->alt = e.attrValue("alt");
    b->title = e.attrValue("title");
    b->width = e.attrValue("width");
    b->height = e.attrValue("height");
  }

  void readFile(const Node& e) {
    Block* b = open(BlockType::File);
    b->attachmentId = e.attrValue("data-attachment-id");
    b->name = e.attrValue("data-name");
    b->mime = e.attrValue("data-mime");
    // The size is kept only when it has 1 to 15 digits and nothing else. Leading zeros are
    // stripped, but a lone zero stays: "0042" gives "42", and for "000" the call to
    // find_first_not_of returns npos, which min turns into 2, so the size is "0".
    const std::string_view size = trimWhitespace(e.attrValue("data-size"));
    if (!size.empty() && size.size() <= 15 &&
        std::all_of(size.begin(), size.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const std::size_t nz = std::min(size.find_first_not_of('0'), size.size() - 1);
      b->size = std::string(size.substr(nz));
    }
  }

  void readCell(const Node& e, BlockType type) {
    Block* b = open(type);
    b->colspan = spanValue(e.attrValue("colspan"));
    b->rowspan = spanValue(e.attrValue("rowspan"));
    // The text-align style wins over the align attribute; justify is not kept for cells.
    std::string align = lowerAscii(styleValue(e, "text-align"));
    if (align.empty()) align = lowerAscii(e.attrValue("align"));
    if (align == "left" || align == "center" || align == "right") b->align = align;
    b->colwidth = colwidth(e, b->colspan);
  }

  // Column widths from the cell's own colwidth, else from the table's col widths.
  static std::vector<long> colwidth(const Node& cell, long span) {
    // The cell's own list is split on commas, and entries that are non-positive or cannot be
    // parsed become 0, so "100,,x" gives [100, 0, 0]. The list is used only when at least one
    // entry is positive; its length is not matched to the span.
    if (const std::string* own = cell.attr("colwidth"); own && !own->empty()) {
      std::vector<long> widths;
      bool any = false;
      std::size_t start = 0;
      while (start <= own->size()) {
        std::size_t end = own->find(',', start);
        if (end == std::string::npos) end = own->size();
        const long w = parseIntLike(std::string_view(*own).substr(start, end - start)).value_or(0);
        widths.push_back(w > 0 ? w : 0);
        any = any || w > 0;
        start = end + 1;
      }
      if (any) return widths;
    }
    // Otherwise the column index is the sum of the colspans of the earlier td and th siblings.
    // Each col under the table's colgroups is repeated by its span, up to 1000 columns. For
    // example, with cols [0, 120, 80] and one earlier single cell, a cell spanning 2 gets [120,
    // 80]; an all-zero result becomes empty.
    const Node* row = cell.parent();
    const Node* table = row;
    while (table && !table->isElement("table")) table = table->parent();
    if (!row || !table) return {};
    long column = 0;
    for (Node* s = row->firstElementChild(); s && s != &cell; s = s->nextElementSibling()) {
      if (s->isElement("td") || s->isElement("th")) column += spanValue(s->attrValue("colspan"));
    }
    std::vector<long> cols;
    for (Node* g = table->firstElementChild(); g; g = g->nextElementSibling()) {
      if (!g->isElement("colgroup")) continue;
      for (Node* col = g->firstElementChild(); col; col = col->nextElementSibling()) {
        if (!col->isElement("col")) continue;
        const long w = parseIntLike(col->attrValue("width")).value_or(0);
        for (long i = spanValue(col->attrValue("span")); i > 0 && cols.size() < 1000; --i) {
          cols.push_back(w > 0 ? w : 0);
        }
      }
    }
    std::vector<long> mine;
    bool any = false;
    for (long i = 0; i < span; ++i) {
      const std::size_t k = static_cast<std::size_t>(column + i);
      mine.push_back(k < cols.size() ? cols[k] : 0);
      any = any || mine.back() > 0;
    }
    return any ? mine : std::vector<long>{};
  }

  Block doc_;
  // The open blocks, innermost last; the pointers point into doc_'s tree.
  std::vector<Block*> stack_;
};

// Required content the editor fills in, and trailing white space of each text block dropped.
void finish(Block& b) {
  // Only the last run is trimmed, and only when it is text; a run emptied by trimming is removed,
  // but earlier runs are left as they are.
  if (isTextblock(b.type) && !b.inlines.empty() && !b.inlines.back().hardBreak) {
    std::string& t = b.inlines.back().text;
    while (!t.empty() && t.back() == ' ') t.pop_back();
    if (t.empty()) b.inlines.pop_back();
  }
  // Children are finished first, so the checks below see their final shape. Blockquotes, items and
  // cells with no children get an empty paragraph.
  for (auto& c : b.children) finish(*c);
  const bool needsBlock = b.type == BlockType::Blockquote || isItem(b.type) || isCell(b.type);
  if (needsBlock && b.children.empty()) {
    b.children.push_back(std::make_unique<Block>(BlockType::Paragraph));
  } else if (isItem(b.type) && b.children.front()->type != BlockType::Paragraph) {
    // An item leads with a paragraph however its content arrived (a list opened inside it
    // from a stray item, for one), as it does when the editor reads it back.
    b.children.insert(b.children.begin(), std::make_unique<Block>(BlockType::Paragraph));
  }
  // An empty list gets one item, which is finished at once so that it gets its lead paragraph too.
  // An empty table gets one row, which stays empty.
  if ((b.type == BlockType::BulletList || b.type == BlockType::OrderedList) && b.children.empty()) {
    b.children.push_back(std::make_unique<Block>(BlockType::ListItem));
    finish(*b.children.back());
  }
  if (b.type == BlockType::TaskList && b.children.empty()) {
    b.children.push_back(std::make_unique<Block>(BlockType::TaskItem));
    finish(*b.children.back());
  }
  if (b.type == BlockType::Table && b.children.empty()) {
    b.children.push_back(std::make_unique<Block>(BlockType::Row));
  }
}

// Rules, images and files always count as content, and code blocks count only by their code. Any
// other block is empty when it has no hard break, no non-empty text and no non-empty child, so a
// document holding only empty paragraphs serialises to "".
bool isEmpty(const Block& b) {
  switch (b.type) {
    case BlockType::Rule:
    case BlockType::Image:
    case BlockType::File:
      return false;
    case BlockType::CodeBlock:
      return b.code.empty();
    default:
      break;
  }
  for (const Inline& i : b.inlines) {
    if (i.hardBreak || !i.text.empty()) return false;
  }
  for (const auto& c : b.children) {
    if (!isEmpty(*c)) return false;
  }
  return true;
}

// --- writing the canonical HTML -----------------------------------------------------------

constexpr int kMinColumnWidth = 25;

void escapeText(std::string& out, std::string_view s) {
  html::appendEscaped(out, s, false);
}

void escapeAttr(std::string& out, std::string_view s) {
  html::appendEscaped(out, s, true);
}

// Writes a space, the name, and the escaped value in double quotes.
void attr(std::string& out, std::string_view name, std::string_view value) {
  out += ' ';
  out += name;
  out += "=\"";
  escapeAttr(out, value);
  out += '"';
}

// Opening and closing tags of a mark; false when the mark writes nothing.
bool markTags(const Mark& m, std::string* open, std::string* close) {
  switch (m.type) {
    case MarkType::Link:
      if (open) {
        *open = "<a target=\"_blank\" rel=\"noopener noreferrer nofollow\"";
        attr(*open, "href", isAllowedLinkAddress(m.a) ? std::string_view(m.a) : "");
        if (!m.b.empty()) attr(*open, "title", m.b);
        *open += '>';
      }
      if (close) *close = "</a>";
      return true;
    case MarkType::TextStyle:
      if (!isStyleValue(m.a)) return false;
      if (open) {
        *open = "<span";
        attr(*open, "style", "color: " + m.a);
        *open += '>';
      }
      if (close) *close = "</span>";
      return true;
    case MarkType::Highlight:
      if (open) {
        *open = "<mark";
        if (isStyleValue(m.a)) {
          attr(*open, "data-color", m.a);
          attr(*open, "style", "background-color: " + m.a + "; color: inherit");
        }
        *open += '>';
      }
      if (close) *close = "</mark>";
      return true;
    default: {
      // Indexed by the enum value. The entries for Link, TextStyle and Highlight are never reached
      // here, because those types return above.
      static constexpr std::array<std::string_view, 8> kTags = {"a",  "span", "strong", "code",
                                                                "em", "s",    "u",      "mark"};
      const std::string_view tag = kTags[static_cast<std::size_t>(m.type)];
      if (open) *open = "<" + std::string(tag) + ">";
      if (close) *close = "</" + std::string(tag) + ">";
      return true;
    }
  }
}

void serializeInline(std::string& out, const Block& b) {
  // open is the stack of marks currently open, outermost first. Each run keeps the longest prefix
  // shared with the run's sorted marks, closes the rest and opens the new ones. Runs [Bold]"a",
  // [Bold, Italic]"b", [Italic]"c" give <strong>a<em>b</em></strong><em>c</em>.
  std::vector<const Mark*> open;
  std::string tag;
  const auto closeTo = [&](std::size_t depth) {
    while (open.size() > depth) {
      markTags(*open.back(), nullptr, &tag);
      out += tag;
      open.pop_back();
    }
  };
  for (const Inline& i : b.inlines) {
    std::vector<const Mark*> marks;
    for (const Mark& m : i.marks) {
      if (markTags(m, nullptr, nullptr)) marks.push_back(&m);
    }
    std::size_t keep = 0;
    while (keep < open.size() && keep < marks.size() && *open[keep] == *marks[keep]) ++keep;
    closeTo(keep);
    for (std::size_t k = keep; k < marks.size(); ++k) {
      markTags(*marks[k], &tag, nullptr);
      out += tag;
      open.push_back(marks[k]);
    }
    if (i.hardBreak) {
      out += "<br>";
    } else {
      escapeText(out, i.text);
    }
  }
  closeTo(0);
}

void alignStyle(std::string& out, const std::string& align) {
  if (!align.empty()) attr(out, "style", "text-align: " + align);
}

void serializeBlock(std::string& out, const Block& b);

void serializeChildren(std::string& out, const Block& b) {
  for (const auto& c : b.children) serializeBlock(out, *c);
}

// Column sizes come only from the cells of the first row, one col per spanned column. A known
// width is written raised to at least 25px, and an unknown one is written as a 25px minimum. The
// table's width is the sum of the stored widths, written as width when every column is fixed and
// as min-width otherwise. For example, [100] and unknown give min-width: 125px.
void serializeTable(std::string& out, const Block& table) {
  std::string cols;
  long total = 0;
  bool allFixed = true;
  if (!table.children.empty()) {
    for (const auto& cell : table.children.front()->children) {
      for (long i = 0; i < cell->colspan; ++i) {
        const long w = static_cast<std::size_t>(i) < cell->colwidth.size() ? cell->colwidth[i] : 0;
        if (w > 0) {
          cols +=
              "<col style=\"width: " + std::to_string(std::max<long>(w, kMinColumnWidth)) + "px\">";
          total += w;
        } else {
          cols += "<col style=\"min-width: " + std::to_string(kMinColumnWidth) + "px\">";
          total += kMinColumnWidth;
          allFixed = false;
        }
      }
    }
  }
  out += "<table style=\"";
  out += allFixed ? "width: " : "min-width: ";
  out += std::to_string(total) + "px\"><colgroup>" + cols + "</colgroup><tbody>";
  serializeChildren(out, table);
  out += "</tbody></table>";
}

void serializeBlock(std::string& out, const Block& b) {
  switch (b.type) {
    case BlockType::Doc:
      serializeChildren(out, b);
      return;
    case BlockType::Paragraph:
      out += "<p";
      alignStyle(out, b.align);
      out += '>';
      serializeInline(out, b);
      out += "</p>";
      return;
    case BlockType::Heading: {
      // The level is clamped to 1 to 3, matching the headings the reader accepts.
      const std::string level = std::to_string(std::clamp(b.level, 1, 3));
      out += "<h" + level;
      alignStyle(out, b.align);
      out += '>';
      serializeInline(out, b);
      out += "</h" + level + ">";
      return;
    }
    case BlockType::Blockquote:
      out += "<blockquote>";
      serializeChildren(out, b);
      out += "</blockquote>";
      return;
    case BlockType::BulletList:
      out += "<ul>";
      serializeChildren(out, b);
      out += "</ul>";
      return;
    case BlockType::OrderedList:
      out += "<ol";
      // Defaults are left out: start when it is 1, and type when it is empty or "1".
      if (b.start != 1) attr(out, "start", std::to_string(b.start));
      if (!b.listType.empty() && b.listType != "1") attr(out, "type", b.listType);
      out += '>';
      serializeChildren(out, b);
      out += "</ol>";
      return;
    case BlockType::ListItem:
      out += "<li>";
      serializeChildren(out, b);
      out += "</li>";
      return;
    case BlockType::TaskList:
      out += "<ul data-type=\"taskList\">";
      serializeChildren(out, b);
      out += "</ul>";
      return;
    case BlockType::TaskItem:
      // The checkbox and label come before the content div; the reader ignores input elements and
      // takes the item's content from the div.
      out += b.checked ? "<li data-checked=\"true\" data-type=\"taskItem\"><label><input "
                         "type=\"checkbox\" checked=\"checked\">"
                       : "<li data-checked=\"false\" data-type=\"taskItem\"><label><input "
                         "type=\"checkbox\">";
      out += "<span></span></label><div>";
      serializeChildren(out, b);
      out += "</div></li>";
      return;
    case BlockType::CodeBlock:
      out += "<pre><code";
      if (!b.language.empty()) attr(out, "class", "language-" + b.language);
      out += '>';
      // The code is written as escaped text, with its white space kept as is.
      escapeText(out, b.code);
      out += "</code></pre>";
      return;
    case BlockType::Rule:
      out += "<hr>";
      return;
    case BlockType::Table:
      serializeTable(out, b);
      return;
    case BlockType::Row:
      out += "<tr>";
      serializeChildren(out, b);
      out += "</tr>";
      return;
    case BlockType::Cell:
    case BlockType::Header: {
      const char* tag = b.type == BlockType::Header ? "th" : "td";
      out += '<';
      out += tag;
      if (b.colspan != 1) attr(out, "colspan", std::to_string(b.colspan));
      if (b.rowspan != 1) attr(out, "rowspan", std::to_string(b.rowspan));
      if (!b.colwidth.empty()) {
        std::string widths;
        for (long w : b.colwidth) {
          if (!widths.empty()) widths += ',';
          widths += std::to_string(w);
        }
        attr(out, "colwidth", widths);
      }
      alignStyle(out, b.align);
      out += '>';
      serializeChildren(out, b);
      out += "</";
      out += tag;
      out += '>';
      return;
    }
    case BlockType::Image: {
      out += "<img";
      // An image with an attachment id writes the id and drops src.
      const bool bound = !b.attachmentId.empty();
      if (!bound && !b.src.empty()) attr(out, "src", b.src);
      if (!b.alt.empty()) attr(out, "alt", b.alt);
      if (!b.title.empty()) attr(out, "title", b.title);
      if (!b.width.empty()) attr(out, "width", b.width);
      if (!b.height.empty()) attr(out, "height", b.height);
      if (bound) attr(out, "data-attachment-id", b.attachmentId);
      out += '>';
      return;
    }
    case BlockType::File:
      out += "<div data-type=\"attachment\"";
      if (!b.attachmentId.empty()) attr(out, "data-attachment-id", b.attachmentId);
      if (!b.name.empty()) attr(out, "data-name", b.name);
      if (!b.size.empty()) attr(out, "data-size", b.size);
      if (!b.mime.empty()) attr(out, "data-mime", b.mime);
      out += '>';
      // The visible text is a fixed UTF-8 prefix and a space before the name. readFile does not
      // read an attachment div's text, so this label is not read back.
      escapeText(out, "\xF0\x9F\x93\x8E " + b.name);
      out += "</div>";
      return;
  }
}

// --- facts --------------------------------------------------------------------------------

void appendText(std::string& out, const Block& b, bool skipLists) {
  // Hard breaks read as spaces, and children are joined by one space. With skipLists, nested lists
  // are left out, so a task's text is only its own content.
  for (const Inline& i : b.inlines) out += i.hardBreak ? std::string(" ") : i.text;
  if (b.type == BlockType::CodeBlock) out += b.code;
  for (const auto& c : b.children) {
    const BlockType t = c->type;
    if (skipLists &&
        (t == BlockType::TaskList || t == BlockType::BulletList || t == BlockType::OrderedList)) {
      continue;
    }
    if (!out.empty() && out.back() != ' ') out += ' ';
    appendText(out, *c, skipLists);
  }
}

std::string oneLine(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const char32_t c = decodeUtf8(text, i);
    if (isJsWhitespace(c)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out.append(text.substr(start, i - start));
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// A depth-first walk in document order, so tasks, including nested ones, come in the order
// setTaskChecked counts them.
void collectFacts(const Block& b, BodyFacts& facts) {
  if (b.type == BlockType::TaskItem) {
    std::string text;
    appendText(text, b, true);
    facts.tasks.push_back({oneLine(text), b.checked});
  }
  if ((b.type == BlockType::Image || b.type == BlockType::File) && !b.attachmentId.empty()) {
    facts.attachmentIds.push_back(b.attachmentId);
  }
  const Mark* previous = nullptr;
  for (const Inline& i : b.inlines) {
    const Mark* link = findMark(i.marks, MarkType::Link);
    // A link is recorded once per unbroken stretch of runs with an equal link mark. The same
    // address separated by unlinked text is recorded twice.
    if (link && !(previous && *previous == *link)) facts.links.push_back(link->a);
    previous = link;
  }
  for (const auto& c : b.children) collectFacts(*c, facts);
}

// The children are moved into a new Doc, because doc_ belongs to the local Reader and is destroyed
// with it.
std::unique_ptr<Block> modelOf(const Node& root) {
  Reader reader;
  Block& doc = reader.read(root);
  finish(doc);
  auto out = std::make_unique<Block>(BlockType::Doc);
  out->children = std::move(doc.children);
  return out;
}

std::unique_ptr<Block> canonicalModel(std::string_view input) {
  auto fragment = html::parseFragment(input);
  // When sanitizeTree returns true, the sanitised fragment is written out and parsed again, then
  // sanitised once more before it is read.
  if (sanitizeTree(*fragment, {})) {
    // What an unwrapped element leaves is kept as a browser reads it back.
    fragment = html::parseFragment(html::innerHtml(*fragment));
    sanitizeTree(*fragment, {});
  }
  return modelOf(*fragment);
}

// Leading white space of the first child and trailing of the last, as trimming the serialised
// text would remove it (a no-break space is written as an entity there, so it stays).
void trimEdges(Node& root) {
  // U+00A0 is excluded from trimming, even though it counts as JavaScript white space.
  auto trims = [](char32_t c) { return c != 0xA0 && isJsWhitespace(c); };
  if (Node* first = root.firstChild(); first && first->isText()) {
    const std::string& d = first->data();
    std::size_t start = 0;
    while (start < d.size()) {
      std::size_t next = start;
      if (!trims(decodeUtf8(d, next))) break;
      start = next;
    }
    if (start > 0) first->setData(d.substr(start));
  }
  if (Node* last = root.lastChild(); last && last->isText()) {
    std::string d = last->data();
    // Trailing characters: step back over whole UTF-8 sequences.
    std::size_t end = d.size();
    while (end > 0) {
      std::size_t begin = end - 1;
      while (begin > 0 && (static_cast<unsigned char>(d[begin]) & 0xC0) == 0x80) --begin;
      std::size_t at = begin;
      if (!trims(decodeUtf8(d, at))) break;
      end = begin;
    }
    if (end < d.size()) last->setData(d.substr(0, end));
  }
}

std::string serialize(const Block& doc) {
  // A document with no content gives "" rather than, say, "<p></p>".
  if (isEmpty(doc)) return {};
  std::string out;
  serializeBlock(out, doc);
  return out;
}

}  // namespace

std::string canonicalBody(std::string_view html) {
  // Empty input returns "" without being parsed.
  if (html.empty()) return {};
  return serialize(*canonicalModel(html));
}

std::string canonicalBodyOfTree(html::Node& root) {
  // Works on the caller's tree in place: its edge text is trimmed and sanitizeTree is applied to
  // it directly.
  trimEdges(root);
  if (sanitizeTree(root, {})) {
    auto fragment = html::parseFragment(html::innerHtml(root));
    sanitizeTree(*fragment, {});
    return serialize(*modelOf(*fragment));
  }
  return serialize(*modelOf(root));
}

BodyFacts bodyFacts(std::string_view html) {
  BodyFacts facts;
  if (html.empty()) return facts;
  collectFacts(*canonicalModel(html), facts);
  return facts;
}

// index counts task items in the same depth-first order as bodyFacts; a negative or too large
// index changes nothing, but the result is still canonicalised.
std::string setTaskChecked(std::string_view html, int index, bool checked) {
  auto doc = canonicalModel(html);
  int seen = 0;
  std::vector<Block*> pending{doc.get()};
  while (!pending.empty()) {
    Block* b = pending.back();
    pending.pop_back();
    if (b->type == BlockType::TaskItem && seen++ == index) {
      b->checked = checked;
      break;
    }
    // Children are pushed in reverse, so they are popped in document order.
    for (auto it = b->children.rbegin(); it != b->children.rend(); ++it)
      pending.push_back(it->get());
  }
  return serialize(*doc);
}

std::optional<std::string> normalizeLink(std::string_view address) {
  const std::string_view trimmed = trimWhitespace(address);
  // Returns the address without surrounding white space, or nullopt when it is blank or
  // isAllowedLinkAddress rejects it.
  if (trimmed.empty() || !isAllowedLinkAddress(trimmed)) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace qm::content
