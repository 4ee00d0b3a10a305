#pragma once
// The Repository's side of synchronisation: the dirty rows to push, acknowledgements, backend
// rows, the field-by-field merge of concurrent edits, conflict copies, and the repairs after a
// pull. It works on the Repository's tables through their public operations.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/repository.h"

namespace qm {

// The backend's acceptance of one pushed record.
struct Acknowledgement {
  std::string id;
  std::int64_t serverSeq = 0;
  std::int64_t rev = 0;  // the _rev the record had when it was pushed
};

// A backend row as a local record: user_id and server_updated_at dropped, every non-null *_at
// timestamp rewritten in the 24-character UTC form, server_seq a number (absent = 0).
RecordPtr normalizeRemoteRow(const Record& row);

class RepositorySync {
 public:
  explicit RepositorySync(std::shared_ptr<Repository> repo) : repo_(std::move(repo)) {}

  std::vector<RecordPtr> dirtyRows(Kind kind) const;
  // Acknowledged and applied rows are stored with one awaited bulk write; a failure is returned
  // (the tables already hold the new values). Neither raises a local-change notification.
  Task<Status> markSynced(Kind kind, std::vector<Acknowledgement> acks);
  Task<Status> applyRemote(Kind kind, std::vector<RecordPtr> rows);
  RecordPtr resolveConflict(Kind kind, const RecordPtr& local, const RecordPtr& remote);
  RecordPtr keepConflictCopy(const Record& note, bool keepTrashed);
  void undeleteAttachmentsOf(std::string_view noteId, std::string_view timestamp);
  // One default notebook, no live note in a deleted notebook, no two tags of the same name
  // under one parent; all of it one batch.
  void repairAfterSync();

  Repository& repository() const { return *repo_; }

 private:
  RecordPtr writeConflictCopy(const Record& note, Value trashedAt);

  std::shared_ptr<Repository> repo_;
};

}  // namespace qm
