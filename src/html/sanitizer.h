#pragma once
// The one sanitiser for foreign note content: every importer runs it on each note before the
// note is created, the single-note export runs it, and the public note view runs it with
// remoteImages off. The result holds only allowed HTML elements and attributes, written in the
// content's double-quoted form. Link addresses follow the one link rule (link_rules.h), so a
// link the editor accepts survives here too.
#include <string>
#include <string_view>

namespace qm {

namespace html {
class Node;
}

struct SanitizeOptions {
  // False removes pictures and media that load from the web (http/https src, not bound to an
  // attachment), so that viewing a note does not tell a third party who looked: pictures,
  // sources and text tracks go, a video or audio player is replaced by links to its addresses.
  bool remoteImages = true;
};

std::string sanitizeHtml(std::string_view html, const SanitizeOptions& options = {});

// The same, in place on a parsed fragment (for callers that go on working on the tree). True
// when an element was unwrapped: its children may then sit where a parser never puts them, so
// the caller reads the written tree again (sanitizeHtml does until it settles).
bool sanitizeTree(html::Node& root, const SanitizeOptions& options = {});

}  // namespace qm
