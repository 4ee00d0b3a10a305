// The sidebar, the note list and the tasks view.
#include "app/note_list.h"
#include "app/page.h"
#include "app/sidebar.h"
#include "app/tasks_view.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/note_body.h"
#include "core/text_utils.h"

namespace qm::api {

namespace {

// An answer's version is a digest of what it says: the view sends back the version it holds and
// is told "unchanged" instead of being sent the same thing again, so it need not draw it again.
std::string digest(const std::string& text) {
  std::uint64_t h = 0xcbf29ce484222325ull;  // FNV-1a
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kHex[h & 15];
  return out;
}

Json versioned(Json answer, const std::optional<std::string>& have) {
  std::string version = digest(answer.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (have && *have == version) return Json{{"unchanged", true}, {"version", std::move(version)}};
  answer["version"] = std::move(version);
  return answer;
}

}  // namespace

Result<Json> getSidebar(Page& page, Repository& repo, const GetSidebarParams& p) {
  std::optional<Route> route;
  if (!p.route.is_null()) {
    auto parsed = routeParam(p.route);
    if (!parsed) return Error{parsed.message(), parsed.code()};
    route = *parsed;
  }
  const SnapshotPtr snap = repo.getSnapshot();
  AccountInfo account;
  if (const auto& user = page.gate().user()) account.email = user->email;
  // Without an engine (local-only mode) the line stays "offline-only" and the command disabled.
  if (auto engine = page.syncEngine())
    setSyncStatus(account, engine->getStatus(), page.scheduler().now(), page.zone());
  // Every starred note only when the view asks for all of them.
  return versioned(sidebarModel(*snap, page.prefs(), route, account,
                                p.allShortcuts ? SIZE_MAX : SIDEBAR_SHORTCUTS),
                   p.have);
}

Result<Json> getNoteList(Page& page, Repository& repo, const GetNoteListParams& p) {
  auto route = routeParam(p.route);
  if (!route) return Error{route.message(), route.code()};
  NoteListRequest req;
  req.route = *route;
  req.offset = static_cast<std::size_t>(p.offset);
  req.limit = static_cast<std::size_t>(p.limit);
  req.sort = page.prefs().noteSort();
  req.density = page.prefs().noteDensity();
  return versioned(page.noteList().build(repo.getSnapshot(), req), p.have);
}

Result<Json> getTasks(Page& page, Repository& repo, const GetTasksParams& p) {
  auto filter = taskFilterFromName(p.filter);
  if (!filter) return Error{"unknown filter", "badParams"};
  return tasksModel(*repo.getSnapshot(), *filter, page.scheduler().now(), page.zone());
}

Result<Json> setTaskChecked(Page&, Repository& repo, const SetTaskCheckedParams& p) {
  RecordPtr note = repo.getLive(Kind::Notes, p.noteId);
  if (!note) return Json(nullptr);
  const std::string content(note->str(field::content));
  repo.updateNote(p.noteId, {{field::content, qm::content::setTaskChecked(
                                                  content, static_cast<int>(p.index), p.checked)}});
  return Json(nullptr);
}

}  // namespace qm::api
