#include "sharing/shared_note_view.h"

#include "content/messages.h"
#include "core/text_utils.h"
#include "html/html_dom.h"
#include "html/html_parser.h"
#include "html/sanitizer.h"

namespace qm::sharing {

namespace {

bool startsWithWebScheme(std::string_view address) {
  std::string lower;
  for (char c : address) {
    if (static_cast<unsigned char>(c) <= 0x20) continue;  // browsers skip these inside schemes
    lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower.size() >= 6) break;
  }
  return lower.starts_with("http:") || lower.starts_with("https:") || lower.starts_with("//");
}

bool isMedia(const html::Node& n) {
  return n.isElement("img") || n.isElement("video") || n.isElement("audio") ||
         n.isElement("source") || n.isElement("track");
}

}  // namespace

std::string publicNoteHtml(std::string_view content) {
  const std::string clean = sanitizeHtml(content, SanitizeOptions{.remoteImages = false});
  auto root = html::parseFragment(clean);
  for (html::Node* n = root->firstChild(); n;) {
    if (n->isElement("img") && n->hasAttr("data-attachment-id")) {
      auto placeholder = html::Node::element("span", {{"class", "shared-attachment"}});
      placeholder->appendChild(html::Node::text(std::string(msg::sharedAttachment)));
      html::Node* at = placeholder.get();
      n->replaceWith(std::move(placeholder));
      n = at->nextSkippingChildren(root.get());
      continue;
    }
    // A checklist box shows its item's state (the item's data-checked, as the editor reads it);
    // the sanitiser keeps the box, disabled, but not its state.
    if (n->isElement("input")) {
      const html::Node* parent = n->parent();
      const html::Node* item = parent && parent->isElement("label") ? parent->parent() : nullptr;
      if (item && item->isElement("li") && item->attrValue("data-type") == "taskItem") {
        const std::string* state = item->attr("data-checked");
        if (state && (state->empty() || *state == "true")) {
          n->setAttr("checked", "checked");
        } else {
          n->removeAttr("checked");
        }
      }
    }
    // The sanitiser leaves a web address on media bound to an attachment (the editor never
    // writes one there); here nothing may load from the web at all.
    if (n->isElement() && isMedia(*n)) {
      if (const std::string* src = n->attr("src"); src && startsWithWebScheme(*src)) {
        n->removeAttr("src");
      }
    }
    n = n->next(root.get());
  }
  return html::innerHtml(*root);
}

SharedNoteView sharedNoteView(const SharedNote& note, const TimeZone& zone) {
  SharedNoteView view;
  view.title = displayTitle(note.title);
  const std::string when = formatDateTime(note.modifiedAt, zone);
  if (!when.empty()) view.updated = msg::fill(msg::sharedUpdated, {{"when", when}});
  view.html = publicNoteHtml(note.content);
  view.pageTitle = msg::fill(msg::sharedPageTitle, {{"title", view.title}});
  return view;
}

}  // namespace qm::sharing
