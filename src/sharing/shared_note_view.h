#pragma once
// What the public shared-note view draws for a loaded note. The body is prepared here, never in
// the view: sanitised with remote media off (reading a shared note tells no third party who
// read it), attachment pictures replaced by a placeholder (attachment bytes are never served to
// the public), and check boxes disabled.
#include <string>
#include <string_view>

#include "core/local_time.h"
#include "sharing/share_links.h"

namespace qm::sharing {

std::string publicNoteHtml(std::string_view content);

struct SharedNoteView {
  std::string title;      // the display title
  std::string updated;    // "Atjaunināta <date and time>", or "" when the time is unreadable
  std::string html;       // publicNoteHtml of the content
  std::string pageTitle;  // "<title> — Quillmark"
};

SharedNoteView sharedNoteView(const SharedNote& note, const TimeZone& zone);

}  // namespace qm::sharing
