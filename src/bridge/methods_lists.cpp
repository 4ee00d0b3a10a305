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
  // Every starred note only when the view asks for all of them.
  return sidebarModel(*snap, page.prefs(), route, account,
                      p.allShortcuts ? SIZE_MAX : SIDEBAR_SHORTCUTS);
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
  return page.noteList().build(repo.getSnapshot(), req);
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
