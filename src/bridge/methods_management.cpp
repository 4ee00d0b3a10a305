// The notebook and tag management views, and templates.
#include "app/notebook_list_view.h"
#include "app/page.h"
#include "app/route.h"
#include "app/tag_list_view.h"
#include "app/templates.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"

namespace qm::api {

Result<Json> getNotebookList(Page& page, Repository& repo, const GetNotebookListParams& p) {
  return notebookListModel(*repo.getSnapshot(), p.filter.value_or(""), page.scheduler().now(),
                           page.zone());
}

Result<Json> getTagList(Page&, Repository& repo, const GetTagListParams& p) {
  return tagListModel(*repo.getSnapshot(), p.filter.value_or(""));
}

// Built each time the picker opens: the built-in titles carry today's date.
Result<Json> getTemplatePicker(Page& page, Repository& repo, const GetTemplatePickerParams&) {
  return templatePickerModel(*repo.getSnapshot(), page.scheduler().now(), page.zone());
}

// The template made from a note, with the toast that offers to open it in the templates view.
Result<Json> saveAsTemplate(Page&, Repository& repo, const SaveAsTemplateParams& p) {
  RecordPtr note = repo.getLive(Kind::Notes, p.id);
  if (!note) return Json(nullptr);
  RecordPtr made = repo.saveAsTemplate(p.id);
  const Route open{View{ViewKind::Templates, {}}, std::string(made->id())};
  return Json{{"template", noteJson(made)},
              {"toast",
               {{"message", msg::savedAsTemplate},
                {"action", {{"label", msg::open}, {"route", routeToJson(open)}}}}}};
}

}  // namespace qm::api
