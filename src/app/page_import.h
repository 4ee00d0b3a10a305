#pragma once
// An import the user started on one page. The chosen files wait in a private temporary folder
// while the transport stores their bytes (one upload ticket each); then the import runs and asks
// the page's views through events (confirmation, progress, result and report, notebook to open),
// which answer through the bridge. The folder goes when the import ends, is cancelled or its page
// goes away.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/repository.h"
#include "core/result.h"
#include "interchange/apple_notes_import.h"

namespace qm {

enum class ImportKind { Enex, Jex, Markdown, AppleNotes };

struct ImportFileStart {
  std::string name;
  std::int64_t size = 0;
  // A chosen folder's file: its path relative to the folder's parent. Only ever data: the file
  // is stored under the import's own numbered name.
  std::string path;
};

// A relative path as a folder chooser gives it: segments joined by "/", none empty, "." or "..",
// no NUL, not absolute, valid UTF-8 of sane length.
bool isSafeRelativePath(std::string_view path);

class PageImport : public std::enable_shared_from_this<PageImport> {
 public:
  using Emit = std::function<void(std::string_view event, nlohmann::json data)>;
  // Exports of whole libraries with pictures run to gigabytes; more than this is not a notes
  // export.
  static constexpr std::int64_t MAX_FILE_BYTES = std::int64_t{4} << 30;
  static constexpr std::size_t MAX_FILES = 200;
  // A chosen folder: Markdown files with their pictures.
  static constexpr std::size_t MAX_FOLDER_FILES = 20000;

  // The folder and one upload address per file, in the files' order. `userId`: the signed-in
  // user, none in local-only mode. An Apple Notes import has no files and reads `appleNotes`.
  static Result<std::shared_ptr<PageImport>> create(
      ImportKind kind, std::vector<ImportFileStart> files, std::shared_ptr<Repository> repo,
      std::optional<std::string> userId, Emit emit, TimePoint now,
      std::shared_ptr<AppleNotesSource> appleNotes = nullptr);
  ~PageImport();
  PageImport(const PageImport&) = delete;
  PageImport& operator=(const PageImport&) = delete;

  const std::string& id() const { return id_; }
  const std::vector<std::string>& uploadAddresses() const { return addresses_; }
  const std::filesystem::path& folder() const { return folder_; }
  const std::shared_ptr<Repository>& repository() const { return repo_; }
  // Every file has arrived whole.
  bool uploaded() const;
  bool started() const { return started_; }
  bool ended() const { return ended_; }

  // Runs the import on `home` (the interface thread), reading on `worker`; `ended` is called
  // once it is over (also after a cancel). False when it already runs or a file is missing.
  bool run(Executor home, Executor worker, std::function<void()> ended);
  // The user's answer to the confirmation; false when no question is waiting.
  bool answer(bool confirmed);
  // The user stops it: a question waiting is answered no, writing stops after the current slice
  // and the run ends with its usual events; before the run the files go at once.
  void cancel();
  // Stops it: no more events, the files go at once, a running import stops at its next step
  // (what was written stays whole).
  void abandon();

 private:
  struct File {
    std::string name;
    std::string relativePath;
    std::int64_t size = 0;
    std::filesystem::path path;
    std::string ticket;
    bool received = false;
  };
  PageImport() = default;
  void send(std::string_view event, nlohmann::json data);
  void removeFiles();
  Task<bool> askConfirmation(nlohmann::json question);
  static Task<void> flow(std::shared_ptr<PageImport> self, Executor worker);

  ImportKind kind_ = ImportKind::Enex;
  std::shared_ptr<AppleNotesSource> appleNotes_;
  std::string id_;
  std::shared_ptr<Repository> repo_;
  std::optional<std::string> userId_;
  Emit emit_;
  std::filesystem::path folder_;
  std::vector<File> files_;
  std::vector<std::string> addresses_;
  std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
  std::function<void()> ended_cb_;
  bool started_ = false;
  bool ended_ = false;
  // The confirmation while it waits for the views.
  bool asking_ = false;
  std::optional<bool> answer_;
  Waiters answered_;
  std::string lastToast_;
  int lastReadPercent_ = -1;
};

// The process's thread for reading import files (one import reads at a time per page; reading
// is not on the interface thread).
Executor importWorker();

}  // namespace qm
