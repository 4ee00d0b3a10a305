// Public note links: the share and stop-sharing flows, and the public view's note.
#include "app/note_pane.h"
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"
#include "core/log.h"
#include "sharing/share_links.h"
#include "sharing/shared_note_view.h"

namespace qm::api {

namespace {

Json shareOutcome(std::optional<std::string> link, std::optional<std::string_view> toast) {
  return Json{{"link", link ? Json(*link) : Json(nullptr)},
              {"toast", toast ? Json(std::string(*toast)) : Json(nullptr)}};
}

// Public links start with the web app origin; a deployment without one configured is served
// from the web app itself, whose origin the page gives.
std::optional<std::string> linkOrigin(const sync::BackendClient& client, std::string_view page) {
  if (!client.settings().webAppOrigin.empty()) return client.settings().webAppOrigin;
  if (page.starts_with("http://") || page.starts_with("https://")) return std::string(page);
  return std::nullopt;
}

}  // namespace

Task<Result<Json>> loadSharedNote(Page& page, const LoadSharedNoteParams& p) {
  sync::BackendClient* client = page.sharedNoteClient();
  if (!client) co_return Json{{"state", "error"}, {"note", nullptr}};
  auto loaded = co_await sharing::loadSharedNote(*client, p.token);
  if (!loaded) {
    logLine("sharing", "loading a shared note failed: " + loaded.message());
    co_return Json{{"state", "error"}, {"note", nullptr}};
  }
  if (!*loaded) co_return Json{{"state", "missing"}, {"note", nullptr}};
  const sharing::SharedNoteView view = sharing::sharedNoteView(**loaded, page.zone());
  co_return Json{{"state", "note"},
                 {"note",
                  {{"title", view.title},
                   {"updated", view.updated},
                   {"html", view.html},
                   {"pageTitle", view.pageTitle}}}};
}

Task<Result<Json>> shareNote(Page& page, const ShareNoteParams& p) {
  std::shared_ptr<Repository> repo = page.repository();
  if (!repo) co_return Error{"session not open", "sessionNotOpen"};
  sync::BackendClient* client = page.backend();
  std::shared_ptr<sync::SyncEngine> engine = page.syncEngine();
  if (!client || !engine) co_return shareOutcome(std::nullopt, msg::shareNeedsAccount);
  if (!page.online()) co_return shareOutcome(std::nullopt, msg::shareNeedsNetwork);
  // Only ordinary notes are offered; anything else asked for is refused like a failed link.
  RecordPtr note = repo->getLive(Kind::Notes, p.id);
  const auto origin = linkOrigin(*client, p.origin);
  if (!note || noteState(*note) != NoteState::Normal || !origin) {
    co_return shareOutcome(std::nullopt, msg::shareFailed);
  }
  // The note must be on the backend before a link can point at it; a failed run shows in the
  // engine's own status, and the link is still looked up or made.
  co_await engine->sync();
  auto link = co_await sharing::ensureShareLink(*client, *origin, p.id);
  if (!link) {
    logLine("sharing", "making a link failed: " + link.message());
    co_return shareOutcome(std::nullopt, msg::shareFailed);
  }
  co_return shareOutcome(std::move(*link), std::nullopt);
}

Task<Result<Json>> stopSharing(Page& page, const StopSharingParams& p) {
  if (!page.repository()) co_return Error{"session not open", "sessionNotOpen"};
  sync::BackendClient* client = page.backend();
  if (!client) co_return Json{{"toast", nullptr}};
  Status revoked = co_await sharing::revokeShareLink(*client, p.id);
  if (!revoked) logLine("sharing", "stopping a share failed: " + revoked.message());
  co_return Json{{"toast", std::string(revoked ? msg::sharingStopped : msg::stopSharingFailed)}};
}

}  // namespace qm::api
