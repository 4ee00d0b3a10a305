/*
 * Runs the reading and planning half of an import on a worker executor and gives the plan back on
 * the caller's executor. For ENEX, progress callbacks are reposted to the executor the coroutine
 * started on, and the run's spool and issues move into the plan. A read failure keeps both its
 * message and its code.
 */
#include "interchange/import_prepare.h"

namespace qm {

Task<Result<ImportPlan>> prepareEnexImport(Executor worker, SnapshotPtr snapshot,
                                           std::vector<EnexFile> files, EnexReadOptions options) {
  const Executor home = co_await asio::this_coro::executor;
  if (auto report = std::move(options.progress)) {
    // The wrapper copies each progress value into the posted task. The report then runs on the
    // home executor while the worker goes on reading.
    options.progress = [home, report](const EnexReadProgress& p) {
      asio::post(home, [report, p] { report(p); });
    };
  }
  auto work = [snapshot = std::move(snapshot), files = std::move(files),
               options = std::move(options)]() -> Result<ImportPlan> {
    Result<ImportRun> run = importEnexFiles(files, options);
    if (!run) return Error{run.message(), run.code()};
    ImportPlan plan = planImport(*snapshot, std::move(run->notes));
    plan.spool = std::move(run->spool);
    plan.issues = std::move(run->issues);
    return plan;
  };
  Result<ImportPlan> plan = co_await runOnWorker(worker, std::move(work));
  co_return std::move(plan);
}

Task<Result<ImportPlan>> prepareJexImport(Executor worker, SnapshotPtr snapshot,
                                          std::vector<JexFile> files, std::string importTime) {
  auto work = [snapshot = std::move(snapshot), files = std::move(files),
               importTime = std::move(importTime)]() -> Result<ImportPlan> {
    Result<std::vector<ImportedNote>> notes = importJexFiles(files, importTime);
    if (!notes) return Error{notes.message(), notes.code()};
    return planImport(*snapshot, std::move(*notes));
  };
  Result<ImportPlan> plan = co_await runOnWorker(worker, std::move(work));
  co_return std::move(plan);
}

}  // namespace qm
