#pragma once
// The reading half of an ENEX or JEX import, off the interface thread: the files are read and the
// merge planned on a worker, against the snapshot taken when the user chose the files.
#include "core/async.h"
#include "core/snapshot.h"
#include "interchange/enex_import.h"
#include "interchange/import_merge.h"
#include "interchange/jex_import.h"

namespace qm {

// Progress is posted to the caller's executor. The plan carries the run's spool and issues.
Task<Result<ImportPlan>> prepareEnexImport(Executor worker, SnapshotPtr snapshot,
                                           std::vector<EnexFile> files, EnexReadOptions options);

// The same for Joplin archives: each file read whole on the worker, then the merge planned.
// `importTime` stands in for missing dates.
Task<Result<ImportPlan>> prepareJexImport(Executor worker, SnapshotPtr snapshot,
                                          std::vector<JexFile> files, std::string importTime);

}  // namespace qm
