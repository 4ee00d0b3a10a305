/*
 * Turns Markdown files into note HTML and imports a folder of Markdown files together with the
 * files they link. prepareText evens out line breaks and spaces, and normalizeListIndentation
 * re-indents lists so nesting follows relative indentation. md4c then parses the text through
 * callbacks that build a Tree of nodes in one vector. Renderer walks that tree into HTML, asking a
 * MarkdownResolver whether each link or image address is a local file to embed. markdownToContent
 * chooses the title from a leading level-1 heading or from the file name. importMarkdownFolder
 * indexes the non-Markdown entries and converts each Markdown entry with a resolver that reads the
 * linked files, storing each file's bytes in the spool only once per import.
 */
#include "interchange/markdown_import.h"

#include "core/text_utils.h"

#include <md4c.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <unordered_map>

#include "core/ids.h"
#include "core/strings.h"

namespace qm {
namespace {

// Titles are cut with utf16Cut to this many UTF-16 units, and attachment names to kMaxNameUnits.
constexpr std::size_t kMaxTitleUnits = 1000;
constexpr std::size_t kMaxNameUnits = 255;
// Deeper list levels than this are written as siblings of the deepest one, and deeper blocks
// and spans are read into the deepest one: real notes never come near it, and a file made of
// nothing but nesting must not cost quadratic output or a deep recursion.
constexpr std::size_t kMaxListLevels = 64;
// Tree::enter stops making nodes once this many are open.
constexpr std::size_t kMaxTreeDepth = 128;

// ---- Small text helpers ------------------------------------------------------------------------

std::string nfc(std::string_view text) {
  // Returns the input unchanged when ICU fails or when the text is already NFC. Otherwise it
  // returns a composed copy: for example, "e" followed by a combining acute accent becomes the
  // single character é.
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (norm->isNormalized(source, status) && U_SUCCESS(status)) return std::string(text);
  status = U_ZERO_ERROR;
  const icu::UnicodeString out = norm->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

// Encodes one code point as 1 to 4 bytes. For example, 0xE9 becomes C3 A9: 0xC0|(0xE9>>6) gives
// 0xC3, and 0x80|(0xE9&0x3F) gives 0xA9.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Valid UTF-8: malformed bytes become U+FFFD (a file's bytes are not trusted to be text).
std::string validUtf8(std::string_view bytes) {
  // Text that is all ASCII is already valid UTF-8 and is copied unchanged.
  bool ascii = std::all_of(bytes.begin(), bytes.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  // decodeUtf8 advances i past each character it reads, and each decoded code point is re-encoded.
  for (std::size_t i = 0; i < bytes.size();) appendUtf8(out, decodeUtf8(bytes, i));
  return out;
}

// The first `units` UTF-16 code units of a text, never splitting a character.
std::string utf16Cut(std::string_view text, std::size_t units) {
  std::size_t i = 0, used = 0;
  while (i < text.size()) {
    std::size_t next = i;
    const char32_t c = decodeUtf8(text, next);
    // Characters above U+FFFF count as a surrogate pair. For example, cutting "ab😀" to 3 units
    // keeps "ab", because the emoji would bring the count to 4.
    const std::size_t width = c > 0xFFFF ? 2 : 1;
    if (used + width > units) break;
    used += width;
    i = next;
  }
  return std::string(text.substr(0, i));
}

std::string_view lastSegment(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Using `<=` makes an empty path give one empty segment. "a//b" gives "a", "", "b", and a
  // trailing slash gives a trailing empty segment.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::string lowerExtension(std::string_view name) {
  // "x.tar.GZ" gives "gz". A name without a dot gives an empty text, which matches no MIME type.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext;
  for (char c : name.substr(dot + 1)) ext += asciiLower(c);
  return ext;
}

// Leading white space as JavaScript's trimStart sees it.
std::string_view trimStart(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t next = i;
    // Steps over whole code points, so multi-byte white space is trimmed as well.
    if (!isJsWhitespace(decodeUtf8(s, next))) break;
    i = next;
  }
  return s.substr(i);
}

std::size_t leadingWhitespace(std::string_view s) {
  return s.size() - trimStart(s).size();
}

bool isBlank(std::string_view s) {
  return trimStart(s).empty();
}

// decodeURIComponent: nothing when an escape is malformed or the bytes are not UTF-8.
std::optional<std::string> percentDecode(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Two hex digits must follow each '%'. For example, "a%4" fails with nothing.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hexDigitValue(s[i + 1]);
    const int lo = hexDigitValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Bytes are collected before any UTF-8 check, so multi-byte escapes such as "%C3%A9" join into
    // one character.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  for (std::size_t i = 0; i < out.size();) {
    const std::size_t at = i;
    const char32_t c = decodeUtf8(out, i);
    // A genuine U+FFFD is three bytes EF BF BD; anything else decoded to it was malformed.
    if (c == 0xFFFD && !(i - at == 3 && out.compare(at, 3, "\xEF\xBF\xBD") == 0))
      return std::nullopt;
  }
  return out;
}

bool hasScheme(std::string_view address) {
  if (address.empty() || !std::isalpha(static_cast<unsigned char>(address[0]))) return false;
  for (std::size_t i = 1; i < address.size(); ++i) {
    const char c = address[i];
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '.' && c != '-')
      return false;
  }
  return false;
}

// ---- Escaping ----------------------------------------------------------------------------------

std::string escaped(std::string_view s) {
  return escapeHtml(s);
}

// The character of an entity md4c recognised ("&amp;", "&#35;", "&#x23;"); names outside the
// few that occur in addresses stay as written.
std::string decodeEntity(std::string_view entity) {
  // Numeric references are read between "&#" (or "&#x") and the final ';'. "&#35;" gives 35 and
  // "&#x23;" gives 0x23, both '#'. Checking before each multiply stops the value from growing
  // without bound.
  if (entity.size() >= 4 && entity[1] == '#') {
    char32_t c = 0;
    const bool hex = entity[2] == 'x' || entity[2] == 'X';
    for (std::size_t i = hex ? 3 : 2; i + 1 < entity.size(); ++i) {
      const int d =
          hex ? hexDigitValue(entity[i])
              : (std::isdigit(static_cast<unsigned char>(entity[i])) ? entity[i] - '0' : -1);
      if (d < 0 || c > 0x10FFFF) return std::string(entity);
      c = c * (hex ? 16 : 10) + static_cast<char32_t>(d);
    }
    // A value of zero, a value beyond Unicode or a surrogate becomes U+FFFD.
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    std::string out;
    appendUtf8(out, c);
    return out;
  }
  // Only these six names are decoded. Any other name, such as "&copy;", is returned as written.
  static const std::map<std::string_view, std::string_view> kNamed = {
      {"&amp;", "&"},   {"&lt;", "<"},   {"&gt;", ">"},
      {"&quot;", "\""}, {"&apos;", "'"}, {"&nbsp;", "\xC2\xA0"}};
  if (auto it = kNamed.find(entity); it != kNamed.end()) return std::string(it->second);
  return std::string(entity);
}

// ---- The token tree ----------------------------------------------------------------------------

enum class NodeKind { Block, Span, Text };

struct Node {
  NodeKind kind = NodeKind::Block;
  // The value is read against md4c's enum for the node's kind, which is why a plain int is used.
  int type = 0;        // MD_BLOCKTYPE, MD_SPANTYPE or MD_TEXTTYPE by kind
  std::string text;    // text nodes; the address of links and pictures
  unsigned level = 0;  // heading depth
  unsigned start = 1;  // ordered list start
  bool isTask = false;
  bool checked = false;
  std::vector<std::size_t> children;
};

// md4c calls back block by block and span by span; a small tree lets the renderer look ahead
// (list runs, the title, table cells). Nodes live in one vector, so even a deep tree is freed
// without recursion.
struct Tree {
  // nodes[0] is the document. Each node's children are indexes into this vector.
  std::vector<Node> nodes;
  std::vector<std::size_t> open;  // the open nodes; kNone for a level read into its parent
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Returns the innermost open node that was really made, skipping placeholders. It falls back to
  // the document (0) when nothing else is open.
  std::size_t top() const {
    for (auto it = open.rbegin(); it != open.rend(); ++it)
      if (*it != kNone) return *it;
    return 0;
  }
  // Appends the node and links it under the current top, which makes it the last child there.
  std::size_t add(Node n) {
    const std::size_t at = nodes.size();
    const std::size_t parent = top();
    nodes.push_back(std::move(n));
    nodes[parent].children.push_back(at);
    return at;
  }
  // Past the depth limit a placeholder is pushed, so the matching leave() still pops one entry,
  // and content goes to the deepest real node.
  void enter(Node n) {
    if (open.size() >= kMaxTreeDepth) {
      open.push_back(kNone);
      return;
    }
    open.push_back(add(std::move(n)));
  }
  void leave() {
    if (!open.empty()) open.pop_back();
  }
};

std::string attributeText(const MD_ATTRIBUTE& a) {
  std::string out;
  // md4c ends substr_offsets with an entry equal to size, and that entry ends this loop.
  for (unsigned k = 0; a.substr_offsets[k] < a.size; ++k) {
    const std::string_view part(a.text + a.substr_offsets[k],
                                a.substr_offsets[k + 1] - a.substr_offsets[k]);
    switch (a.substr_types[k]) {
      case MD_TEXT_ENTITY:
        out += decodeEntity(part);
        break;
      case MD_TEXT_NULLCHAR:
        out += "\xEF\xBF\xBD";
        break;
      default:
        out += part;
    }
  }
  return out;
}

int enterBlock(MD_BLOCKTYPE type, void* detail, void* user) {
  auto& tree = *static_cast<Tree*>(user);
  // The document node already exists at index 0. Opening it only pushes that index, so top-level
  // blocks attach to it.
  if (type == MD_BLOCK_DOC) {
    tree.open.push_back(0);
    return 0;
  }
  Node n;
  n.kind = NodeKind::Block;
  n.type = type;
  if (type == MD_BLOCK_H) n.level = static_cast<MD_BLOCK_H_DETAIL*>(detail)->level;
  if (type == MD_BLOCK_OL) n.start = static_cast<MD_BLOCK_OL_DETAIL*>(detail)->start;
  if (type == MD_BLOCK_LI) {
    const auto* li = static_cast<MD_BLOCK_LI_DETAIL*>(detail);
    n.isTask = li->is_task != 0;
    // A task item counts as checked only for an 'x' or 'X' mark.
    n.checked = n.isTask && (li->task_mark == 'x' || li->task_mark == 'X');
  }
  tree.enter(std::move(n));
  return 0;
}

int leaveBlock(MD_BLOCKTYPE, void*, void* user) {
  static_cast<Tree*>(user)->leave();
  return 0;
}

int enterSpan(MD_SPANTYPE type, void* detail, void* user) {
  auto& tree = *static_cast<Tree*>(user);
  Node n;
  n.kind = NodeKind::Span;
  n.type = type;
  // Link and image addresses are stored already decoded, so the resolver and the scheme checks see
  // the real characters.
  if (type == MD_SPAN_A) n.text = attributeText(static_cast<MD_SPAN_A_DETAIL*>(detail)->href);
  if (type == MD_SPAN_IMG) n.text = attributeText(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src);
  tree.enter(std::move(n));
  return 0;
}

int leaveSpan(MD_SPANTYPE, void*, void* user) {
  static_cast<Tree*>(user)->leave();
  return 0;
}

int onText(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto& tree = *static_cast<Tree*>(user);
  // `parent` refers into `nodes`. It is used only before add() may grow the vector.
  auto& parent = tree.nodes[tree.top()];
  // Neighbouring plain texts are one text (md4c splits at every escape and entity boundary).
  if (type == MD_TEXT_NORMAL && !parent.children.empty()) {
    Node& last = tree.nodes[parent.children.back()];
    if (last.kind == NodeKind::Text && last.type == MD_TEXT_NORMAL) {
      last.text.append(text, size);
      return 0;
    }
  }
  Node n;
  n.kind = NodeKind::Text;
  n.type = type;
  n.text.assign(text, size);
  tree.add(std::move(n));
  return 0;
}

Tree parseMarkdown(std::string_view text) {
  Tree tree;
  // The root must exist before md4c's DOC callback pushes index 0.
  tree.nodes.push_back(Node{});  // the document
  MD_PARSER parser{};
  parser.abi_version = 0;
  // With indented code blocks off, the indentation written by normalizeListIndentation cannot turn
  // text into code. With HTML off, tags stay text.
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS |
                 MD_FLAG_PERMISSIVEURLAUTOLINKS | MD_FLAG_NOINDENTEDCODEBLOCKS | MD_FLAG_NOHTML;
  parser.enter_block = enterBlock;
  parser.leave_block = leaveBlock;
  parser.enter_span = enterSpan;
  parser.leave_span = leaveSpan;
  parser.text = onText;
  // Every callback returns 0, so md4c never stops early on their account. Its result is not used.
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &tree);
  return tree;
}

// ---- Rendering ---------------------------------------------------------------------------------

std::string embedOf(const MarkdownAttachmentRef& a) {
  // The embed closes the current paragraph and reopens it after itself. Inside a paragraph,
  // paragraph()'s cleaning then drops the empty paragraphs left around it. For example, a link
  // alone in a paragraph gives "<p></p><div …></div><p></p>", which becomes just the div.
  std::string out = "</p>";
  if (a.mime.starts_with("image/")) {
    out += "<img data-attachment-id=\"" + escaped(a.id) + "\" alt=\"" + escaped(a.name) + "\">";
  } else {
    out += "<div data-type=\"attachment\" data-attachment-id=\"" + escaped(a.id) +
           "\" data-name=\"" + escaped(a.name) + "\" data-size=\"" + std::to_string(a.size) +
           "\" data-mime=\"" + escaped(a.mime) + "\"></div>";
  }
  return out + "<p>";
}

bool startsWithNoCaseAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return startsWithNoCase(s, p); });
}

// White space right after "<p>" and right before "</p>" goes, then the empty paragraphs.
std::string cleanParagraphs(std::string_view html) {
  std::string a;
  a.reserve(html.size());
  for (std::size_t i = 0; i < html.size();) {
    if (html.compare(i, 3, "<p>") == 0) {
      a += "<p>";
      i += 3;
      while (i < html.size()) {
        std::size_t next = i;
        if (!isJsWhitespace(decodeUtf8(html, next))) break;
        i = next;
      }
      continue;
    }
    a += html[i++];
  }
  std::string b;
  b.reserve(a.size());
  for (std::size_t i = 0; i < a.size();) {
    if (a.compare(i, 4, "</p>") == 0) {
      // Drop the white space just written before it.
      while (!b.empty()) {
        std::size_t k = b.size() - 1;
        while (k > 0 && (static_cast<unsigned char>(b[k]) & 0xC0) == 0x80) --k;
        std::size_t next = k;
        // Stops unless the last character is white space and its bytes run to the very end of `b`.
        if (!isJsWhitespace(decodeUtf8(b, next)) || next != b.size()) break;
        b.resize(k);
      }
      b += "</p>";
      i += 4;
      continue;
    }
    b += a[i++];
  }
  std::string out;
  out.reserve(b.size());
  for (std::size_t i = 0; i < b.size();) {
    if (b.compare(i, 7, "<p></p>") == 0) {
      i += 7;
      continue;
    }
    out += b[i++];
  }
  return out;
}

class Renderer {
 public:
  Renderer(const Tree& tree, const MarkdownResolver& resolve) : t_(tree), resolve_(resolve) {}

  // Runs of non-block children are wrapped into a single paragraph. Lists go through list() so
  // their task and plain items can be split apart.
  std::string blocks(const std::vector<std::size_t>& ids) const {
    std::string out;
    for (std::size_t k = 0; k < ids.size();) {
      const Node& n = t_.nodes[ids[k]];
      if (n.kind != NodeKind::Block) {
        // Text straight inside a block (a tight list item's text): a paragraph of its own.
        std::vector<std::size_t> run;
        while (k < ids.size() && t_.nodes[ids[k]].kind != NodeKind::Block) run.push_back(ids[k++]);
        out += paragraph(inlines(run));
        continue;
      }
      if (n.type == MD_BLOCK_UL || n.type == MD_BLOCK_OL) {
        out += list(n);
      } else {
        out += block(n);
      }
      ++k;
    }
    return out;
  }

  // Flattens spans to their text: a hard break becomes a space and a soft break a newline. Titles,
  // code, alt texts and escaped fallback blocks use this.
  std::string plainText(const std::vector<std::size_t>& ids) const {
    std::string out;
    for (std::size_t id : ids) {
      const Node& n = t_.nodes[id];
      if (n.kind == NodeKind::Text) {
        switch (n.type) {
          case MD_TEXT_BR:
            out += ' ';
            break;
          case MD_TEXT_SOFTBR:
            out += '\n';
            break;
          case MD_TEXT_NULLCHAR:
            out += "\xEF\xBF\xBD";
            break;
          case MD_TEXT_ENTITY:
            out += decodeEntity(n.text);
            break;
          default:
            out += n.text;
        }
      } else {
        out += plainText(n.children);
      }
    }
    return out;
  }

 private:
  static std::string paragraph(const std::string& inner) {
    return cleanParagraphs("<p>" + inner + "</p>");
  }

  std::string block(const Node& n) const {
    switch (n.type) {
      case MD_BLOCK_H: {
        // Heading levels are clamped to 1..3, so "#### x" becomes <h3>.
        const std::string tag = "h" + std::to_string(std::clamp(n.level, 1u, 3u));
        return "<" + tag + ">" + inlines(n.children) + "</" + tag + ">";
      }
      case MD_BLOCK_P:
        return paragraph(inlines(n.children));
      case MD_BLOCK_QUOTE:
        return "<blockquote>" + blocks(n.children) + "</blockquote>";
      case MD_BLOCK_CODE: {
        std::string code = plainText(n.children);
        // Drops the single final newline of the code text.
        if (!code.empty() && code.back() == '\n') code.pop_back();
        return "<pre><code>" + escaped(code) + "</code></pre>";
      }
      case MD_BLOCK_HR:
        return "<hr>";
      case MD_BLOCK_TABLE:
        return table(n);
      // Covers every block type not handled above.
      default: {
        // Raw HTML and anything else: shown as text, never interpreted.
        const std::string raw = plainText(n.children);
        const std::string_view trimmed = trimWhitespace(raw);
        return trimmed.empty() ? std::string() : "<p>" + escaped(trimmed) + "</p>";
      }
    }
  }

  std::string item(const Node& li) const {
    std::string inner = blocks(li.children);
    // An item that starts with something other than a paragraph, such as a nested list or a code
    // block, gets an empty paragraph in front.
    if (!inner.starts_with("<p>")) inner = "<p></p>" + inner;
    return inner;
  }

  std::string list(const Node& n) const {
    std::string out;
    const auto& items = n.children;
    for (std::size_t k = 0; k < items.size();) {
      const bool task = t_.nodes[items[k]].isTask;
      std::size_t end = k;
      while (end < items.size() && t_.nodes[items[end]].isTask == task) ++end;
      if (task) {
        out += "<ul data-type=\"taskList\">";
        for (; k < end; ++k) {
          const Node& li = t_.nodes[items[k]];
          out += std::string("<li data-type=\"taskItem\" data-checked=\"") +
                 (li.checked ? "true" : "false") + "\">" + item(li) + "</li>";
        }
        out += "</ul>";
      } else {
        const bool ordered = n.type == MD_BLOCK_OL;
        // A start number is written only when it is above 1, so lists that start at 0 or 1 get a
        // bare <ol>.
        out += ordered ? (n.start > 1 ? "<ol start=\"" + std::to_string(n.start) + "\">"
                                      : std::string("<ol>"))
                       : std::string("<ul>");
        for (; k < end; ++k) out += "<li>" + item(t_.nodes[items[k]]) + "</li>";
        out += ordered ? "</ol>" : "</ul>";
      }
    }
    return out;
  }

  std::string cell(const Node& c) const {
    std::string out = "<p>" + inlines(c.children) + "</p>";
    // An empty cell keeps its "<p></p>". A cell that starts with an embed loses only its leading
    // empty paragraph.
    if (out.starts_with("<p></p>") && out.size() > 7) out.erase(0, 7);
    return out;
  }

  std::string row(const Node& tr, std::string_view tag) const {
    std::string out = "<tr>";
    for (std::size_t id : tr.children) {
      const Node& c = t_.nodes[id];
      // Only cell blocks become columns. Any other child of the row is skipped.
      if (c.kind != NodeKind::Block) continue;
      out += "<" + std::string(tag) + ">" + cell(c) + "</" + std::string(tag) + ">";
    }
    return out + "</tr>";
  }

  std::string table(const Node& n) const {
    // Every row goes into one tbody. Rows from the header part use th cells.
    std::string out = "<table><tbody>";
    for (std::size_t part : n.children) {
      const Node& p = t_.nodes[part];
      const std::string_view tag = p.type == MD_BLOCK_THEAD ? "th" : "td";
      for (std::size_t tr : p.children)
        if (t_.nodes[tr].type == MD_BLOCK_TR) out += row(t_.nodes[tr], tag);
    }
    return out + "</tbody></table>";
  }

  std::string inlines(const std::vector<std::size_t>& ids) const {
    std::string out;
    for (std::size_t id : ids) out += inlineNode(t_.nodes[id]);
    return out;
  }

  std::string inlineNode(const Node& n) const {
    if (n.kind == NodeKind::Text) {
      switch (n.type) {
        case MD_TEXT_BR:
          // A hard break ends the paragraph and starts a new one. Inside a paragraph, the empty
          // halves left at the edges are cleaned away.
          return "</p><p>";
        case MD_TEXT_SOFTBR:
          return "\n";
        case MD_TEXT_NULLCHAR:
          return "\xEF\xBF\xBD";
        case MD_TEXT_ENTITY: {
          // md4c hands over only well-formed references ("&" letters or digits ";"), which the
          // sanitiser reads as text; the few decoded here must be escaped again.
          const std::string c = decodeEntity(n.text);
          // An unknown entity is written as it stands. A decoded one is escaped again: for
          // example, "&lt;" becomes "<", which is written as "&lt;".
          return c == n.text ? c : escaped(c);
        }
        default:
          return escaped(n.text);
      }
    }
    if (n.kind == NodeKind::Block) return block(n);
    switch (n.type) {
      case MD_SPAN_EM:
        return "<em>" + inlines(n.children) + "</em>";
      case MD_SPAN_STRONG:
        return "<strong>" + inlines(n.children) + "</strong>";
      case MD_SPAN_DEL:
        return "<s>" + inlines(n.children) + "</s>";
      case MD_SPAN_CODE:
        return "<code>" + escaped(plainText(n.children)) + "</code>";
      case MD_SPAN_A: {
        // A link the resolver finds becomes an embed, and its link text is dropped. Otherwise only
        // http, https, mailto and tel addresses become anchors. Any other link keeps just its
        // text.
        if (auto found = resolve_ ? resolve_(n.text) : std::nullopt) return embedOf(*found);
        if (startsWithNoCaseAny(n.text, {"http:", "https:", "mailto:", "tel:"}))
          return "<a href=\"" + escaped(n.text) + "\">" + inlines(n.children) + "</a>";
        return inlines(n.children);
      }
      case MD_SPAN_IMG: {
        // An image that is not resolved becomes a link when its address is on the web. The link
        // text is the alt text, or the address when the alt text is empty. Other images leave just
        // the alt text.
        if (auto found = resolve_ ? resolve_(n.text) : std::nullopt) return embedOf(*found);
        const std::string alt = plainText(n.children);
        if (startsWithNoCaseAny(n.text, {"http:", "https:"}))
          return "<a href=\"" + escaped(n.text) + "\">" + escaped(alt.empty() ? n.text : alt) +
                 "</a>";
        return escaped(alt);
      }
      default:
        return inlines(n.children);
    }
  }

  // Both are references, so the Renderer must not outlive the tree or the resolver it was given.
  const Tree& t_;
  const MarkdownResolver& resolve_;
};

// ---- Text preparation --------------------------------------------------------------------------

char32_t lastCodePoint(std::string_view s) {
  // The text must not be empty: k starts at the last byte and steps back to the start of its
  // character.
  std::size_t k = s.size() - 1;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  return decodeUtf8(s, k);
}

std::string prepareText(std::string_view in) {
  // The UTF-8 byte-order mark is dropped.
  if (in.starts_with("\xEF\xBB\xBF")) in.remove_prefix(3);
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    // Both CR LF and a lone CR become LF.
    if (c == '\r') {
      out += '\n';
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else if (c == '\xE2' && i + 2 < in.size() && in[i + 1] == '\x80' &&
               (in[i + 2] == '\xA8' || in[i + 2] == '\xA9')) {
      i += 2;  // U+2028, U+2029
    } else if (c == '\xC2' && i + 1 < in.size() && in[i + 1] == '\xA0') {
      out += ' ';
      ++i;
    } else if (c == '\xE2' && i + 2 < in.size() && in[i + 1] == '\x80' && in[i + 2] == '\xAF') {
      out += ' ';  // U+202F, the narrow no-break space
      i += 2;
    } else if (c == '\t' && !out.empty() && !isJsWhitespace(lastCodePoint(out))) {
      // A run of tabs after text is one space; tabs that indent a line stay.
      while (i + 1 < in.size() && in[i + 1] == '\t') ++i;
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

struct ListLine {
  std::size_t indent = 0;
  std::string_view marker;
  std::string_view text;
};

// Optional indentation, "-", "*", "+" or a number with "." or ")", white space, then text.
std::optional<ListLine> listLine(std::string_view line) {
  ListLine l;
  l.indent = leadingWhitespace(line);
  std::string_view rest = line.substr(l.indent);
  std::size_t m = 0;
  if (!rest.empty() && (rest[0] == '-' || rest[0] == '*' || rest[0] == '+')) {
    m = 1;
  } else {
    while (m < rest.size() && std::isdigit(static_cast<unsigned char>(rest[m]))) ++m;
    if (m == 0 || m >= rest.size() || (rest[m] != '.' && rest[m] != ')')) return std::nullopt;
    ++m;
  }
  const std::string_view after = rest.substr(m);
  const std::size_t space = leadingWhitespace(after);
  if (space == 0) return std::nullopt;
  l.marker = rest.substr(0, m);
  l.text = after.substr(space);
  return l;
}

bool onlyTaskBox(std::string_view text) {
  // Matches "[ ]", "[x]" or "[X]" with nothing but white space after it.
  if (text.size() < 3 || text[0] != '[' || text[2] != ']') return false;
  if (text[1] != ' ' && text[1] != 'x' && text[1] != 'X') return false;
  return isBlank(text.substr(3));
}

}  // namespace

// Rewrites lists so that each nested level sits at its parent's written indentation plus the
// parent's marker width plus one. For example, "- a" followed by "    - b" becomes "- a" followed
// by "  - b". Fenced code keeps its lines untouched.
std::string normalizeListIndentation(std::string_view text) {
  struct Level {
    std::size_t input = 0;    // indentation found
    std::size_t written = 0;  // indentation written
    std::size_t width = 0;    // marker length plus one
  };
  std::vector<Level> stack;
  bool inCode = false;
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;

    const std::string_view bare = trimStart(line);
    // A fence line switches code mode on or off, ends any list, and is written without
    // indentation.
    if (bare.starts_with("```")) {
      inCode = !inCode;
      stack.clear();
      out.emplace_back(bare);
      continue;
    }
    if (inCode) {
      out.emplace_back(line);
      continue;
    }
    // A blank line is kept empty but does not end the current list.
    if (isBlank(line)) {
      out.emplace_back();
      continue;
    }
    if (auto item = listLine(line)) {
      // Empty items and items holding only a task box are dropped.
      if (isBlank(item->text) || onlyTaskBox(item->text)) continue;
      // A blank line separates a new list from text directly above it.
      if (stack.empty() && !out.empty() && !out.back().empty()) out.emplace_back();
      while (!stack.empty() && stack.back().input > item->indent) stack.pop_back();
      std::size_t written = 0;
      const Level made{item->indent, 0, item->marker.size() + 1};
      // The same indentation means a sibling. Once kMaxListLevels levels are open, deeper items
      // are also written as siblings of the deepest level.
      if (!stack.empty() &&
          (stack.back().input == item->indent || stack.size() >= kMaxListLevels)) {
        written = stack.back().written;
        stack.back() = Level{made.input, written, made.width};
      } else {
        // A new level starts at its parent's content column: for a parent "1. " written at 0, that
        // column is 3.
        if (!stack.empty()) written = stack.back().written + stack.back().width;
        stack.push_back(Level{made.input, written, made.width});
      }
      std::string w(written, ' ');
      w += item->marker;
      w += ' ';
      w += item->text;
      out.push_back(std::move(w));
      continue;
    }
    // A line indented past the current item continues it, and is re-indented to that item's
    // content column.
    if (!stack.empty() && leadingWhitespace(line) > stack.back().input) {
      out.push_back(std::string(stack.back().written + stack.back().width, ' ') +
                    std::string(bare));
      continue;
    }
    // Any other line ends the list with a blank line, and all lists are forgotten.
    if (!stack.empty()) {
      out.emplace_back();
      stack.clear();
    }
    out.emplace_back(bare);
  }
  std::string joined;
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k) joined += '\n';
    joined += out[k];
  }
  return joined;
}

MarkdownContent markdownToContent(std::string_view path, std::string_view text,
                                  const MarkdownResolver& resolve) {
  // The text is prepared before list normalisation, so the tabs and no-break spaces are already
  // evened out when indentation is measured.
  const std::string prepared = normalizeListIndentation(prepareText(text));
  const Tree tree = parseMarkdown(prepared);
  const Renderer render(tree, resolve);

  // The fallback title is the file name in NFC, without a ".md" or ".markdown" ending in any case.
  // For example, "Notes/Trip.MD" gives "Trip".
  std::string name = nfc(lastSegment(path));
  for (std::string_view ext : {".markdown", ".md"}) {
    if (name.size() >= ext.size() &&
        equalsNoCase(std::string_view(name).substr(name.size() - ext.size()), ext)) {
      name.resize(name.size() - ext.size());
      break;
    }
  }
  std::string title(trimWhitespace(name));

  std::vector<std::size_t> body = tree.nodes[0].children;
  if (!body.empty()) {
    const Node& first = tree.nodes[body.front()];
    // A leading level-1 heading gives the title when its text is not empty, and it leaves the body
    // even when it is empty.
    if (first.kind == NodeKind::Block && first.type == MD_BLOCK_H && first.level == 1) {
      const std::string heading(trimWhitespace(render.plainText(first.children)));
      if (!heading.empty()) title = heading;
      body.erase(body.begin());
    } else if (first.kind == NodeKind::Block && first.type == MD_BLOCK_P &&
               trimWhitespace(render.plainText(first.children)) == title) {
      body.erase(body.begin());
    }
  }
  return MarkdownContent{utf16Cut(title, kMaxTitleUnits), render.blocks(body)};
}

std::string markdownFolderMime(std::string_view name) {
  // Looked up by the lower-case extension. Any extension not listed gives
  // application/octet-stream.
  static const std::unordered_map<std::string_view, std::string_view> kTypes = {
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"heif", "image/heif"},
      {"tiff", "image/tiff"},
      {"tif", "image/tiff"},
      {"bmp", "image/bmp"},
      {"pdf", "application/pdf"},
      {"txt", "text/plain"},
      {"csv", "text/csv"},
      {"rtf", "application/rtf"},
      {"zip", "application/zip"},
      {"doc", "application/msword"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"xls", "application/vnd.ms-excel"},
      {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"ppt", "application/vnd.ms-powerpoint"},
      {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"pages", "application/vnd.apple.pages"},
      {"numbers", "application/vnd.apple.numbers"},
      {"key", "application/vnd.apple.keynote"},
      {"mp3", "audio/mpeg"},
      {"m4a", "audio/mp4"},
      {"wav", "audio/wav"},
      {"aac", "audio/aac"},
      {"mp4", "video/mp4"},
      {"mov", "video/quicktime"},
      {"m4v", "video/x-m4v"},
  };
  auto it = kTypes.find(lowerExtension(name));
  return std::string(it == kTypes.end() ? "application/octet-stream" : it->second);
}

bool isHiddenFolderPath(std::string_view path) {
  // Every segment is checked, including the file name itself, so dot-files inside visible folders
  // are hidden too.
  for (std::string_view s : segments(path))
    if (s.starts_with('.') || s == "__MACOSX") return true;
  return false;
}

bool isMarkdownPath(std::string_view path) {
  // The ending is compared without regard to case, so "A.MD" counts as Markdown.
  auto endsWith = [&](std::string_view ext) {
    return path.size() >= ext.size() && equalsNoCase(path.substr(path.size() - ext.size()), ext);
  };
  return endsWith(".md") || endsWith(".markdown");
}

Result<std::vector<ImportedNote>> importMarkdownFolder(
    const std::vector<MarkdownFolderEntry>& entries, const MarkdownFolderOptions& options) {
  // Candidate attachments, by whole path and by last segment (NFC, lower case; later wins).
  std::unordered_map<std::string, std::size_t> byPath, byName;
  std::vector<std::size_t> markdown;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::string& path = entries[k].path;
    // Hidden entries are neither notes nor attachments.
    if (isHiddenFolderPath(path)) continue;
    if (isMarkdownPath(path)) {
      markdown.push_back(k);
      continue;
    }
    // The keys are put in NFC and lower case, just as resolved addresses are, so links match
    // across case and normalisation form.
    const std::string key = lowerCase(nfc(path));
    byPath[key] = k;
    byName[std::string(lastSegment(key))] = k;
  }

  struct Stored {
    std::int64_t offset = -1;
    std::int64_t size = 0;
  };
  // Shared by every note, so a file linked from several notes is appended to the spool once.
  // Without a spool, each note reads the file again.
  std::unordered_map<std::size_t, Stored> spooled;  // each candidate's bytes, once
  std::vector<ImportedNote> notes;
  notes.reserve(markdown.size());
  for (std::size_t k : markdown) {
    const MarkdownFolderEntry& entry = entries[k];
    // An entry without a reader counts as empty. Any read failure ends the whole import.
    Result<std::string> bytes = entry.read ? entry.read() : Result<std::string>(std::string());
    if (!bytes) return Error{bytes.message(), bytes.code()};
    const std::string path = nfc(entry.path);
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash);

    ImportedNote note;
    // Per note: repeated links in one note share one attachment, while each note gets its own
    // attachment with a new id.
    std::unordered_map<std::size_t, MarkdownAttachmentRef> used;
    // The resolver cannot report an error through the renderer. It keeps the first failure,
    // declines every address after it, and the failure is returned once conversion ends.
    std::optional<Error> failure;
    MarkdownResolver resolve =
        [&](std::string_view address) -> std::optional<MarkdownAttachmentRef> {
      // An address with a scheme, such as "https:" or "mailto:", is never taken for a local file.
      if (failure || hasScheme(address)) return std::nullopt;
      // An address whose escapes do not decode is looked up as written.
      std::string decoded = percentDecode(address).value_or(std::string(address));
      decoded = nfc(decoded);
      if (decoded.starts_with("./")) decoded.erase(0, 2);
      const std::string key = lowerCase(decoded);
      std::optional<std::size_t> found;
      // Lookups go relative to the note's folder, then from the root, then by file name alone. For
      // example, a note in "a" linking "img/x.png" tries "a/img/x.png", then "img/x.png", then any
      // "x.png".
      const std::string joined = dir.empty() ? key : lowerCase(dir) + "/" + key;
      if (auto it = byPath.find(joined); it != byPath.end()) {
        found = it->second;
      } else if (auto it2 = byPath.find(key); it2 != byPath.end()) {
        found = it2->second;
      } else if (auto it3 = byName.find(std::string(lastSegment(key))); it3 != byName.end()) {
        found = it3->second;
      }
      if (!found) return std::nullopt;
      if (auto it = used.find(*found); it != used.end()) return it->second;

      const MarkdownFolderEntry& file = entries[*found];
      ImportedAttachment a;
      a.id = newUuid();
      // The MIME type comes from the name after cutting, so a cut that removes the extension gives
      // application/octet-stream.
      a.name = utf16Cut(nfc(lastSegment(file.path)), kMaxNameUnits);
      a.mime = markdownFolderMime(a.name);
      if (options.spool) {
        auto s = spooled.find(*found);
        if (s == spooled.end()) {
          Result<std::string> data = file.read ? file.read() : Result<std::string>(std::string());
          if (!data) {
            failure = Error{data.message(), data.code()};
            return std::nullopt;
          }
          // append returns the offset where the bytes were stored, and later notes reuse that
          // offset.
          Result<std::int64_t> at = options.spool->append(*data);
          if (!at) {
            failure = Error{at.message(), at.code()};
            return std::nullopt;
          }
          s = spooled.emplace(*found, Stored{*at, static_cast<std::int64_t>(data->size())}).first;
        }
        a.spoolOffset = s->second.offset;
        a.size = s->second.size;
      } else {
        Result<std::string> data = file.read ? file.read() : Result<std::string>(std::string());
        if (!data) {
          failure = Error{data.message(), data.code()};
          return std::nullopt;
        }
        a.size = static_cast<std::int64_t>(data->size());
        a.data = std::move(*data);
      }
      MarkdownAttachmentRef ref{a.id, a.name, a.mime, a.size};
      note.attachments.push_back(std::move(a));
      used.emplace(*found, ref);
      return ref;
    };

    // The bytes are made valid UTF-8 before md4c and ICU see them.
    MarkdownContent converted = markdownToContent(path, validUtf8(*bytes), resolve);
    if (failure) return *failure;
    note.title = std::move(converted.title);
    note.content = std::move(converted.content);

    std::string notebook;
    const std::vector<std::string_view> parts = segments(dir);
    // The first folder of the path is skipped. The deepest other non-empty folder that is not an
    // attachment folder names the notebook. For example, "Export/Work/images/n.md" gives "Work",
    // while "Export/n.md" and "n.md" get the default notebook.
    for (std::size_t s = 1; s < parts.size(); ++s) {
      static const std::vector<std::string_view> kAttachmentFolders = {"attachments", "resources",
                                                                       "assets", "media", "images"};
      const std::string lower = lowerCase(parts[s]);
      if (parts[s].empty() || std::find(kAttachmentFolders.begin(), kAttachmentFolders.end(),
                                        lower) != kAttachmentFolders.end())
        continue;
      notebook = std::string(parts[s]);
    }
    note.notebook = {notebook.empty() ? options.defaultNotebook : notebook};
    // Both times are the import time, because a Markdown file carries no dates here.
    note.created_at = options.importTime;
    note.modified_at = options.importTime;
    notes.push_back(std::move(note));
  }
  return notes;
}

}  // namespace qm
