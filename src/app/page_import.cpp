/*
 * Prepares and runs one page's import of uploaded files or of Apple Notes. create checks the file
 * list, makes a private temporary folder and issues one upload ticket per file; a ticket's
 * callback marks its file received. run starts flow only after every file has arrived. flow
 * connects the import hooks to page events, picks the importer by kind, then deletes the files and
 * reports the end. cancel and abandon set the shared cancel flag and wake a pending confirmation;
 * abandon also drops the callbacks, so nothing more is sent.
 */
#include "app/page_import.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/route.h"
#include "attachments/upload_tickets.h"
#include "content/messages.h"
#include "core/ids.h"
#include "core/strings.h"
#include "interchange/import_flow.h"

namespace qm {

// One static thread, created on first call and shared by every caller, so work posted here runs
// one job at a time.
Executor importWorker() {
  static asio::thread_pool pool(1);
  return pool.get_executor();
}

// Rejects absolute paths, NUL bytes, invalid UTF-8, and any empty, "." or ".." segment. For
// example, "a/../b" fails at "..", "a//b" fails at the empty middle segment and "a/" fails at the
// empty last segment.
bool isSafeRelativePath(std::string_view path) {
  if (path.empty() || path.size() > 4096 || path.front() == '/') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  for (std::size_t i = 0; i < path.size();) {
    const std::size_t at = i;
    // A decoded U+FFFD is taken as an invalid sequence unless the bytes at that position are that
    // character's own three-byte encoding.
    if (decodeUtf8(path, i) == 0xFFFD && path.compare(at, 3, "\xEF\xBF\xBD") != 0) return false;
  }
  std::size_t start = 0;
  // The `<=` lets the loop check the segment after the last slash; start then becomes size() + 1,
  // which ends the loop.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = path.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = slash + 1;
  }
  return true;
}

Result<std::shared_ptr<PageImport>> PageImport::create(
    ImportKind kind, std::vector<ImportFileStart> files, std::shared_ptr<Repository> repo,
    std::optional<std::string> userId, Emit emit, TimePoint now,
    std::shared_ptr<AppleNotesSource> appleNotes) {
  // Markdown folders may hold up to MAX_FOLDER_FILES files and the other file kinds MAX_FILES.
  // Apple Notes takes no files but needs a source.
  const std::size_t most = kind == ImportKind::Markdown ? MAX_FOLDER_FILES : MAX_FILES;
  if (kind == ImportKind::AppleNotes) {
    if (!files.empty() || !appleNotes) return Error{"Apple Notes cannot be read here", "failed"};
  } else if (files.empty() || files.size() > most) {
    return Error{"no files or too many", "failed"};
  }
  if (kind == ImportKind::Markdown) {
    for (const ImportFileStart& f : files)
      if (!isSafeRelativePath(f.path))
        return Error{"a file's path is not a relative path", "failed"};
  }
  std::shared_ptr<PageImport> self(new PageImport());
  self->kind_ = kind;
  self->appleNotes_ = std::move(appleNotes);
  self->id_ = newUuid();
  self->repo_ = std::move(repo);
  self->userId_ = std::move(userId);
  self->emit_ = std::move(emit);

  // A folder of our own, readable by nobody else; the files in it are named by position, never
  // by the names the browser sent.
  std::error_code ec;
  std::string unique = newUuid();
  std::erase(unique, '-');
  self->folder_ = std::filesystem::temp_directory_path(ec) / ("quillmark-import-" + unique);
  // create_directory returning false, as it does for a folder that already exists, fails the
  // import just as an error does.
  if (ec || !std::filesystem::create_directory(self->folder_, ec) || ec) {
    return Error{"cannot make a folder for the import: " + ec.message(), "failed"};
  }
  // owner_all with replace leaves no access for the group or for others.
  std::filesystem::permissions(self->folder_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, ec);

  std::weak_ptr<PageImport> weak = self;
  for (std::size_t i = 0; i < files.size(); ++i) {
    File f;
    f.name = std::move(files[i].name);
    f.relativePath = std::move(files[i].path);
    f.size = files[i].size;
    f.path = self->folder_ / std::to_string(i);
    UploadTicket ticket;
    ticket.repo = self->repo_;
    ticket.name = f.name;
    ticket.size = f.size;
    ticket.userId = self->userId_;
    ticket.importFile = f.path;
    // The callback holds only a weak pointer, so it neither keeps the import alive nor touches it
    // once it is gone.
    ticket.stored = [weak, i](bool ok) {
      auto s = weak.lock();
      // A file counts as received only when it was stored before the run started and before any
      // cancel.
      if (s && ok && !s->started_ && !s->cancel_->load()) s->files_[i].received = true;
    };
    f.ticket = UploadTickets::shared().issue(std::move(ticket), now);
    self->addresses_.push_back("/import/upload/" + f.ticket);
    self->files_.push_back(std::move(f));
  }
  return self;
}

PageImport::~PageImport() {
  removeFiles();
}

bool PageImport::uploaded() const {
  for (const File& f : files_) {
    if (!f.received) return false;
  }
  return true;
}

void PageImport::send(std::string_view event, nlohmann::json data) {
  if (emit_) emit_(event, std::move(data));
}

void PageImport::removeFiles() {
  for (const File& f : files_) UploadTickets::shared().revoke(f.ticket);
  // This also runs from the destructor after cancel or flow has already cleaned up; remove_all on
  // a folder that is already gone removes nothing.
  if (folder_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
  if (ec) std::cerr << "[import] cannot remove " << folder_ << ": " << ec.message() << "\n";
}

bool PageImport::answer(bool confirmed) {
  // One answer per question: a call with no question pending, or a second answer, returns false.
  if (!asking_ || answer_) return false;
  answer_ = confirmed;
  answered_.notifyAll();
  return true;
}

void PageImport::cancel() {
  cancel_->store(true);
  answered_.notifyAll();
  // Once the import is running, flow removes the files itself when it ends.
  if (!started_) removeFiles();
}

void PageImport::abandon() {
  cancel_->store(true);
  emit_ = nullptr;
  ended_cb_ = nullptr;
  answered_.notifyAll();
  removeFiles();
}

Task<bool> PageImport::askConfirmation(nlohmann::json question) {
  if (cancel_->load()) co_return false;
  asking_ = true;
  answer_.reset();
  send("importConfirm", std::move(question));
  while (!answer_ && !cancel_->load()) co_await answered_.wait();
  asking_ = false;
  co_return answer_.value_or(false) && !cancel_->load();
}

bool PageImport::run(Executor home, Executor worker, std::function<void()> ended) {
  // Refuses to start twice, to start after a cancel, or to start before every file is uploaded.
  if (started_ || cancel_->load() || !uploaded()) return false;
  started_ = true;
  ended_cb_ = std::move(ended);
  // shared_from_this keeps the import alive until flow returns, even if the page drops its
  // pointer.
  spawnDetached(home, flow(shared_from_this(), std::move(worker)), "import");
  return true;
}

Task<void> PageImport::flow(std::shared_ptr<PageImport> self, Executor worker) {
  // The hooks capture this raw pointer; `self` keeps the object alive while the importers run.
  PageImport* p = self.get();
  ImportFlowHooks hooks;
  hooks.toast = [p](const std::string& text) {
    p->lastToast_ = text;
    p->send("importToast", {{"importId", p->id_}, {"message", text}, {"report", nullptr}});
  };
  hooks.confirm = [p](const ImportConfirmation& q) -> Task<bool> {
    std::string message;
    for (const std::string& line : q.lines) {
      // Empty lines are dropped and the rest are joined with newlines.
      if (line.empty()) continue;
      if (!message.empty()) message += "\n";
      message += line;
    }
    return p->askConfirmation({{"importId", p->id_},
                               {"title", q.title},
                               {"message", message},
                               {"confirm", q.confirmLabel},
                               {"writes", q.writes}});
  };
  hooks.readProgress = [p](const EnexReadProgress& r) {
    // Example: 512 of 2048 bytes gives 25; a zero total gives 0.
    const int percent = r.totalBytes > 0 ? static_cast<int>(r.bytesRead * 100 / r.totalBytes) : 0;
    // An event is sent only when the whole percent changes, which limits the number of reading
    // events.
    if (percent == p->lastReadPercent_) return;
    p->lastReadPercent_ = percent;
    p->send("importProgress", {{"importId", p->id_},
                               {"phase", "reading"},
                               {"done", r.bytesRead},
                               {"total", r.totalBytes},
                               {"message", msg::importReading}});
  };
  hooks.writeProgress = [p](const ImportProgress& w) {
    p->send("importProgress",
            {{"importId", p->id_},
             {"phase", "writing"},
             {"done", w.done},
             {"total", w.total},
             {"message", msg::fill(msg::importProgress, {{"done", std::to_string(w.done)},
                                                         {"total", std::to_string(w.total)}})}});
  };
  hooks.report = [p](const ImportReport& r) {
    // The toast's message is the last toast already shown, or the report's title when there was
    // none.
    p->send("importToast",
            {{"importId", p->id_},
             {"message", p->lastToast_.empty() ? r.title : p->lastToast_},
             {"report", {{"title", r.title}, {"openLabel", r.openLabel}, {"lines", r.lines}}}});
  };
  hooks.openNotebook = [p](const std::string& notebookId) {
    const Route route{View{ViewKind::Notebook, notebookId}, std::nullopt};
    p->send("importOpenNotebook",
            {{"importId", p->id_}, {"notebookId", notebookId}, {"route", buildRoute(route)}});
  };

  ImportFlowOptions options;
  options.worker = std::move(worker);
  options.userId = p->userId_;
  options.cancel = p->cancel_;
  try {
    if (p->kind_ == ImportKind::AppleNotes) {
      co_await runAppleNotesImport(p->repo_, p->appleNotes_, std::move(hooks), std::move(options));
    } else if (p->kind_ == ImportKind::Markdown) {
      std::vector<MarkdownFolderEntry> entries;
      entries.reserve(p->files_.size());
      for (const File& f : p->files_) {
        // Each entry reads its position-named file only when called; any read failure other than
        // reaching the end of the file becomes an error Result.
        entries.push_back({f.relativePath, f.size, [path = f.path]() -> Result<std::string> {
                             std::ifstream in(path, std::ios::binary);
                             std::string bytes{std::istreambuf_iterator<char>(in), {}};
                             if (!in && !in.eof()) return Error{"cannot read an import file"};
                             return bytes;
                           }});
      }
      co_await runMarkdownImport(p->repo_, std::move(entries), std::move(hooks),
                                 std::move(options));
    } else if (p->kind_ == ImportKind::Enex) {
      std::vector<EnexFile> files;
      for (const File& f : p->files_) files.push_back(EnexFile{f.name, f.path, std::nullopt});
      co_await runEnexImport(p->repo_, std::move(files), std::move(hooks), std::move(options));
    } else {
      std::vector<JexFile> files;
      for (const File& f : p->files_) files.push_back(JexFile{f.name, f.path});
      co_await runJexImport(p->repo_, std::move(files), std::move(hooks), std::move(options));
    }
  } catch (const std::exception& e) {
    std::cerr << "[import] failed: " << e.what() << "\n";
    p->send("importToast",
            {{"importId", p->id_}, {"message", msg::importFailed}, {"report", nullptr}});
  }
  p->ended_ = true;
  p->removeFiles();
  p->send("importEnded", {{"importId", p->id_}});
  // Moving the callback out means it runs at most once; after abandon it is null, so nothing runs.
  if (auto ended = std::move(p->ended_cb_)) ended();
}

}  // namespace qm
