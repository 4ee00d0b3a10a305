#include "html/html_nesting_guard.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <unordered_map>
#include <vector>

namespace qm::html {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool isAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool oneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool isVoid(std::string_view n) {
  return oneOf(n,
               {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image",
                "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}
// Elements whose content the tokenizer reads as text up to the matching end tag.
bool isRawText(std::string_view n) {
  return oneOf(n, {"script", "style", "xmp", "iframe", "noembed", "noframes", "textarea", "title"});
}
bool isFormatting(std::string_view n) {
  return oneOf(n, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                   "strong", "tt", "u"});
}
// Elements that put a marker into the list of active formatting elements.
bool isMarker(std::string_view n) {
  return oneOf(n, {"td", "th", "caption", "applet", "object", "marquee", "template"});
}
bool closesParagraph(std::string_view n) {
  return oneOf(n, {"address", "article", "aside", "blockquote", "center",     "details", "dialog",
                   "dir",     "div",     "dl",    "fieldset",   "figcaption", "figure",  "footer",
                   "header",  "hgroup",  "main",  "menu",       "nav",        "ol",      "p",
                   "section", "summary", "ul",    "h1",         "h2",         "h3",      "h4",
                   "h5",      "h6",      "pre",   "listing",    "form",       "table",   "hr",
                   "xmp",     "li",      "dd",    "dt",         "plaintext"});
}
bool isHeading(std::string_view n) {
  return oneOf(n, {"h1", "h2", "h3", "h4", "h5", "h6"});
}
// HTML start tags that end foreign (SVG/MathML) content.
bool breaksOutOfForeign(std::string_view n) {
  return oneOf(
      n, {"b",      "big",  "blockquote", "body",  "br",   "center", "code",    "dd",   "div",
          "dl",     "dt",   "em",         "embed", "h1",   "h2",     "h3",      "h4",   "h5",
          "h6",     "head", "hr",         "i",     "img",  "li",     "listing", "menu", "meta",
          "nobr",   "ol",   "p",          "pre",   "ruby", "s",      "small",   "span", "strong",
          "strike", "sub",  "sup",        "table", "tt",   "u",      "ul",      "var"});
}

struct Tag {
  bool end = false;
  bool selfClosing = false;
  std::string name;  // lower case
  std::size_t begin = 0, finish = 0;
};

class Guard {
 public:
  Guard(std::string_view in, const NestingLimits& limits) : in_(in), limits_(limits) {}

  std::optional<std::string> run() {
    std::size_t i = 0;
    while (i < in_.size()) {
      const std::size_t lt = in_.find('<', i);
      if (lt == std::string_view::npos) break;
      i = step(lt);
    }
    if (!changed_) return std::nullopt;
    out_.append(in_.substr(copied_));
    return std::move(out_);
  }

 private:
  struct Entry {
    std::string name;
    bool dropped;
    std::uint32_t marker;  // id of the marker this element opened, 0 for none
    std::uint64_t serial;
  };
  struct Formatting {
    bool dropped;
    std::uint32_t marker;  // the marker segment it was opened in
    std::uint64_t serial;  // of its stack entry (0 when dropped)
    std::size_t position;
  };

  // Reads the markup starting at in_[lt] == '<' and returns where scanning continues.
  std::size_t step(std::size_t lt) {
    const std::size_t n = in_.size();
    if (lt + 1 >= n) return n;
    const char c = in_[lt + 1];
    if (c == '!') {
      if (in_.substr(lt, 4) == "<!--") {
        if (in_.substr(lt + 4, 1) == ">") return lt + 5;
        if (in_.substr(lt + 4, 2) == "->") return lt + 6;
        const std::size_t end = in_.find("-->", lt + 4);
        return end == std::string_view::npos ? n : end + 3;
      }
      return skipTo(lt + 2, '>');
    }
    if (c == '?') return skipTo(lt + 2, '>');
    if (c == '/') {
      if (lt + 2 < n && isAlpha(in_[lt + 2])) {
        Tag tag = readTag(lt, lt + 2, true);
        endTag(tag);
        return tag.finish;
      }
      if (lt + 2 < n && in_[lt + 2] == '>') return lt + 3;
      return skipTo(lt + 2, '>');
    }
    if (!isAlpha(c)) return lt + 1;
    Tag tag = readTag(lt, lt + 1, false);
    startTag(tag);
    if (tag.finish >= n) return n;
    if (foreign_ == 0) {
      if (tag.name == "plaintext") return n;
      if (isRawText(tag.name)) return skipRawText(tag.finish, tag.name);
    }
    return tag.finish;
  }

  std::size_t skipTo(std::size_t from, char c) const {
    const std::size_t at = in_.find(c, from);
    return at == std::string_view::npos ? in_.size() : at + 1;
  }

  // After the start tag of a raw text element: up to its end tag (left for the main loop).
  std::size_t skipRawText(std::size_t from, std::string_view name) const {
    for (std::size_t i = in_.find("</", from); i != std::string_view::npos;
         i = in_.find("</", i + 2)) {
      const std::size_t after = i + 2 + name.size();
      if (after > in_.size()) break;
      bool same = true;
      for (std::size_t k = 0; k < name.size() && same; ++k) same = lower(in_[i + 2 + k]) == name[k];
      if (same &&
          (after == in_.size() || isSpace(in_[after]) || in_[after] == '/' || in_[after] == '>')) {
        return i;
      }
    }
    return in_.size();
  }

  // The tag's name and extent, attributes read the way the tokenizer reads them (quoted
  // values may hold ">").
  Tag readTag(std::size_t lt, std::size_t nameStart, bool end) const {
    const std::size_t n = in_.size();
    Tag tag;
    tag.end = end;
    tag.begin = lt;
    std::size_t i = nameStart;
    while (i < n && !isSpace(in_[i]) && in_[i] != '/' && in_[i] != '>') tag.name += lower(in_[i++]);
    while (i < n) {
      const char c = in_[i];
      if (isSpace(c)) {
        ++i;
      } else if (c == '>') {
        tag.finish = i + 1;
        return tag;
      } else if (c == '/') {
        ++i;
        if (i < n && in_[i] == '>') tag.selfClosing = true;
      } else {
        ++i;  // the first character of a name may be "="
        while (i < n && !isSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=') ++i;
        while (i < n && isSpace(in_[i])) ++i;
        if (i < n && in_[i] == '=') {
          ++i;
          while (i < n && isSpace(in_[i])) ++i;
          if (i < n && (in_[i] == '"' || in_[i] == '\'')) {
            const std::size_t close = in_.find(in_[i], i + 1);
            i = close == std::string_view::npos ? n : close + 1;
          } else {
            while (i < n && !isSpace(in_[i]) && in_[i] != '>') ++i;
          }
        }
      }
    }
    tag.finish = n;  // an unfinished tag at the end is dropped by the parser itself
    return tag;
  }

  void removeText(const Tag& tag) {
    out_.append(in_.substr(copied_, tag.begin - copied_));
    // Joining the neighbours must not turn a literal "<" into the start of a tag.
    if (!out_.empty() && out_.back() == '<') out_ += ' ';
    copied_ = tag.finish;
    changed_ = true;
  }

  // --- the model of the open elements ---

  std::size_t topmost(std::string_view name) const {
    auto it = positions_.find(std::string(name));
    return it == positions_.end() || it->second.empty() ? npos : it->second.back();
  }
  // Topmost of several names, npos when none is open.
  std::size_t topmostOf(std::initializer_list<std::string_view> names) const {
    std::size_t best = npos;
    for (auto name : names) {
      const std::size_t p = topmost(name);
      if (p != npos && (best == npos || p > best)) best = p;
    }
    return best;
  }
  // Closes `name` when it is open above every one of the boundary elements.
  void closeIfInScope(std::initializer_list<std::string_view> names,
                      std::initializer_list<std::string_view> boundaries) {
    const std::size_t p = topmostOf(names);
    if (p == npos) return;
    const std::size_t b = topmostOf(boundaries);
    if (b == npos || p > b) popTo(p);
  }

  void popTo(std::size_t position) {
    while (stack_.size() > position) {
      Entry& e = stack_.back();
      positions_[e.name].pop_back();
      if (!e.dropped && (e.name == "svg" || e.name == "math")) --foreign_;
      if (e.marker != 0) {
        alive_[e.marker] = false;
        markers_.pop_back();
      }
      stack_.pop_back();
    }
  }

  std::uint32_t currentMarker() const { return markers_.empty() ? 0 : markers_.back(); }

  void push(std::string name, bool dropped, bool marker) {
    Entry e{std::move(name), dropped, 0, ++serial_};
    if (marker && !dropped) {
      e.marker = static_cast<std::uint32_t>(alive_.size());
      alive_.push_back(true);
      kept_.push_back(0);
      markers_.push_back(e.marker);
    }
    // A removed <svg> starts no foreign content: the parser never sees it.
    if (!dropped && (e.name == "svg" || e.name == "math")) ++foreign_;
    positions_[e.name].push_back(stack_.size());
    stack_.push_back(std::move(e));
  }

  // The innermost live formatting element of the name, dead ones (whose marker closed)
  // discarded on the way.
  Formatting* liveFormatting(const std::string& name) {
    auto it = formatting_.find(name);
    if (it == formatting_.end()) return nullptr;
    auto& list = it->second;
    while (!list.empty() && !alive_[list.back().marker]) list.pop_back();
    return list.empty() ? nullptr : &list.back();
  }

  // Ends the innermost formatting element of the name; false when none is open.
  bool endFormatting(const std::string& name, const Tag* tag) {
    Formatting* f = liveFormatting(name);
    if (!f || f->marker != currentMarker()) return false;
    if (f->dropped) {
      if (tag) removeText(*tag);
    } else {
      --kept_[f->marker];
      // Only an innermost formatting element really closes: when blocks were opened inside
      // it, the tree builder keeps them open (and moves a copy of the formatting into them),
      // so the entry stays and over-counts the depth a little.
      if (f->position + 1 == stack_.size() && stack_[f->position].serial == f->serial) {
        popTo(f->position);
      }
    }
    formatting_[name].pop_back();
    return true;
  }

  void startTag(const Tag& tag) {
    const std::string& name = tag.name;
    if (foreign_ > 0 && !breaksOutOfForeign(name)) {
      if (tag.selfClosing) return;
      push(name, stack_.size() >= limits_.maxDepth, false);
      if (stack_.back().dropped) removeText(tag);
      return;
    }
    if (isVoid(name) || oneOf(name, {"html", "head", "body", "frameset"})) {
      if (foreign_ > 0) breakOutOfForeign();
      return;
    }
    // Raw text is a leaf here: dropping its start tag would turn its text into markup.
    if (isRawText(name) || name == "plaintext") return;

    // Whether the tag goes is decided before any end it implies: a removed tag implies
    // nothing to the parser, so the model must not close elements for it either, or what
    // follows would nest deeper in the parser's tree than in the model.
    const std::uint32_t m = currentMarker();
    const bool formatting = isFormatting(name);
    if (stack_.size() >= limits_.maxDepth || (formatting && kept_[m] >= limits_.maxFormatting)) {
      removeText(tag);
      if (formatting) {
        formatting_[name].push_back({true, m, 0, 0});
      } else {
        push(name, true, isMarker(name));
      }
      return;
    }
    if (foreign_ > 0) breakOutOfForeign();

    // Ends that the tree builder implies.
    if (closesParagraph(name)) {
      closeIfInScope({"p"}, {"table", "td", "th", "caption", "button", "object", "marquee",
                             "applet", "template"});
    }
    if (isHeading(name) && !stack_.empty() && isHeading(stack_.back().name)) {
      popTo(stack_.size() - 1);
    }
    if (name == "li") closeIfInScope({"li"}, {"ul", "ol", "table", "td", "th"});
    if (name == "dd" || name == "dt") closeIfInScope({"dd", "dt"}, {"dl", "table", "td", "th"});
    if (name == "td" || name == "th") closeIfInScope({"td", "th"}, {"tr", "table"});
    if (name == "tr") closeIfInScope({"tr"}, {"table"});
    if (name == "tbody" || name == "thead" || name == "tfoot") {
      closeIfInScope({"tbody", "thead", "tfoot"}, {"table"});
    }
    // Rows and cells straight inside a table get the body and row the parser makes up.
    if (name == "tr" || name == "td" || name == "th") {
      const std::size_t table = topmost("table");
      if (table != npos) {
        const std::size_t section = topmostOf({"tbody", "thead", "tfoot"});
        if (section == npos || section < table) push("tbody", false, false);
        if (name != "tr") {
          const std::size_t row = topmost("tr");
          if (row == npos || row < table) push("tr", false, false);
        }
      }
    }
    if ((name == "option" || name == "optgroup") && !stack_.empty() &&
        stack_.back().name == "option") {
      popTo(stack_.size() - 1);
    }
    if (name == "a" || name == "nobr") endFormatting(name, nullptr);

    // The implied ends never open anything but the body and row of a table (at most two
    // elements over the limit), so a kept tag stays kept.
    if (formatting) {
      const std::uint32_t in = currentMarker();
      ++kept_[in];
      push(name, false, false);
      formatting_[name].push_back({false, in, serial_, stack_.size() - 1});
      return;
    }
    push(name, false, isMarker(name));
  }

  void breakOutOfForeign() {
    while (foreign_ > 0 && !stack_.empty()) popTo(stack_.size() - 1);
  }

  void endTag(const Tag& tag) {
    const std::string& name = tag.name;
    if (isFormatting(name) && endFormatting(name, &tag)) return;
    const std::size_t p = topmost(name);
    if (p == npos) return;
    if (stack_[p].dropped) removeText(tag);
    popTo(p);
  }

  static constexpr std::size_t npos = std::string_view::npos;

  std::string_view in_;
  NestingLimits limits_;
  std::string out_;
  std::size_t copied_ = 0;
  bool changed_ = false;

  std::vector<Entry> stack_;
  std::unordered_map<std::string, std::vector<std::size_t>> positions_;
  std::unordered_map<std::string, std::vector<Formatting>> formatting_;
  std::vector<bool> alive_{true};       // by marker id; 0 is the document level
  std::vector<std::size_t> kept_{0};    // kept open formatting elements by marker id
  std::vector<std::uint32_t> markers_;  // open markers, innermost last
  std::uint64_t serial_ = 0;
  int foreign_ = 0;
};

}  // namespace

std::optional<std::string> limitNesting(std::string_view html, const NestingLimits& limits) {
  return Guard(html, limits).run();
}

}  // namespace qm::html
