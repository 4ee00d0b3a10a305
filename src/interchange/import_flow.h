#pragma once
// The whole of an ENEX or JEX import as the user goes through it: "Nolasa failu…" while the files
// are read on a worker, the confirmation with the counts, the writing with progress, then the
// result toast (with the report of what was not imported, if anything) and the notebook of the
// first new note. The transport and the views supply the files and draw what the hooks ask for.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/repository.h"
#include "interchange/apple_notes_import.h"
#include "interchange/enex_import.h"
#include "interchange/import_merge.h"
#include "interchange/jex_import.h"
#include "interchange/markdown_import.h"

namespace qm {

struct ImportFlowHooks {
  std::function<void(const std::string& text)> toast;
  // Shows the confirmation dialog (always: with nothing to write it offers "Labi" and writes
  // nothing either way); true when the user confirmed.
  std::function<Task<bool>(const ImportConfirmation&)> confirm;
  std::function<void(const EnexReadProgress&)> readProgress;
  std::function<void(const ImportProgress&)> writeProgress;
  // After the result toast, when something was not imported.
  std::function<void(const ImportReport&)> report;
  // The notebook of the first new note, to be shown with no note selected.
  std::function<void(const std::string& notebookId)> openNotebook;
};

struct ImportFlowOptions {
  Executor worker;                            // reading and planning run here
  std::optional<std::string> userId;          // the signed-in user, none in local-only mode
  std::shared_ptr<std::atomic<bool>> cancel;  // reading and writing stop at the next step
  std::size_t sliceSize = 250;
  std::int64_t maxContentBytes = EnexReadOptions{}.maxContentBytes;
};

// Runs on the interface thread; every failure ends as a toast, nothing is thrown.
Task<void> runEnexImport(std::shared_ptr<Repository> repo, std::vector<EnexFile> files,
                         ImportFlowHooks hooks, ImportFlowOptions options);

// The same for Joplin archives (read whole, without read progress).
Task<void> runJexImport(std::shared_ptr<Repository> repo, std::vector<JexFile> files,
                        ImportFlowHooks hooks, ImportFlowOptions options);

// A chosen folder of Markdown files: "Nolasa failus…", the notes read on the worker (with "Šajā
// mapē nav Markdown (.md) failu." when there is none), then the confirmation.
Task<void> runMarkdownImport(std::shared_ptr<Repository> repo,
                             std::vector<MarkdownFolderEntry> entries, ImportFlowHooks hooks,
                             ImportFlowOptions options);

// Every note of Apple Notes through the host's export: "Nolasa piezīmes no Notes…" and the
// count every 25 notes, then the confirmation with the locked and failed counts. The export's
// files are removed at the end, whatever the outcome, except after a failed export (the next
// export or dialog removes them).
Task<void> runAppleNotesImport(std::shared_ptr<Repository> repo,
                               std::shared_ptr<AppleNotesSource> source, ImportFlowHooks hooks,
                               ImportFlowOptions options);

}  // namespace qm
