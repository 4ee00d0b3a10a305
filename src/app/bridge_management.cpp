// The notebook and tag management views, and templates.
#include "app/bridge_support.h"
#include "app/notebook_list_view.h"
#include "app/page.h"
#include "app/route.h"
#include "app/tag_list_view.h"
#include "app/templates.h"
#include "content/messages.h"

namespace qm {

namespace {

using Json = nlohmann::json;

// The filter text of a management view; absent or null filters nothing.
Result<std::string> filterParam(const Json& params) {
  auto filter = optionalStringParam(params, "filter");
  if (!filter) return Error{filter.message()};
  return filter->value_or("");
}

}  // namespace

void addManagementMethods(BridgeRegistry& r) {
  using Sync = BridgeRegistry::SyncHandler;

  r.add("getNotebookList",
        withRepo([](Page& page, Repository& repo, const Json& params) -> Result<Json> {
          auto filter = filterParam(params);
          if (!filter) return Error{filter.message()};
          return notebookListModel(*repo.getSnapshot(), *filter, page.scheduler().now(),
                                   page.zone());
        }));
  r.add("getTagList", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto filter = filterParam(params);
          if (!filter) return Error{filter.message()};
          return tagListModel(*repo.getSnapshot(), *filter);
        }));

  // Templates.
  r.add("getTemplatePicker",
        withRepo([](Page& page, Repository& repo, const Json&) -> Result<Json> {
          return templatePickerModel(*repo.getSnapshot(), page.scheduler().now(), page.zone());
        }));
  // The template made from a note, with the toast that offers to open it in the templates view.
  r.add("saveAsTemplate", Sync(byId([](Repository& repo, const std::string& id) {
          RecordPtr note = repo.getLive(Kind::Notes, id);
          if (!note) return Json(nullptr);
          RecordPtr made = repo.saveAsTemplate(id);
          const Route open{View{ViewKind::Templates, {}}, std::string(made->id())};
          return Json{{"template", noteJson(made)},
                      {"toast",
                       {{"message", msg::savedAsTemplate},
                        {"action", {{"label", msg::open}, {"route", routeToJson(open)}}}}}};
        })));
}

}  // namespace qm
