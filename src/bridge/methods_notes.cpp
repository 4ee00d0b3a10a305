// Notes: the operations that are not note actions.
#include "app/new_note.h"
#include "app/note_reminder.h"
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"

namespace qm::api {

Result<Json> newNote(Page&, Repository& repo, const NewNoteParams& p) {
  auto route = routeParam(p.route);
  if (!route) return Error{route.message(), route.code()};
  return newNoteJson(qm::newNote(repo, route->view, newNoteOptions(p.options)));
}

Result<Json> newTemplate(Page&, Repository& repo, const NewTemplateParams&) {
  return newNoteJson(qm::newTemplate(repo));
}

Result<Json> toggleReminderDone(Page&, Repository& repo, const ToggleReminderDoneParams& p) {
  return noteJson(qm::toggleReminderDone(repo, p.id));
}

Result<Json> clearReminder(Page&, Repository& repo, const ClearReminderParams& p) {
  return noteJson(qm::clearReminder(repo, p.id));
}

// The notebook chooser makes the notebook it names; it does not open it.
Result<Json> createNotebook(Page&, Repository& repo, const CreateNotebookParams& p) {
  return noteJson(repo.createNotebook(p.name, p.stack));
}

}  // namespace qm::api
