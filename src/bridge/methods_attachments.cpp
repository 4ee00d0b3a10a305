// Attachments: what a view needs before it hands the transport a file's bytes.
#include "app/page.h"
#include "attachments/display_type.h"
#include "attachments/upload_tickets.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"
#include "core/text_utils.h"

namespace qm::api {

// A file over MAX_ATTACHMENT_BYTES is refused with a message for the user before the note is even
// looked up, so an oversized file gets no address; only an unknown note is an error.
Result<Json> beginUpload(Page& page, Repository& repo, const BeginUploadParams& p) {
  if (p.size > MAX_ATTACHMENT_BYTES) {
    return Json{{"address", nullptr},
                {"refusal", p.name + ": " + std::string(msg::attachmentTooBig)}};
  }
  if (!repo.getLive(Kind::Notes, p.noteId)) return Error{"unknown note " + p.noteId, "failed"};
  UploadTicket ticket;
  ticket.repo = page.repository();
  ticket.noteId = p.noteId;
  ticket.name = p.name;
  ticket.mime = p.type;
  ticket.size = p.size;
  // With nobody signed in, the ticket's userId stays unset.
  if (const auto& user = page.gate().user()) ticket.userId = user->id;
  // The issued secret is the only link between this ticket and the later upload, and it forms the
  // last part of the returned address.
  const std::string secret =
      UploadTickets::shared().issue(std::move(ticket), page.scheduler().now());
  return Json{{"address", "/attachments/upload/" + secret}, {"refusal", nullptr}};
}

Result<Json> formatBytes(Page&, const FormatBytesParams& p) {
  return Json(qm::formatBytes(p.bytes));
}

}  // namespace qm::api
