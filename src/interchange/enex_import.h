#pragma once
// Evernote exports (ENEX) read into ImportedNotes. Files are streamed through libxml2's push
// parser, so memory holds one note's text at a time plus the notes read so far; resource bytes
// are decoded from Base64 as they arrive and wait in a spool file until the import is applied.
// The parser never loads anything from the network or the file system and never expands
// entities other than the five predefined ones (no external entities, no entity bombs).
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "interchange/attachment_spool.h"
#include "interchange/import_issue.h"
#include "interchange/imported_note.h"

namespace qm {

// One chosen file: its name as the user chose it, and where its bytes are (a path, or the text).
struct EnexFile {
  std::string name;
  std::filesystem::path path;
  std::optional<std::string> text;
};

struct ImportRun {
  std::vector<ImportedNote> notes;
  std::vector<ImportIssue> issues;
  // Holds the bytes of every attachment whose spoolOffset is set.
  std::shared_ptr<AttachmentSpool> spool;
};

struct EnexReadProgress {
  std::size_t file = 0;  // 0-based position of the file being read
  std::size_t files = 0;
  std::int64_t bytesRead = 0;  // over all files
  std::int64_t totalBytes = 0;
  std::size_t notes = 0;  // notes read so far
};

inline constexpr std::string_view IMPORT_CANCELLED = "cancelled";
inline constexpr std::string_view INVALID_ENEX = "invalid_enex";

struct EnexReadOptions {
  std::string now;  // the import time, in the timestamp form of records
  // Bounds on one note: a larger ENML text or resource is left out and reported.
  std::int64_t maxContentBytes = std::int64_t{64} << 20;
  std::int64_t maxResourceBytes = std::int64_t{2} << 30;
  // Threads that convert note bodies (the reading thread among them); 0: up to 4, as the
  // machine has cores.
  std::size_t threads = 0;
  // Called on the reading thread after each chunk of input.
  std::function<void(const EnexReadProgress&)> progress;
  // Checked between chunks; a set flag ends the reading with the error code IMPORT_CANCELLED.
  const std::atomic<bool>* cancel = nullptr;
};

// The notes of every file, file after file, notes in document order. A file that is not
// well-formed XML fails the whole run with "<name>: nederīgs .enex fails" (code INVALID_ENEX).
Result<ImportRun> importEnexFiles(const std::vector<EnexFile>& files,
                                  const EnexReadOptions& options);

// "20240131T083000Z" (surrounding white space allowed) as "2024-01-31T08:30:00.000Z"; nothing
// for any other text.
std::optional<std::string> parseEnexDate(std::string_view text);

// The notebook an ENEX file imports into: its name without a final ".enex" in any case.
std::string enexNotebookName(std::string_view fileName);

// The bytes of an imported attachment, from memory or from the run's spool.
Result<std::string> attachmentBytes(const ImportedAttachment& attachment,
                                    const AttachmentSpool* spool);

}  // namespace qm
