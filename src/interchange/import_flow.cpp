/*
 * Runs each kind of import as a coroutine on the interface thread. Each source has its own reading
 * and planning step on the worker executor, then hands the plan to confirmAndApply, which asks the
 * question, writes, and reports the result. Every hook may be missing and is checked before each
 * use; a missing confirm counts as a refusal. The Markdown and Apple Notes flows first create an
 * attachment spool, which the plan carries into the writing. The shared cancel flag ends the JEX,
 * Markdown and Apple Notes flows silently after reading, and it is passed on to the reader and the
 * writer.
 */
#include "interchange/import_flow.h"

#include "content/messages.h"
#include "content/note_body.h"
#include "interchange/import_prepare.h"

// GCC 12 takes the frame deallocation of Asio's coroutines for a mismatched delete.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace qm {
namespace {

// Everything after reading: the question, the writing, the result.
Task<void> confirmAndApply(std::shared_ptr<Repository> repo, Result<ImportPlan> plan,
                           ImportFlowHooks& hooks, ImportFlowOptions& options,
                           const std::vector<std::string>& extraLines = {}) {
  auto toast = [&](const std::string& text) {
    if (hooks.toast) hooks.toast(text);
  };
  if (!plan) {
    // A cancelled read ends silently, and any other failure becomes a toast.
    if (plan.code() != IMPORT_CANCELLED) toast(importErrorText(plan.status()));
    co_return;
  }
  // The report is built from the plan before the question, so it can still be shown when the user
  // declines or nothing is written.
  std::optional<ImportReport> report = importReport(plan->issues);

  const ImportConfirmation question = importConfirmation(*plan, extraLines);
  bool confirmed = false;
  if (hooks.confirm) confirmed = co_await hooks.confirm(question);
  // Declined, or nothing to write: only the report may follow.
  if (!confirmed || !question.writes) {
    if (report && hooks.report) hooks.report(*report);
    co_return;
  }

  ApplyOptions apply;
  apply.sliceSize = options.sliceSize;
  apply.progress = hooks.writeProgress;
  apply.cancel = options.cancel;
  apply.worker = options.worker;
  Result<ImportOutcome> outcome =
      co_await applyImport(repo, std::move(*plan), options.userId, std::move(apply));
  // A failed write shows its error, and neither the report nor the notebook follows.
  if (!outcome) {
    toast(importErrorText(outcome.status()));
    co_return;
  }
  if (outcome->cancelled) {
    // A cancelled write reports the counts of notes added and updated before it stopped.
    toast(msg::fill(msg::importCancelled, {{"added", std::to_string(outcome->added)},
                                           {"updated", std::to_string(outcome->updated)}}));
  } else {
    toast(importResultText(*outcome));
  }
  if (report && hooks.report) hooks.report(*report);
  // The notebook is opened last, and only when the outcome names one.
  if (outcome->firstNotebookId && hooks.openNotebook) hooks.openNotebook(*outcome->firstNotebookId);
}

// Every note's content in its stored form before the merge compares it.
void sanitize(std::vector<ImportedNote>& notes) {
  for (ImportedNote& n : notes) n.content = content::canonicalBody(n.content);
}

}  // namespace

Task<void> runEnexImport(std::shared_ptr<Repository> repo, std::vector<EnexFile> files,
                         ImportFlowHooks hooks, ImportFlowOptions options) {
  // An empty selection ends without any toast.
  if (files.empty()) co_return;
  if (hooks.toast) hooks.toast(std::string(msg::importReading));

  EnexReadOptions read;
  read.now = repo->now();
  read.progress = hooks.readProgress;
  // The raw pointer stays valid because options is a coroutine parameter kept in the frame until
  // the coroutine ends.
  read.cancel = options.cancel.get();
  read.maxContentBytes = options.maxContentBytes;
  Result<ImportPlan> plan = co_await prepareEnexImport(options.worker, repo->getSnapshot(),
                                                       std::move(files), std::move(read));
  co_await confirmAndApply(repo, std::move(plan), hooks, options);
}

Task<void> runJexImport(std::shared_ptr<Repository> repo, std::vector<JexFile> files,
                        ImportFlowHooks hooks, ImportFlowOptions options) {
  if (files.empty()) co_return;
  if (hooks.toast) hooks.toast(std::string(msg::importReading));
  Result<ImportPlan> plan =
      co_await prepareJexImport(options.worker, repo->getSnapshot(), std::move(files), repo->now());
  // A cancel while the archives were read (they cannot be stopped half-way) ends it here.
  if (plan && options.cancel && options.cancel->load()) co_return;
  co_await confirmAndApply(repo, std::move(plan), hooks, options);
}

}  // namespace qm

namespace qm {

Task<void> runMarkdownImport(std::shared_ptr<Repository> repo,
                             std::vector<MarkdownFolderEntry> entries, ImportFlowHooks hooks,
                             ImportFlowOptions options) {
  if (entries.empty()) co_return;
  if (hooks.toast) hooks.toast(std::string(msg::importReadingFiles));
  // The spool is created before reading, and a failure to create it ends the import as a toast.
  Result<std::shared_ptr<AttachmentSpool>> spool = AttachmentSpool::create();
  if (!spool) {
    if (hooks.toast) hooks.toast(importErrorText(spool.status()));
    co_return;
  }
  MarkdownFolderOptions read;
  read.importTime = repo->now();
  read.spool = *spool;
  // The lambda owns its snapshot, entries and read options, so the worker does not touch the
  // caller's data. The plan carries the spool so that the files it holds are still there when the
  // import is written.
  auto work = [snapshot = repo->getSnapshot(), entries = std::move(entries),
               read = std::move(read)]() -> Result<ImportPlan> {
    Result<std::vector<ImportedNote>> notes = importMarkdownFolder(entries, read);
    if (!notes) return Error{notes.message(), notes.code()};
    sanitize(*notes);
    ImportPlan plan = planImport(*snapshot, std::move(*notes));
    plan.spool = read.spool;
    return plan;
  };
  Result<ImportPlan> plan = co_await runOnWorker(options.worker, std::move(work));
  // A cancel during reading ends silently, the same as for JEX.
  if (plan && options.cancel && options.cancel->load()) co_return;
  if (plan && plan->notes.empty()) {
    if (hooks.toast) hooks.toast(std::string(msg::importNoMarkdown));
    co_return;
  }
  co_await confirmAndApply(repo, std::move(plan), hooks, options);
}

Task<void> runAppleNotesImport(std::shared_ptr<Repository> repo,
                               std::shared_ptr<AppleNotesSource> source, ImportFlowHooks hooks,
                               ImportFlowOptions options) {
  auto toast = [&](const std::string& text) {
    if (hooks.toast) hooks.toast(text);
  };
  toast(std::string(msg::appleNotesReading));
  Result<std::shared_ptr<AttachmentSpool>> spool = AttachmentSpool::create();
  if (!spool) {
    toast(importErrorText(spool.status()));
    co_return;
  }
  // Progress is reported on the worker, so each text is posted back to this coroutine's executor
  // before the toast hook runs.
  const Executor home = co_await asio::this_coro::executor;
  AppleNotesReadOptions read;
  read.now = repo->now();
  read.spool = *spool;
  read.progress = [home, toast = hooks.toast](std::size_t done, std::size_t total) {
    if (auto text = appleNotesProgressText(done, total); text && toast)
      asio::post(home, [toast, text = *text] { toast(text); });
  };
  // The export blocks its thread until the script ends; the notes are planned there too.
  auto work = [source, read = std::move(read),
               snapshot = repo->getSnapshot()]() -> Result<std::pair<ImportPlan, AppleNotesRead>> {
    Result<AppleNotesRead> got = readAppleNotes(*source, read);
    if (!got) return Error{got.message(), got.code()};
    // The notes are moved out of got, and the rest of it, with its locked and failure counts, goes
    // back alongside the plan.
    std::vector<ImportedNote> notes = std::move(got->notes);
    got->notes.clear();
    ImportPlan plan = planImport(*snapshot, std::move(notes));
    plan.spool = read.spool;
    return std::make_pair(std::move(plan), std::move(*got));
  };
  Result<std::pair<ImportPlan, AppleNotesRead>> done =
      co_await runOnWorker(options.worker, std::move(work));
  if (!done) {
    // The export's files stay until the next export or dialog removes them.
    toast(appleNotesErrorText(done.message()));
    co_return;
  }
  // From here on the export's files go at the end, however it ends.
  struct Finish {
    std::shared_ptr<AppleNotesSource> source;
    ~Finish() { source->finish(); }
  } finish{source};
  ImportPlan plan = std::move(done->first);
  const std::vector<std::string> extra =
      appleNotesExtraLines(done->second.locked, done->second.failures);
  if (plan.notes.empty()) {
    toast(std::string(msg::appleNotesEmpty));
  } else if (!(options.cancel && options.cancel->load())) {
    co_await confirmAndApply(repo, std::move(plan), hooks, options, extra);
  }
}

}  // namespace qm
