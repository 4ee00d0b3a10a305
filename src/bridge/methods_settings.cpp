// The settings view and the web clipper.
#include "app/new_note.h"
#include "app/page.h"
#include "app/settings_view.h"
#include "app/web_clip.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"
#include "content/note_body.h"
#include "sync/sync_engine.h"

namespace qm::api {

// input.sync points at the local status, which stays alive until settingsModel returns. When there
// is no sync engine, input.sync is left at its default and email is left unset if no user is
// signed in.
Result<Json> getSettings(Page& page, Repository& repo, const GetSettingsParams& p) {
  SettingsInput input;
  if (const auto& user = page.gate().user()) input.email = user->email;
  sync::SyncStatus status;
  if (auto engine = page.syncEngine()) {
    status = engine->getStatus();
    input.sync = &status;
  }
  input.origin = p.origin;
  return settingsModel(*repo.getSnapshot(), page.prefs(), input, page.zone());
}

// Returns null when the fragment is not a clip address. A clip address without a clip still
// answers, with a null clip. The returned fragment is the default Route's, for replacing the clip
// address.
Result<Json> captureClip(Page&, const CaptureClipParams& p) {
  auto address = readClipAddress(p.fragment);
  if (!address) return Json(nullptr);
  return Json{{"clip", address->clip ? clipJson(*address->clip) : Json(nullptr)},
              {"fragment", buildRoute(Route{})}};
}

Result<Json> askClip(Page&, const AskClipParams& p) {
  auto clip = readKeptClip(p.stored);
  if (!clip) return Json(nullptr);
  return clipQuestion(*clip);
}

// The route is checked before the clip, so a bad route fails even when the clip is also bad. A
// clip that clipFromJson rejects gives null and no note. The body passes through canonicalBody
// before it is stored, and the toast is added to the usual newNoteJson answer.
Result<Json> saveClip(Page&, Repository& repo, const SaveClipParams& p) {
  auto route = routeParam(p.route);
  if (!route) return Error{route.message(), route.code()};
  // The clip comes back from the view: its address and limits are checked again.
  auto clip = clipFromJson(p.clip);
  if (!clip) return Json(nullptr);
  NewNoteOptions options;
  options.title = clipNoteTitle(*clip);
  options.content = content::canonicalBody(clipContent(*clip));
  options.sourceUrl = clip->url;
  Json out = newNoteJson(qm::newNote(repo, route->view, options));
  out["toast"] = msg::clipSaved;
  return out;
}

}  // namespace qm::api
