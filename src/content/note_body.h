#pragma once
// The stored form of a note body. Every body the core writes (from the editor, a template, an
// import, the tasks view) goes through canonicalBody, which reads it the way the note editor
// reads HTML and writes it back exactly as the editor's serialiser does, after sanitising it.
// So stored content has one form, whoever wrote it, and everything derived from it (text,
// checklist items, links, attachment references) is read from the tree, not from the text.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::html {
class Node;
}  // namespace qm::html

namespace qm::content {

// The canonical, sanitised HTML of a body: "" when it holds no text and no leaf (picture, file,
// rule, line break).
std::string canonicalBody(std::string_view html);

// The same for a body already parsed, whose children are the body (sanitised in place): the
// stored form of the tree as canonicalBody gives it for the tree's trimmed inner HTML. For
// importers that reshape a parsed body, so that each body is parsed once.
std::string canonicalBodyOfTree(html::Node& root);

// A checklist item, in document order: its own text (nested items excluded) and state.
struct TaskEntry {
  std::string text;
  bool checked = false;
};

// What the rest of the core reads from a body.
struct BodyFacts {
  std::vector<TaskEntry> tasks;
  std::vector<std::string> links;          // link addresses, in order, repeats kept
  std::vector<std::string> attachmentIds;  // pictures and files bound to attachments, in order
};

BodyFacts bodyFacts(std::string_view html);

// The body with checklist item `index` (document order) set to `checked`, in canonical form;
// an index with no item leaves the body as it is (canonical).
std::string setTaskChecked(std::string_view html, int index, bool checked);

// The address to store for a link the user typed: trimmed, or nullopt when it is empty or not
// an allowed link address.
std::optional<std::string> normalizeLink(std::string_view address);

}  // namespace qm::content
