#pragma once
// Reading every note of Apple Notes through the desktop host's export: the host runs its export
// script and hands over the script's output, one JSON message per line, while the script runs
// ("start", then one "note", "locked" or "failed" per note, then "end"). Each note is converted
// as soon as its line arrives, its saved files fetched back from the host.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "interchange/attachment_spool.h"
#include "interchange/imported_note.h"

namespace qm {

// The host's Apple Notes commands.
class AppleNotesSource {
 public:
  virtual ~AppleNotesSource() = default;
  // apple_notes_finish: removes what an export left behind. False when Apple Notes cannot be
  // read on this machine at all.
  virtual bool finish() = 0;
  // apple_notes_export: blocks until the script has ended; every line of its output goes to
  // `onLine` at once, in order (false from it stops the export). The error is the host's text.
  virtual Status exportNotes(const std::function<bool(std::string line)>& onLine) = 0;
  // apple_notes_file: the bytes of a file named by a "note" message.
  virtual Result<std::string> file(std::string_view path) = 0;
};

struct AppleNotesRead {
  std::vector<ImportedNote> notes;  // in the order their conversions finished
  std::size_t locked = 0;
  std::size_t failures = 0;  // failed notes and failed files
};

struct AppleNotesReadOptions {
  // After every note handled (converted, locked or failed): done so far, and the total the
  // export announced. Called on a thread of the reader.
  std::function<void(std::size_t done, std::size_t total)> progress;
  std::string now;  // for a missing or unreadable date
  // Where attachment bytes wait; in the notes themselves when none.
  std::shared_ptr<AttachmentSpool> spool;
  // Lines read ahead of the conversion at most (a line can be megabytes).
  std::size_t queueLimit = 32;
};

// Runs the export on the calling thread (it blocks until the script has ended) and converts the
// notes on a thread of its own meanwhile. Fails with the host's error text when the export fails.
Result<AppleNotesRead> readAppleNotes(AppleNotesSource& source,
                                      const AppleNotesReadOptions& options);

// One "note" message as an imported note (content sanitised), or the failure that made it fail.
Result<ImportedNote> convertAppleNote(const std::string& line, AppleNotesSource& source,
                                      const AppleNotesReadOptions& options,
                                      std::size_t& failedFiles);

// The MIME type of a file the export saved, by its extension.
std::string appleNotesMime(std::string_view name);

// The progress toast for D of T notes: only at every 25th note and at the last.
std::optional<std::string> appleNotesProgressText(std::size_t done, std::size_t total);

// The toast of a failed export: the permission text when the host's error says so.
std::string appleNotesErrorText(std::string_view hostError);

// The confirmation's extra lines for locked notes and failures (each only when not zero).
std::vector<std::string> appleNotesExtraLines(std::size_t locked, std::size_t failures);

}  // namespace qm
