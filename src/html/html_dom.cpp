/*
 * An HTML tree in which each node links to its parent, first and last child and both siblings by
 * raw pointers, and a parent owns its children. Ownership enters through link, which releases the
 * unique_ptr, and leaves through remove, which returns one. Every insert helper ends in link and
 * every detach in remove, so the links are kept in these two places. next(root) is a pre-order
 * step bounded by the root. Destruction, cloning and serialisation all use loops rather than
 * recursion, so deep trees do not grow the call stack.
 */
#include "html/html_dom.h"

#include <array>
#include <stdexcept>

namespace qm::html {

Node::Node(NodeType type, std::string name, std::string data, std::vector<Attribute> attributes,
           Namespace ns)
    : type_(type),
      ns_(ns),
      name_(std::move(name)),
      data_(std::move(data)),
      attributes_(std::move(attributes)) {}

// Document, fragment, text and comment nodes always get the Html namespace; only element() takes
// one.
std::unique_ptr<Node> Node::document() {
  return std::unique_ptr<Node>(new Node(NodeType::Document, {}, {}, {}, Namespace::Html));
}
std::unique_ptr<Node> Node::fragment() {
  return std::unique_ptr<Node>(new Node(NodeType::Fragment, {}, {}, {}, Namespace::Html));
}
std::unique_ptr<Node> Node::element(std::string name, std::vector<Attribute> attributes,
                                    Namespace ns) {
  return std::unique_ptr<Node>(
      new Node(NodeType::Element, std::move(name), {}, std::move(attributes), ns));
}
std::unique_ptr<Node> Node::text(std::string data) {
  return std::unique_ptr<Node>(new Node(NodeType::Text, {}, std::move(data), {}, Namespace::Html));
}
std::unique_ptr<Node> Node::comment(std::string data) {
  return std::unique_ptr<Node>(
      new Node(NodeType::Comment, {}, std::move(data), {}, Namespace::Html));
}

// Frees the subtree without recursion: every node is emptied of its children before it is
// deleted, so each delete only frees that one node.
Node::~Node() {
  std::vector<Node*> pending;
  for (Node* c = first_; c; c = c->next_) pending.push_back(c);
  first_ = last_ = nullptr;
  while (!pending.empty()) {
    Node* n = pending.back();
    pending.pop_back();
    for (Node* c = n->first_; c; c = c->next_) pending.push_back(c);
    n->first_ = n->last_ = nullptr;
    delete n;
  }
}

// --- attributes ---

const std::string* Node::attr(std::string_view name) const {
  // Names are compared exactly, case included. With duplicate names the first one wins, here and
  // in setAttr.
  for (const auto& a : attributes_) {
    if (a.name == name) return &a.value;
  }
  return nullptr;
}

// A missing attribute and an empty one both give an empty view; attr tells them apart by returning
// null.
std::string_view Node::attrValue(std::string_view name) const {
  const std::string* v = attr(name);
  return v ? std::string_view(*v) : std::string_view();
}

void Node::setAttr(std::string_view name, std::string value) {
  for (auto& a : attributes_) {
    if (a.name == name) {
      a.value = std::move(value);
      return;
    }
  }
  attributes_.push_back({std::string(name), std::move(value)});
}

bool Node::removeAttr(std::string_view name) {
  // Removes every attribute of that name, duplicates included, and reports whether any was there.
  return removeAttrsIf([&](const Attribute& a) { return a.name == name; }) > 0;
}

std::size_t Node::removeAttrsIf(const std::function<bool(const Attribute&)>& predicate) {
  const auto before = attributes_.size();
  std::erase_if(attributes_, predicate);
  return before - attributes_.size();
}

// --- navigation ---

Node* Node::firstElementChild() const {
  for (Node* c = first_; c; c = c->next_) {
    if (c->isElement()) return c;
  }
  return nullptr;
}

Node* Node::nextElementSibling() const {
  for (Node* c = next_; c; c = c->next_) {
    if (c->isElement()) return c;
  }
  return nullptr;
}

Node* Node::previousElementSibling() const {
  for (Node* c = prev_; c; c = c->prev_) {
    if (c->isElement()) return c;
  }
  return nullptr;
}

std::vector<Node*> Node::children() const {
  std::vector<Node*> out;
  for (Node* c = first_; c; c = c->next_) out.push_back(c);
  return out;
}

std::vector<Node*> Node::elementChildren() const {
  std::vector<Node*> out;
  for (Node* c = first_; c; c = c->next_) {
    if (c->isElement()) out.push_back(c);
  }
  return out;
}

// Walks up from other, so a node contains itself and contains(nullptr) is false.
bool Node::contains(const Node* other) const {
  for (const Node* n = other; n; n = n->parent_) {
    if (n == this) return true;
  }
  return false;
}

// Includes this node: an element named `name` returns itself.
Node* Node::closest(std::string_view name) {
  for (Node* n = this; n; n = n->parent_) {
    if (n->isElement(name)) return n;
  }
  return nullptr;
}

// With root R holding A (child A1) and B, from A1 the step climbs to A and returns B. From B it
// reaches R and returns null, so the walk never leaves R's subtree.
Node* Node::next(const Node* root) const {
  if (first_) return first_;
  return nextSkippingChildren(root);
}

Node* Node::nextSkippingChildren(const Node* root) const {
  for (const Node* n = this; n && n != root; n = n->parent_) {
    if (n->next_) return n->next_;
  }
  return nullptr;
}

// --- queries ---

Node* Node::findFirst(std::string_view name) const {
  return findFirstIf([&](const Node& n) { return n.isElement(name); });
}

std::vector<Node*> Node::findAll(std::string_view name) const {
  return findAllIf([&](const Node& n) { return n.isElement(name); });
}

// Tests descendants only, in document order; this node itself is never tested.
Node* Node::findFirstIf(const Predicate& predicate) const {
  for (Node* n = first_; n; n = n->next(this)) {
    if (predicate(*n)) return n;
  }
  return nullptr;
}

std::vector<Node*> Node::findAllIf(const Predicate& predicate) const {
  std::vector<Node*> out;
  for (Node* n = first_; n; n = n->next(this)) {
    if (predicate(*n)) out.push_back(n);
  }
  return out;
}

Node* Node::findByAttr(std::string_view attrName) const {
  return findFirstIf([&](const Node& n) { return n.isElement() && n.hasAttr(attrName); });
}

Node* Node::findByAttr(std::string_view attrName, std::string_view value) const {
  return findFirstIf([&](const Node& n) {
    if (!n.isElement()) return false;
    const std::string* v = n.attr(attrName);
    return v && *v == value;
  });
}

// Joins descendant text nodes in document order; comments add nothing.
std::string Node::textContent() const {
  if (isText()) return data_;
  std::string out;
  for (Node* n = first_; n; n = n->next(this)) {
    if (n->isText()) out += n->data_;
  }
  return out;
}

void Node::setTextContent(std::string text) {
  removeChildren();
  // Empty text leaves the node childless rather than holding an empty text node.
  if (!text.empty()) appendChild(Node::text(std::move(text)));
}

// --- changing the tree ---

Node* Node::link(std::unique_ptr<Node> child, Node* before) {
  // The child must be non-null and detached, and `before` must be a child of this node; a null
  // `before` appends.
  if (!child) throw std::invalid_argument("html::Node: null child");
  if (child->parent_) throw std::logic_error("html::Node: child is still in a tree");
  if (before && before->parent_ != this) throw std::logic_error("html::Node: ref is not a child");
  // A node may not become its own descendant. A detached node can only be an ancestor of
  // this one by being the root of its tree, and a childless one only by being this node.
  if (child.get() == this) throw std::logic_error("html::Node: insertion would make a cycle");
  if (child->first_) {
    for (const Node* n = parent_; n; n = n->parent_) {
      if (n == child.get()) throw std::logic_error("html::Node: insertion would make a cycle");
    }
  }
  Node* c = child.release();
  c->parent_ = this;
  c->next_ = before;
  // Inserting before the first child leaves prev_ null, so c becomes first_. Appending takes last_
  // as prev_ and null as next_, so c becomes last_.
  c->prev_ = before ? before->prev_ : last_;
  if (c->prev_) {
    c->prev_->next_ = c;
  } else {
    first_ = c;
  }
  if (before) {
    before->prev_ = c;
  } else {
    last_ = c;
  }
  return c;
}

Node* Node::appendChild(std::unique_ptr<Node> child) {
  return link(std::move(child), nullptr);
}
Node* Node::prependChild(std::unique_ptr<Node> child) {
  return link(std::move(child), first_);
}
Node* Node::insertBefore(std::unique_ptr<Node> child, Node* ref) {
  return link(std::move(child), ref);
}
Node* Node::insertAfter(std::unique_ptr<Node> child, Node* ref) {
  // A null ref inserts at the front.
  return link(std::move(child), ref ? ref->next_ : first_);
}

Node* Node::before(std::unique_ptr<Node> sibling) {
  if (!parent_) throw std::logic_error("html::Node: before() on a detached node");
  return parent_->link(std::move(sibling), this);
}

Node* Node::after(std::unique_ptr<Node> sibling) {
  if (!parent_) throw std::logic_error("html::Node: after() on a detached node");
  return parent_->link(std::move(sibling), next_);
}

// The returned pointer owns the node and its whole subtree, which stays attached to it; dropping
// that pointer destroys both.
std::unique_ptr<Node> Node::remove() {
  if (!parent_) throw std::logic_error("html::Node: remove() on a detached node");
  if (prev_) {
    prev_->next_ = next_;
  } else {
    parent_->first_ = next_;
  }
  if (next_) {
    next_->prev_ = prev_;
  } else {
    parent_->last_ = prev_;
  }
  parent_ = prev_ = next_ = nullptr;
  return std::unique_ptr<Node>(this);
}

// The replacement is linked first, which needs this node still in the tree; only then is this node
// detached and returned.
std::unique_ptr<Node> Node::replaceWith(std::unique_ptr<Node> replacement) {
  before(std::move(replacement));
  return remove();
}

void Node::moveChildrenTo(Node& target, Node* ref) {
  // A target inside this subtree would make a cycle. Each child is detached and linked before ref
  // in turn, so their order is kept; ref must be null or a child of target.
  if (contains(&target)) throw std::logic_error("html::Node: moving children into themselves");
  while (first_) target.link(first_->remove(), ref);
}

Node* Node::unwrap() {
  if (!parent_) throw std::logic_error("html::Node: unwrap() on a detached node");
  // Captured before the move, so the caller gets the first former child, or null when there was
  // none. The children take this node's place, in order.
  Node* first = first_;
  moveChildrenTo(*parent_, this);
  remove();  // the returned owner destroys this node
  return first;
}

Node* Node::wrapWith(std::unique_ptr<Node> wrapper) {
  // The wrapper takes this node's place, and this node becomes its last child, after any children
  // the wrapper already had.
  Node* w = before(std::move(wrapper));
  w->appendChild(remove());
  return w;
}

// Each removed child's owner is a temporary, so the child and its subtree are destroyed at once.
void Node::removeChildren() {
  while (first_) first_->remove();
}

// Copies type, name, data, attributes and namespace but never links, so a shallow clone is a lone
// node.
std::unique_ptr<Node> Node::clone(bool deep) const {
  auto shallow = [](const Node& n) {
    return std::unique_ptr<Node>(new Node(n.type_, n.name_, n.data_, n.attributes_, n.ns_));
  };
  auto copy = shallow(*this);
  if (!deep) return copy;
  // Walks the source in pre-order while tracking the copy of the current parent.
  const Node* src = first_;
  // `into` is always the copy of src's parent. It moves down with src on a descent and up with it
  // on each climb below this node.
  Node* into = copy.get();
  while (src) {
    Node* made = into->appendChild(shallow(*src));
    if (src->first_) {
      src = src->first_;
      into = made;
      continue;
    }
    // For this → A → A1 with no further siblings, after copying A1 src climbs to A and `into` to
    // the root copy. src then reaches this node and the loop ends.
    while (src && !src->next_) {
      src = src->parent_;
      if (src == this) {
        src = nullptr;
      } else {
        into = into->parent_;
      }
    }
    if (src) src = src->next_;
  }
  return copy;
}

// --- serialising ---

bool isVoidElement(std::string_view name) {
  // Includes legacy names such as "bgsound" and "keygen"; elements in this list get no end tag.
  static constexpr std::array<std::string_view, 19> kVoid = {
      "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr", "image",
      "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
  for (auto v : kVoid) {
    if (v == name) return true;
  }
  return false;
}

namespace {

bool isVoid(const Node& n) {
  // Only in the Html namespace, so a non-HTML element named "image" keeps its end tag.
  return n.ns() == Namespace::Html && isVoidElement(n.name());
}

// Names the tokenizer would read back as one attribute name.
bool writableAttributeName(std::string_view name) {
  // '=' is allowed only as the first character, as a leading '=' is read as part of a name. An
  // unwritable name drops the whole attribute from the output.
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '/' || c == '>' ||
        (c == '=' && i > 0)) {
      return false;
    }
  }
  return true;
}

void appendStartTag(std::string& out, const Node& n) {
  // Every value is written in double quotes and escaped in attribute mode, so a '"' inside cannot
  // end it.
  out += '<';
  out += n.name();
  for (const auto& a : n.attributes()) {
    if (!writableAttributeName(a.name)) continue;
    out += ' ';
    out += a.name;
    out += "=\"";
    appendEscaped(out, a.value, true);
    out += '"';
  }
  out += '>';
}

void appendEndTag(std::string& out, const Node& n) {
  if (!n.isElement() || isVoid(n)) return;
  out += "</";
  out += n.name();
  out += '>';
}

void appendComment(std::string& out, const Node& n) {
  // Comment text is invisible; a ">" in it could only serve to end the comment early.
  out += "<!--";
  for (char c : n.data()) {
    if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  out += "-->";
}

}  // namespace

// Start tags are written on the way down and end tags when the walk leaves an element. Documents
// and fragments write nothing of their own.
void appendOuterHtml(std::string& out, const Node& root) {
  const Node* n = &root;
  while (true) {
    bool descend = false;
    switch (n->type()) {
      case NodeType::Element:
        appendStartTag(out, *n);
        // A void element ends here with no end tag, and any children it has are not written.
        if (isVoid(*n)) break;
        descend = n->hasChildren();
        // The parser drops one newline right after these start tags; write one more so that
        // a leading newline of the content survives a round trip.
        if (descend && n->ns() == Namespace::Html &&
            (n->name() == "pre" || n->name() == "textarea" || n->name() == "listing") &&
            n->firstChild()->isText() && !n->firstChild()->data().empty() &&
            n->firstChild()->data()[0] == '\n') {
          out += '\n';
        }
        // A childless element is closed at once; one with children is closed when the climb leaves
        // its last child.
        if (!descend) appendEndTag(out, *n);
        break;
      case NodeType::Text:
        appendEscaped(out, n->data(), false);
        break;
      case NodeType::Comment:
        appendComment(out, *n);
        break;
      case NodeType::Document:
      case NodeType::Fragment:
        descend = n->hasChildren();
        break;
    }
    if (descend) {
      n = n->firstChild();
      continue;
    }
    // Leave n, and every ancestor whose last child it was.
    while (true) {
      // Stops at root before looking at siblings, so outerHtml of one node never writes the nodes
      // after it.
      if (n == &root) return;
      if (n->nextSibling()) {
        n = n->nextSibling();
        break;
      }
      n = n->parent();
      // appendEndTag ignores non-elements, so climbing through a fragment or document writes
      // nothing.
      appendEndTag(out, *n);
    }
  }
}

std::string outerHtml(const Node& node) {
  std::string out;
  appendOuterHtml(out, node);
  return out;
}

std::string innerHtml(const Node& node) {
  std::string out;
  // Writes the children only, leaving out the node's own tag.
  for (const Node* c = node.firstChild(); c; c = c->nextSibling()) appendOuterHtml(out, *c);
  return out;
}

void appendEscaped(std::string& out, std::string_view s, bool attribute) {
  // `run` marks where uncopied text starts, so unescaped stretches are appended in one piece at
  // the next replacement or at the end.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const char* rep = nullptr;
    std::size_t width = 1;
    if (c == '&') {
      rep = "&amp;";
    } else if (c == '"' && attribute) {
      rep = "&quot;";
    } else if (c == '<' && !attribute) {
      rep = "&lt;";
    } else if (c == '>' && !attribute) {
      rep = "&gt;";
    } else if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
      rep = "&nbsp;";
      width = 2;
    }
    if (!rep) continue;
    out.append(s.data() + run, i - run);
    out += rep;
    run = i + width;
    i += width - 1;
  }
  out.append(s.data() + run, s.size() - run);
}

}  // namespace qm::html
