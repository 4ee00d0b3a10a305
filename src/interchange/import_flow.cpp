#include "interchange/import_flow.h"

#include "content/messages.h"
#include "interchange/import_prepare.h"

namespace qm {
namespace {

// Everything after reading: the question, the writing, the result.
Task<void> confirmAndApply(std::shared_ptr<Repository> repo, Result<ImportPlan> plan,
                           ImportFlowHooks& hooks, ImportFlowOptions& options) {
  auto toast = [&](const std::string& text) {
    if (hooks.toast) hooks.toast(text);
  };
  if (!plan) {
    if (plan.code() != IMPORT_CANCELLED) toast(importErrorText(plan.status()));
    co_return;
  }
  std::optional<ImportReport> report = importReport(plan->issues);

  const ImportConfirmation question = importConfirmation(*plan);
  bool confirmed = false;
  if (hooks.confirm) confirmed = co_await hooks.confirm(question);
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
  if (!outcome) {
    toast(importErrorText(outcome.status()));
    co_return;
  }
  if (outcome->cancelled) {
    toast(msg::fill(msg::importCancelled, {{"added", std::to_string(outcome->added)},
                                           {"updated", std::to_string(outcome->updated)}}));
  } else {
    toast(importResultText(*outcome));
  }
  if (report && hooks.report) hooks.report(*report);
  if (outcome->firstNotebookId && hooks.openNotebook) hooks.openNotebook(*outcome->firstNotebookId);
}

}  // namespace

Task<void> runEnexImport(std::shared_ptr<Repository> repo, std::vector<EnexFile> files,
                         ImportFlowHooks hooks, ImportFlowOptions options) {
  if (files.empty()) co_return;
  if (hooks.toast) hooks.toast(std::string(msg::importReading));

  EnexReadOptions read;
  read.now = repo->now();
  read.progress = hooks.readProgress;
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
