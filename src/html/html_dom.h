#pragma once
// A small mutable HTML tree: documents, fragments, elements (attributes in source order), text
// and comments. The sanitiser, the HTML body conversion and the ENEX/JEX/Apple Notes importers
// all work on it, so it favours cheap local edits: children are a doubly linked list, so that
// insertion, removal, replacement and moving take constant time wherever they happen.
//
// A parent owns its children. Detached nodes travel as std::unique_ptr<Node>; nodes inside a
// tree are addressed by plain pointers that stay valid until the node is removed or destroyed.
// Nothing here recurses over the tree, so arbitrarily deep trees built by hand are safe too.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qm::html {

enum class NodeType : std::uint8_t { Document, Fragment, Element, Text, Comment };
enum class Namespace : std::uint8_t { Html, Svg, MathMl };

struct Attribute {
  std::string name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};

class Node {
 public:
  using Predicate = std::function<bool(const Node&)>;

  static std::unique_ptr<Node> document();
  static std::unique_ptr<Node> fragment();
  // Names of HTML elements are lower case; the caller passes them so.
  static std::unique_ptr<Node> element(std::string name, std::vector<Attribute> attributes = {},
                                       Namespace ns = Namespace::Html);
  static std::unique_ptr<Node> text(std::string data);
  static std::unique_ptr<Node> comment(std::string data);

  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // --- kind ---
  NodeType type() const { return type_; }
  bool isElement() const { return type_ == NodeType::Element; }
  // An HTML element of this name.
  bool isElement(std::string_view name) const {
    return type_ == NodeType::Element && ns_ == Namespace::Html && name_ == name;
  }
  bool isText() const { return type_ == NodeType::Text; }
  bool isComment() const { return type_ == NodeType::Comment; }
  bool isContainer() const { return type_ == NodeType::Document || type_ == NodeType::Fragment; }
  const std::string& name() const { return name_; }  // empty unless an element
  Namespace ns() const { return ns_; }
  void setName(std::string name) { name_ = std::move(name); }

  // Text of a text or comment node.
  const std::string& data() const { return data_; }
  void setData(std::string data) { data_ = std::move(data); }

  // --- attributes (elements) ---
  const std::vector<Attribute>& attributes() const { return attributes_; }
  std::vector<Attribute>& attributes() { return attributes_; }
  bool hasAttr(std::string_view name) const { return attr(name) != nullptr; }
  // The value, or nullptr when the attribute is absent.
  const std::string* attr(std::string_view name) const;
  // The value, or "" when absent.
  std::string_view attrValue(std::string_view name) const;
  // Replaces the value in place when present (keeping the order), else appends.
  void setAttr(std::string_view name, std::string value);
  bool removeAttr(std::string_view name);
  // Removes every attribute the predicate accepts; returns how many went.
  std::size_t removeAttrsIf(const std::function<bool(const Attribute&)>& predicate);

  // --- navigation ---
  Node* parent() const { return parent_; }
  Node* firstChild() const { return first_; }
  Node* lastChild() const { return last_; }
  Node* nextSibling() const { return next_; }
  Node* previousSibling() const { return prev_; }
  bool hasChildren() const { return first_ != nullptr; }
  Node* firstElementChild() const;
  Node* nextElementSibling() const;
  Node* previousElementSibling() const;
  // Copies of the child lists: safe to iterate while the tree changes.
  std::vector<Node*> children() const;
  std::vector<Node*> elementChildren() const;
  // True when other is this node or one of its descendants.
  bool contains(const Node* other) const;
  // This node or its nearest ancestor that is an HTML element of the name.
  Node* closest(std::string_view name);
  // Pre-order walk inside root: the node after this one, or nullptr at the end of root.
  // nextSkippingChildren steps over this node's descendants.
  Node* next(const Node* root) const;
  Node* nextSkippingChildren(const Node* root) const;

  // --- queries over descendants (this node excluded), in document order ---
  Node* findFirst(std::string_view name) const;
  std::vector<Node*> findAll(std::string_view name) const;
  Node* findFirstIf(const Predicate& predicate) const;
  std::vector<Node*> findAllIf(const Predicate& predicate) const;
  // First descendant HTML element with the attribute, optionally with exactly that value.
  Node* findByAttr(std::string_view attrName) const;
  Node* findByAttr(std::string_view attrName, std::string_view value) const;

  // The concatenated text of every descendant text node.
  std::string textContent() const;
  // Replaces the children with one text node (none for an empty text).
  void setTextContent(std::string text);

  // --- changing the tree. Each returns the inserted node. ---
  Node* appendChild(std::unique_ptr<Node> child);
  Node* prependChild(std::unique_ptr<Node> child);
  // Inserts before ref, a child of this node; a null ref appends. insertAfter with a null
  // ref prepends.
  Node* insertBefore(std::unique_ptr<Node> child, Node* ref);
  Node* insertAfter(std::unique_ptr<Node> child, Node* ref);
  // Siblings of this node (which must have a parent).
  Node* before(std::unique_ptr<Node> sibling);
  Node* after(std::unique_ptr<Node> sibling);
  // Detaches this node from its parent and hands it over.
  std::unique_ptr<Node> remove();
  // Puts replacement where this node was and hands this node over.
  std::unique_ptr<Node> replaceWith(std::unique_ptr<Node> replacement);
  // Moves all children to target, before ref (a child of target) or at the end.
  void moveChildrenTo(Node& target, Node* ref = nullptr);
  // Replaces this node by its children and destroys it. Returns the first moved child.
  Node* unwrap();
  // Puts wrapper where this node is and this node inside it (as its last child).
  Node* wrapWith(std::unique_ptr<Node> wrapper);
  void removeChildren();

  // A copy of this node; deep copies the descendants too.
  std::unique_ptr<Node> clone(bool deep = true) const;

 private:
  Node(NodeType type, std::string name, std::string data, std::vector<Attribute> attributes,
       Namespace ns);
  Node* link(std::unique_ptr<Node> child, Node* before);

  NodeType type_;
  Namespace ns_;
  std::string name_;
  std::string data_;
  std::vector<Attribute> attributes_;
  Node* parent_ = nullptr;
  Node* first_ = nullptr;
  Node* last_ = nullptr;
  Node* next_ = nullptr;
  Node* prev_ = nullptr;
};

// Elements written without an end tag (and without a slash).
bool isVoidElement(std::string_view name);

// The node's own markup: an element with its tags, a text escaped, a comment as <!--…-->; a
// document or fragment gives its children. Attribute values are always double-quoted; text is
// escaped with &amp; &lt; &gt; and the no-break space as &nbsp;, attribute values with &amp;
// &quot; and &nbsp;. Text is escaped inside every element, script and style included, so that
// the output never carries markup the tree did not hold as elements.
std::string outerHtml(const Node& node);
// The markup of the children only.
std::string innerHtml(const Node& node);
void appendOuterHtml(std::string& out, const Node& node);
// Appends text (or, with `attribute`, a double-quoted attribute value) escaped as above.
void appendEscaped(std::string& out, std::string_view s, bool attribute);

}  // namespace qm::html
