// Importing ENEX and JEX files, Markdown folders and Apple Notes: the page's import, its uploads
// and the user's answers. The import itself runs in the page (app/page_import) and talks to the
// views through events.
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/messages.h"
#include "interchange/markdown_import.h"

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
  const bool folder = p.kind == "markdown";
  const std::size_t most = folder ? PageImport::MAX_FOLDER_FILES : PageImport::MAX_FILES;
  if (!p.files.is_array() || p.files.empty() || p.files.size() > most) {
    return Error{"params.files must list 1 to " + std::to_string(most) + " files", "failed"};
  }
  std::vector<ImportFileStart> files;
  bool markdown = false;
  for (const Json& f : p.files) {
    ImportFileStart start{f.at("name").get<std::string>(), f.at("size").get<std::int64_t>(), {}};
    if (folder) {
      auto path = f.find("path");
      if (path == f.end() || !path->is_string() || !isSafeRelativePath(path->get<std::string>()))
        return Error{"params.files: every file of a folder needs a relative path", "failed"};
      start.path = path->get<std::string>();
      markdown = markdown || (isMarkdownPath(start.path) && !isHiddenFolderPath(start.path));
    }
    if (start.size < 0) return Error{"a file size below 0", "failed"};
    if (start.size > PageImport::MAX_FILE_BYTES) {
      return refusal(msg::fill(msg::importFileTooLarge, {{"file", start.name}}));
    }
    files.push_back(std::move(start));
  }
  // Nothing to read: said before a byte is sent.
  if (folder && !markdown) return refusal(std::string(msg::importNoMarkdown));
  std::optional<std::string> userId;
  if (const auto& user = page.gate().user()) userId = user->id;
  auto made = PageImport::create(
      folder ? ImportKind::Markdown : (p.kind == "jex" ? ImportKind::Jex : ImportKind::Enex),
      std::move(files), page.repository(), std::move(userId),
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

Result<Json> appleNotesAvailable(Page& page, Repository&, const AppleNotesAvailableParams&) {
  // Finishing is how the host says it can read Apple Notes; it also clears what an interrupted
  // import left behind. A running import's files are left alone.
  const auto& source = page.appleNotes();
  if (!source) return Json(false);
  auto& current = page.currentImport();
  if (current && !current->ended() && current->started()) return Json(true);
  return Json(source->finish());
}

Result<Json> importAppleNotes(Page& page, Repository&, const ImportAppleNotesParams&) {
  auto& current = page.currentImport();
  if (current && !current->ended()) {
    if (current->started()) return refusal(std::string(msg::importBusy));
    current->abandon();
    current.reset();
  }
  if (!page.appleNotes()) return Error{"Apple Notes cannot be read here", "failed"};
  std::optional<std::string> userId;
  if (const auto& user = page.gate().user()) userId = user->id;
  auto made = PageImport::create(
      ImportKind::AppleNotes, {}, page.repository(), std::move(userId),
      [&page](std::string_view event, Json data) { page.notify(event, std::move(data)); },
      page.scheduler().now(), page.appleNotes());
  if (!made) return Error{made.message(), "failed"};
  current = *made;
  std::weak_ptr<PageImport> weak = current;
  current->run(page.scheduler().executor(), importWorker(), [&page, weak] {
    auto& now = page.currentImport();
    if (now && now == weak.lock()) now.reset();
  });
  return Json{{"importId", current->id()}, {"uploads", Json::array()}, {"refusal", nullptr}};
}

}  // namespace qm::api
