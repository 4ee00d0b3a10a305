#pragma once
// The full backup: every live note (templates included, the trash left out), notebook, stack,
// tag and attachment of one snapshot as a Joplin archive, written to a sink piece by piece so
// that neither the archive nor the attachments are ever held in one buffer.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/async.h"
#include "core/repository.h"
#include "core/result.h"
#include "core/snapshot.h"

namespace qm {

// Where the archive goes: pieces in order, each write awaited before the next (an HTTP
// response, a file, a string in tests).
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Task<Status> write(std::vector<std::string_view> pieces) = 0;
};

// The body as the archive carries it: embeds become ":/<id>" references (pictures keep their
// other attributes, a file block becomes a paragraph with a link named after the file).
std::string jexBody(std::string_view content, const Snapshot& snapshot);

// The items of the archive before its resources: folders (each stack once, then the notebook),
// tags, then each note followed by its tag links, as tar members. Pure: runs on any thread.
class JexItemWriter {
 public:
  JexItemWriter(SnapshotPtr snapshot, std::int64_t mtimeSeconds);
  // Appends members until `out` holds about `budget` bytes; false once everything is written.
  bool next(std::string& out, std::size_t budget);
  // The attachments whose notes were written, in the snapshot's order (known after the last
  // call of next()).
  const std::vector<RecordPtr>& attachments() const { return attachments_; }
  std::size_t noteCount() const { return notes_.size(); }

 private:
  void appendMember(std::string& out, std::string_view name, std::string_view text);
  void writeFolders(std::string& out);
  void writeTags(std::string& out);
  void writeNote(std::string& out, const Record& note);

  SnapshotPtr snapshot_;
  std::int64_t mtime_;
  std::string exportTime_;  // the times of items that have none of their own
  std::vector<const Record*> notes_;
  std::size_t step_ = 0;  // 0: folders and tags; then 1 + the note's position
  std::vector<RecordPtr> attachments_;
  std::unordered_map<std::string_view, const Record*> attachmentIndex_;
  std::string item_;  // scratch
};

// The resource item of an attachment (after its bytes).
std::string jexResourceItem(const Record& attachment, std::uint64_t size);
// The member name of an attachment's bytes: "resources/<id>[.<extension>]".
std::string jexResourceName(const Record& attachment);

struct JexExportResult {
  std::size_t notes = 0;
  std::size_t attachments = 0;  // written with their bytes
  std::size_t missing = 0;      // left out: their bytes were not available
  std::uint64_t bytes = 0;      // the archive's length
};

struct JexExportOptions {
  std::int64_t mtimeSeconds = 0;  // the members' time
  // Where the items are formatted; the caller's executor when not given.
  std::optional<Executor> worker;
  std::size_t sliceBytes = 1 << 20;  // items handed to the sink at a time
};

// Writes the archive of the Repository's current snapshot to the sink. Attachment bytes come
// from getAttachmentData one at a time. Fails when the sink fails.
Task<Result<JexExportResult>> exportJex(std::shared_ptr<Repository> repo, ByteSink& sink,
                                        JexExportOptions options = {});

// "Quillmark-YYYY-MM-DD.jex" for the UTC date of `now`.
std::string backupFileName(TimePoint now);

}  // namespace qm
