/*
 * Converts an ENML note body into canonical note content. The text is first rewritten so that
 * self-closing en-* tags survive an HTML parser, then parsed, and the en-note element (or else the
 * body) becomes the root for a fixed sequence of in-place tree passes. The checklist passes depend
 * on their order: style-flagged lists are marked first, then check boxes are lifted out of inline
 * formatting, check boxes at the root get a div, each container of check boxes is regrouped into
 * one checklist, and adjacent checklists are merged. Media are then bound to attachments by hash,
 * encrypted passages are replaced, and the root's inner HTML goes to canonicalBody.
 */
#include "interchange/enml.h"

#include <unordered_set>
#include <vector>

#include "content/note_body.h"
#include "core/strings.h"
#include "html/html_dom.h"
#include "html/html_parser.h"

namespace qm {
namespace {

using html::Node;

bool isLowerAlpha(char c) {
  return c >= 'a' && c <= 'z';
}
bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// True when the style sets the custom property to true: "--name", optional white space, ":",
// optional white space, "true".
bool styleFlag(std::string_view style, std::string_view property) {
  for (std::size_t at = style.find(property); at != std::string_view::npos;
       at = style.find(property, at + 1)) {
    std::size_t i = at + property.size();
    while (i < style.size() && isAsciiSpace(style[i])) ++i;
    if (i >= style.size() || style[i] != ':') continue;
    ++i;
    while (i < style.size() && isAsciiSpace(style[i])) ++i;
    if (style.substr(i, 4) == "true") return true;
  }
  return false;
}

bool isChecklist(const Node& n) {
  return n.isElement("ul") && n.attrValue("data-type") == "taskList";
}

std::unique_ptr<Node> newChecklist() {
  return Node::element("ul", {{"data-type", "taskList"}});
}

void modernChecklists(Node& root) {
  // Collected first: marking an outer list's children must not hide a nested checklist. A
  // numbered checklist becomes a plain one: checklists have no numbers, and its items' states
  // would be lost otherwise.
  std::vector<Node*> lists = root.findAllIf([](const Node& n) {
    return (n.isElement("ul") || n.isElement("ol")) && styleFlag(n.attrValue("style"), "--en-todo");
  });
  for (Node* list : lists) {
    list->setName("ul");
    list->setAttr("data-type", "taskList");
    list->removeAttr("style");
    // Each element child becomes a task item whose state comes from --en-checked. Its whole style
    // attribute is dropped, including any other declarations.
    for (Node* item : list->elementChildren()) {
      const bool checked = styleFlag(item->attrValue("style"), "--en-checked");
      item->setAttr("data-type", "taskItem");
      item->setAttr("data-checked", checked ? "true" : "false");
      item->removeAttr("style");
    }
  }
}

bool endsLegacyLine(const Node& n) {
  static const std::unordered_set<std::string_view> kBlocks = {
      "div", "p",  "ul", "ol",         "table", "h1", "h2",     "h3",
      "h4",  "h5", "h6", "blockquote", "pre",   "hr", "en-todo"};
  return n.isElement() && n.ns() == html::Namespace::Html && kBlocks.contains(n.name());
}

// A check box that opens a line inside inline formatting (<li><i><b><en-todo/></b></i>text</li>)
// belongs to that line: it moves out in front of the formatting, so that the grouping below finds
// the line's container and keeps the text with the item.
void liftTodosOutOfFormatting(Node& root) {
  static const std::unordered_set<std::string_view> kInline = {
      "b",    "i",      "u",     "s",   "strong", "em",  "span",
      "font", "strike", "small", "big", "mark",   "sup", "sub"};
  // True when every earlier sibling is whitespace-only text, so the check box is the first visible
  // content of its parent. Any element before it gives false.
  auto opensParent = [](const Node& n) {
    for (const Node* s = n.previousSibling(); s; s = s->previousSibling())
      if (!s->isText() || !trimWhitespace(s->data()).empty()) return false;
    return true;
  };
  for (Node* todo : root.findAll("en-todo")) {
    for (Node* parent = todo->parent(); parent && parent != &root && parent->isElement() &&
                                        parent->ns() == html::Namespace::Html &&
                                        kInline.contains(parent->name()) && opensParent(*todo);
         parent = todo->parent()) {
      parent->before(todo->remove());
      // Formatting left with no text and no element is removed. Formatting that still wraps the
      // line's text stays in place after the box.
      if (trimWhitespace(parent->textContent()).empty() && !parent->firstElementChild())
        parent->remove();
    }
  }
}

// A check box written straight into the note gets a container holding its line, so that the
// grouping below treats it like one inside a div.
void wrapTopLevelTodos(Node& root) {
  // The boxes are collected first because moving nodes into the new div changes the root's child
  // list.
  std::vector<Node*> todos;
  for (Node* c = root.firstChild(); c; c = c->nextSibling())
    if (c->isElement("en-todo")) todos.push_back(c);
  for (Node* todo : todos) {
    Node* line = todo->before(Node::element("div"));
    Node* n = todo;
    do {
      Node* next = n->nextSibling();
      line->appendChild(n->remove());
      n = next;
    } while (n && !endsLegacyLine(*n));
  }
}

void groupLegacyTodos(Node& root) {
  // The containers are kept in first-seen order and each appears once, since several boxes share
  // one parent. The root is skipped, because its boxes were given divs by wrapTopLevelTodos.
  std::vector<Node*> parents;
  std::unordered_set<Node*> seen;
  for (Node* todo : root.findAll("en-todo")) {
    Node* p = todo->parent();
    if (p && p != &root && seen.insert(p).second) parents.push_back(p);
  }
  for (Node* parent : parents) {
    auto lead = Node::element("p");
    auto checklist = newChecklist();
    Node* current = nullptr;
    for (Node* c : parent->children()) {
      if (c->isElement("en-todo")) {
        // A box counts as checked only when the attribute is exactly "true".
        const bool checked = c->attrValue("checked") == "true";
        Node* item = checklist->appendChild(Node::element(
            "li", {{"data-type", "taskItem"}, {"data-checked", checked ? "true" : "false"}}));
        // Content after a box goes into this item's paragraph until the next box. Content before
        // the first box goes into lead. br elements are dropped, because each box already starts a
        // new item.
        current = item->appendChild(Node::element("p"));
        c->remove();
      } else if (c->isElement("br")) {
        c->remove();
      } else {
        (current ? current : lead.get())->appendChild(c->remove());
      }
    }
    // lead is kept only when it holds non-whitespace text, so white space before the first box
    // leaves no empty paragraph.
    if (!trimWhitespace(lead->textContent()).empty()) parent->before(std::move(lead));
    parent->before(std::move(checklist));
    parent->remove();
  }
}

void joinChecklists(Node& root) {
  // Lists are visited in document order. When a list's previous element sibling is a checklist,
  // its items move there and the list is removed. After the second of three adjacent lists is
  // removed, the third finds the first list, so the whole run ends as one list.
  for (Node* list : root.findAllIf(isChecklist)) {
    Node* previous = list->previousElementSibling();
    if (!previous || !isChecklist(*previous)) continue;
    list->moveChildrenTo(*previous);
    list->remove();
  }
}

int embedResources(Node& root, const EnexResourceMap& resources) {
  int unresolved = 0;
  for (Node* media : root.findAll("en-media")) {
    std::string hash;
    // The hash is lower-cased to match the map's lower-case keys. Media whose hash is not found
    // are removed and counted.
    for (char c : media->attrValue("hash")) hash += asciiLower(c);
    const auto it = resources.find(hash);
    if (it == resources.end()) {
      ++unresolved;
      media->remove();
      continue;
    }
    const EnexResourceRef& r = it->second;
    // Images become img elements naming the attachment. Every other type becomes an attachment div
    // that carries the name, the decimal size and the MIME type.
    if (r.mime.starts_with("image/")) {
      media->replaceWith(Node::element("img", {{"data-attachment-id", r.id}, {"alt", r.name}}));
    } else {
      media->replaceWith(Node::element("div", {{"data-type", "attachment"},
                                               {"data-attachment-id", r.id},
                                               {"data-name", r.name},
                                               {"data-size", std::to_string(r.size)},
                                               {"data-mime", r.mime}}));
    }
  }
  return unresolved;
}

void replaceEncrypted(Node& root) {
  for (Node* crypt : root.findAll("en-crypt"))
    crypt->replaceWith(Node::text(std::string(ENCRYPTED_TEXT_NOTICE)));
}

}  // namespace

std::string prepareEnml(std::string_view enml) {
  std::string text(enml);
  // The first document type declaration goes, whatever its case.
  for (std::size_t i = 0; i + 9 <= text.size(); ++i) {
    if (text[i] == '<' && startsWithNoCase(std::string_view(text).substr(i), "<!doctype")) {
      const std::size_t end = text.find('>', i);
      // A declaration without a closing '>' erases everything to the end of the text.
      text.erase(i, end == std::string::npos ? std::string::npos : end - i + 1);
      break;
    }
  }
  std::string out;
  out.reserve(text.size() + 64);
  std::size_t i = 0;
  while (i < text.size()) {
    // The text between the previous position and each "<en-" is copied unchanged.
    const std::size_t open = text.find("<en-", i);
    if (open == std::string::npos) break;
    std::size_t p = open + 4;
    while (p < text.size() && isLowerAlpha(text[p])) ++p;
    // A name needs at least one lower-case letter after "<en-", followed by white space, '/' or
    // '>'. Otherwise the text up to p is copied as it stands and scanning resumes at p.
    const bool named = p > open + 4 && p < text.size() &&
                       (isAsciiSpace(text[p]) || text[p] == '/' || text[p] == '>');
    if (!named) {
      out.append(text, i, p - i);
      i = p;
      continue;
    }
    const std::string name = text.substr(open + 1, p - open - 1);
    // The end of the tag, stepping over quoted attribute values.
    char quote = 0;
    std::size_t end = p;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
    }
    // A tag without a closing '>' is left as it is, together with the rest of the text.
    if (end >= text.size()) {
      out.append(text, i, std::string::npos);
      i = text.size();
      break;
    }
    std::size_t last = end;
    while (last > p && isAsciiSpace(text[last - 1])) --last;
    if (last > p && text[last - 1] == '/') {
      std::size_t tagEnd = last - 1;
      while (tagEnd > p && isAsciiSpace(text[tagEnd - 1])) --tagEnd;
      out.append(text, i, tagEnd - i);
      out += "></";
      out += name;
      out += '>';
    } else {
      out.append(text, i, end + 1 - i);
    }
    i = end + 1;
  }
  // Any text after the last en-* tag is copied here.
  if (i < text.size()) out.append(text, i, std::string::npos);
  return out;
}

EnmlResult convertEnml(std::string_view enml, const EnexResourceMap& resources) {
  EnmlResult result;
  auto document = html::parseDocument(prepareEnml(enml));
  Node* root = document->findFirst("en-note");
  if (!root) root = html::documentBody(*document);
  // With neither en-note nor a body, the result has empty content and a count of zero.
  if (!root) return result;
  // Order matters. Lifting comes before wrapping so that boxes inside formatting at the root get
  // wrapped too. Wrapping comes before grouping, which ignores the root. Joining comes last, so
  // that the lists made from successive divs merge.
  modernChecklists(*root);
  liftTodosOutOfFormatting(*root);
  wrapTopLevelTodos(*root);
  groupLegacyTodos(*root);
  joinChecklists(*root);
  result.unresolvedMedia = embedResources(*root, resources);
  replaceEncrypted(*root);
  // canonicalBody sanitises before it writes the body in its stored form.
  const std::string inner = innerHtml(*root);
  result.content = content::canonicalBody(trimWhitespace(inner));
  return result;
}

}  // namespace qm
