// Importing ENEX and JEX files: the page's import, its uploads and the user's answers. The
// import itself runs in the page (app/page_import) and talks to the views through events.
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"

namespace qm::api {

namespace {

// The page's import with this id, while it is not over.
std::shared_ptr<PageImport> importOf(Page& page, std::string_view id) {
  auto& current = page.currentImport();
  if (!current || current->id() != id || current->ended()) return nullptr;
  return current;
}

Json refusal(std::string text) {
  return Json{{"importId", nullptr}, {"uploads", Json::array()}, {"refusal", std::move(text)}};
}

}  // namespace

Result<Json> beginImport(Page& page, Repository&, const BeginImportParams& p) {
  auto& current = page.currentImport();
  if (current && !current->ended()) {
    if (current->started()) return refusal(std::string(msg::importBusy));
    // Files chosen again before the last choice was sent: the newer choice wins.
    current->abandon();
    current.reset();
  }
  if (!p.files.is_array() || p.files.empty() || p.files.size() > PageImport::MAX_FILES) {
    return Error{"params.files must list 1 to " + std::to_string(PageImport::MAX_FILES) + " files",
                 "failed"};
  }
  std::vector<ImportFileStart> files;
  for (const Json& f : p.files) {
    ImportFileStart start{f.at("name").get<std::string>(), f.at("size").get<std::int64_t>()};
    if (start.size < 0) return Error{"a file size below 0", "failed"};
    if (start.size > PageImport::MAX_FILE_BYTES) {
      return refusal(msg::fill(msg::importFileTooLarge, {{"file", start.name}}));
    }
    files.push_back(std::move(start));
  }
  std::optional<std::string> userId;
  if (const auto& user = page.gate().user()) userId = user->id;
  auto made = PageImport::create(
      p.kind == "jex" ? ImportKind::Jex : ImportKind::Enex, std::move(files), page.repository(),
      std::move(userId),
      [&page](std::string_view event, Json data) { page.notify(event, std::move(data)); },
      page.scheduler().now());
  if (!made) return Error{made.message(), "failed"};
  current = *made;
  return Json{
      {"importId", current->id()}, {"uploads", current->uploadAddresses()}, {"refusal", nullptr}};
}

Result<Json> runImport(Page& page, Repository&, const RunImportParams& p) {
  auto imp = importOf(page, p.importId);
  if (!imp || imp->started()) return Json(false);
  if (!imp->uploaded()) {
    imp->abandon();
    page.currentImport().reset();
    return Json(false);
  }
  std::weak_ptr<PageImport> weak = imp;
  return Json(imp->run(page.scheduler().executor(), importWorker(), [&page, weak] {
    // Called only while the page is there: leaving abandons the import first.
    auto& current = page.currentImport();
    if (current && current == weak.lock()) current.reset();
  }));
}

Result<Json> answerImport(Page& page, Repository&, const AnswerImportParams& p) {
  auto imp = importOf(page, p.importId);
  return Json(imp && imp->answer(p.confirmed));
}

Result<Json> cancelImport(Page& page, Repository&, const CancelImportParams& p) {
  auto imp = importOf(page, p.importId);
  if (!imp) return Json(false);
  if (imp->started()) {
    imp->cancel();  // the run ends with its own toast and `importEnded`
  } else {
    imp->abandon();
    page.currentImport().reset();
  }
  return Json(true);
}

}  // namespace qm::api
