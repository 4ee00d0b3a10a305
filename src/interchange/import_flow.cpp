#include "interchange/import_flow.h"

#include "content/messages.h"
#include "interchange/import_prepare.h"

namespace qm {

Task<void> runEnexImport(std::shared_ptr<Repository> repo, std::vector<EnexFile> files,
                         ImportFlowHooks hooks, ImportFlowOptions options) {
  if (files.empty()) co_return;
  auto toast = [&](const std::string& text) {
    if (hooks.toast) hooks.toast(text);
  };
  toast(std::string(msg::importReading));

  EnexReadOptions read;
  read.now = repo->now();
  read.progress = hooks.readProgress;
  read.cancel = options.cancel.get();
  read.maxContentBytes = options.maxContentBytes;
  Result<ImportPlan> plan = co_await prepareEnexImport(options.worker, repo->getSnapshot(),
                                                       std::move(files), std::move(read));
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

}  // namespace qm
