// The full backup download (the archive itself is streamed by the transport).
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"
#include "interchange/backup_tickets.h"
#include "interchange/jex_export.h"

namespace qm::api {

// The ticket is bound to the page's repository, with a file name derived from the current time.
// Its secret is returned on its own and also inside the download URL.
Result<Json> prepareBackup(Page& page, Repository&, const PrepareBackupParams&) {
  const TimePoint now = page.scheduler().now();
  BackupTicket t = BackupTickets::shared().issue(page.repository(), backupFileName(now), now);
  return Json{{"ticket", t.secret}, {"url", "/backup/" + t.secret}, {"fileName", t.fileName}};
}

Result<Json> finishBackup(Page&, Repository&, const FinishBackupParams& p) {
  const auto outcome = BackupTickets::shared().outcome(p.ticket);
  // An unknown ticket and one whose state is not Done look the same to the view: not done, 0
  // missing, and the failure message.
  if (!outcome || outcome->state != BackupOutcome::State::Done) {
    return Json{{"done", false}, {"missing", 0}, {"message", msg::backupFailed}};
  }
  // Only a positive missing count changes the message. For example, 3 missing attachments fill "3"
  // into the count placeholder; 0 gives the plain downloaded text.
  const std::string message =
      outcome->missing > 0
          ? msg::fill(msg::backupMissingAttachments, {{"count", std::to_string(outcome->missing)}})
          : std::string(msg::backupDownloaded);
  return Json{{"done", true}, {"missing", outcome->missing}, {"message", message}};
}

}  // namespace qm::api
