#pragma once
// HTML5 parsing (gumbo) into the project's own tree. Character references are decoded, names
// of HTML elements and attributes are lower case (unknown elements keep the name they were
// written with, lower-cased), attributes keep their source order.
//
// Trees are bounded: nesting that would cost the parser more than linear time is flattened
// first (html_nesting_guard.h), and nodes deeper than kMaxTreeDepth are attached as children
// of their ancestor at that depth, as browsers do, so that code walking the tree never meets
// an unbounded depth.
#include <memory>
#include <string_view>

#include "html/html_dom.h"

namespace qm::html {

inline constexpr int kMaxTreeDepth = 1024;

// The input as the content of a div: a Fragment node holding the parsed nodes.
std::unique_ptr<Node> parseFragment(std::string_view html);

// The input as a whole document: a Document node holding html > head, body (missing parts are
// made up by the parser, as a browser does).
std::unique_ptr<Node> parseDocument(std::string_view html);

// The body element of a document made by parseDocument (nullptr for frameset documents).
Node* documentBody(const Node& document);

}  // namespace qm::html
