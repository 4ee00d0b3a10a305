#include "interchange/import_prepare.h"

namespace qm {

Task<Result<ImportPlan>> prepareEnexImport(Executor worker, SnapshotPtr snapshot,
                                           std::vector<EnexFile> files, EnexReadOptions options) {
  const Executor home = co_await asio::this_coro::executor;
  if (auto report = std::move(options.progress)) {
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

}  // namespace qm
