#pragma once
// Where every importer ends: each incoming note is new, a duplicate of a note already here, or a
// newer version of one (the note is updated and its previous version kept in a notebook of its
// own). Planning reads a snapshot and changes nothing, so it can run on a worker thread; applying
// writes through the Repository in slices, one batch each, on the interface thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/repository.h"
#include "core/result.h"
#include "core/snapshot.h"
#include "interchange/attachment_spool.h"
#include "interchange/import_issue.h"
#include "interchange/imported_note.h"

namespace qm {

inline constexpr double DUPLICATE_THRESHOLD = 0.95;
inline constexpr double UPDATE_THRESHOLD = 0.5;
inline constexpr std::size_t MIN_BODY_KEY_LENGTH = 20;  // UTF-16 code units
inline constexpr std::string_view PREVIOUS_VERSIONS_NOTEBOOK = "Iepriekšējās versijas";

// The words of a text for comparing notes: folded (accents and case gone), split at every run of
// characters that are neither letters nor digits of any script.
std::vector<std::string> importWords(std::string_view text);
// The title key: the words of the title joined by single spaces.
std::string importTitleKey(std::string_view title);
// Jaccard index of two sorted sets without repeats; 1 when both are empty.
double wordSimilarity(const std::vector<std::string>& a, const std::vector<std::string>& b);

enum class ImportAction { New, Duplicate, Update };

struct ImportDecision {
  ImportAction action = ImportAction::New;
  // The note it matched: a record id, or the placeholder of an earlier incoming note
  // ("incoming:<position>", which no record id can be). Empty for a new note.
  std::string match;
};

struct ImportPlan {
  std::vector<ImportedNote> notes;
  std::vector<ImportDecision> decisions;  // one per note, same order
  std::size_t newCount = 0, duplicateCount = 0, updateCount = 0;
  std::shared_ptr<AttachmentSpool> spool;  // where spooled attachment bytes wait
  std::vector<ImportIssue> issues;         // what the importer could not read
};

// Changes nothing; safe on any thread (the snapshot is immutable).
ImportPlan planImport(const Snapshot& snapshot, std::vector<ImportedNote> notes);

// The question asked before anything is written.
struct ImportConfirmation {
  std::string title;
  std::vector<std::string> lines;  // shown joined by line breaks
  std::string confirmLabel;        // "Importēt", or "Labi" when nothing would be written
  bool writes = false;             // false: confirming writes nothing
};
ImportConfirmation importConfirmation(const ImportPlan& plan,
                                      const std::vector<std::string>& extraLines = {});

struct ImportProgress {
  std::size_t done = 0;  // incoming notes handled
  std::size_t total = 0;
  std::size_t added = 0, updated = 0, skipped = 0;
};

struct ImportOutcome {
  std::size_t added = 0, updated = 0, skipped = 0;
  std::optional<std::string> firstNotebookId;  // the notebook of the first new note
  bool cancelled = false;                      // stopped between two slices on request
};

struct ApplyOptions {
  // Notes written per batch: each slice is one transaction and one change notification, and
  // the interface thread serves others between slices.
  std::size_t sliceSize = 250;
  std::function<void(const ImportProgress&)> progress;  // after each slice
  // Checked between slices: everything written so far is whole (notes with their attachments).
  std::shared_ptr<const std::atomic<bool>> cancel;
  // Where attachment bytes are read from the spool; the interface thread when not given.
  std::optional<Executor> worker;
};

// Writes the plan. Attachments are added one at a time, each after its bytes are stored. A
// failure stops the run where it is (what was written stays) and is the error returned.
Task<Result<ImportOutcome>> applyImport(std::shared_ptr<Repository> repo, ImportPlan plan,
                                        std::optional<std::string> userId,
                                        ApplyOptions options = {});

// "Pievienotas N, atjauninātas N, izlaistas N".
std::string importResultText(const ImportOutcome& outcome);

// The toast of a failed import run: the error's message, or "Importēšana neizdevās".
std::string importErrorText(const Status& failure);

// What the result toast opens when something was not imported: a title with the count and one
// line per issue ("file — note: reason"). Nothing when every part arrived.
struct ImportReport {
  std::string title;
  std::string openLabel;  // the toast's action that shows it
  std::vector<std::string> lines;
};
std::optional<ImportReport> importReport(const std::vector<ImportIssue>& issues);

}  // namespace qm
