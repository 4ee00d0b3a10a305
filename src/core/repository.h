#pragma once
// All records of one user in memory, and the only way they change. Every change is written
// behind to the LocalStore at once, marked dirty for synchronisation, and announced.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/local_store.h"
#include "core/record.h"
#include "core/snapshot.h"

namespace qm {

inline constexpr std::string_view CONFLICT_SUFFIX = " (pretrunīga kopija)";
inline constexpr std::string_view DEFAULT_NOTEBOOK_NAME = "Mana piezīmju grāmata";
inline constexpr std::string_view COPY_SUFFIX = " (kopija)";
inline constexpr std::string_view EMPTY_NAME = "Bez nosaukuma";

// The backend's acceptance of one pushed record.
struct Acknowledgement {
  std::string id;
  std::int64_t serverSeq = 0;
  std::int64_t rev = 0;  // the _rev the record had when it was pushed
};

// A backend row as a local record: user_id and server_updated_at dropped, every non-null *_at
// timestamp rewritten in the 24-character UTC form, server_seq a number (absent = 0).
RecordPtr normalizeRemoteRow(const Record& row);

// A file handed to addAttachment.
struct FileData {
  std::string name;
  std::string mime;
  std::int64_t size = 0;
  Bytes data;
};

class Repository : public std::enable_shared_from_this<Repository> {
 public:
  using Listener = std::function<void()>;
  using Unsubscribe = std::function<void()>;
  using BlobFetcher = std::function<Task<std::optional<Bytes>>(RecordPtr attachment)>;

  static std::shared_ptr<Repository> create(std::shared_ptr<LocalStore> store,
                                            Scheduler& scheduler);
  ~Repository();

  // Reading.
  Task<Status> load();
  Unsubscribe subscribe(Listener listener);
  Unsubscribe onLocalChange(Listener listener);
  SnapshotPtr getSnapshot() const;
  RecordPtr get(Kind kind, std::string_view id) const;
  // The record unless it is missing or deleted: what the interface may show or act on.
  RecordPtr getLive(Kind kind, std::string_view id) const;
  std::vector<RecordPtr> all(Kind kind) const;  // table order, deleted included
  std::size_t count(Kind kind) const { return table(kind).rows.size(); }

  // Write core.
  void writeLocal(Kind kind, std::vector<RecordPtr> records);
  // The id of the last write started; writesSettled(id) waits for it and every earlier write.
  std::uint64_t lastWriteId() const { return nextWriteId_ - 1; }
  // Waits until every write up to `through` has settled. Fails while any record's latest version
  // is not on disk (a write failed; it stays in memory and is retried).
  Task<Status> writesSettled(std::uint64_t through);
  // Writers wait here while the store trails by more than MAX_PENDING_RECORDS, so the queue in
  // front of the disk stays bounded however fast requests come.
  Task<void> writeRoom();
  static constexpr std::size_t MAX_PENDING_RECORDS = 20000;
  std::size_t pendingRecordCount() const { return pendingRecords_; }
  // Records whose latest version did not reach the disk yet. A failed write is retried with the
  // next write and on a timer with back-off until it succeeds.
  std::size_t unpersistedCount() const;
  // Tries the failed writes again now (unless a retry is already on its way).
  void retryFailedWrites() {
    if (retryThrough_ == 0) retryUnpersisted();
  }
  RecordPtr patch(Kind kind, std::string_view id, const Fields& changes, bool touch = true);
  Task<void> flushWrites();
  RecordBuilder base() const;

  // Notebooks.
  RecordPtr defaultNotebook();
  RecordPtr createNotebook(std::string_view name, std::optional<std::string> stack = std::nullopt,
                           bool isDefault = false);
  RecordPtr updateNotebook(std::string_view id, const Fields& changes);
  void setDefaultNotebook(std::string_view id);
  void deleteNotebook(std::string_view id);
  void renameStack(std::string_view oldName, std::optional<std::string_view> newName);

  // Notes. createNote takes notebook_id, title, content, tag_ids, source_url, is_template.
  RecordPtr createNote(const Fields& fields = {});
  RecordPtr saveAsTemplate(std::string_view id);
  RecordPtr importNote(const Fields& fields, std::optional<std::string> id = std::nullopt);
  RecordPtr updateNote(std::string_view id, const Fields& changes);
  RecordPtr duplicateNote(std::string_view id);
  RecordPtr trashNote(std::string_view id);
  RecordPtr restoreNote(std::string_view id);
  void deleteNotePermanently(std::string_view id);
  void emptyTrash();

  // Tags.
  RecordPtr createTag(std::string_view name, std::optional<std::string> parentId = std::nullopt);
  RecordPtr findTagByName(std::string_view name) const;
  RecordPtr getOrCreateTag(std::string_view name);
  RecordPtr updateTag(std::string_view id, const Fields& changes);
  void deleteTag(std::string_view id);

  // Attachments.
  Task<Result<RecordPtr>> addAttachment(std::string noteId, FileData file,
                                        std::optional<std::string> userId,
                                        std::optional<std::string> id = std::nullopt);
  Task<std::optional<Bytes>> getAttachmentData(std::string id);
  RecordPtr setAttachmentOcr(std::string_view id, std::string_view text);
  void removeAttachment(std::string_view id);

  // Saved searches.
  RecordPtr createSavedSearch(std::string_view name, std::string_view query);
  void deleteSavedSearch(std::string_view id);

  // For synchronisation.
  std::vector<RecordPtr> dirtyRows(Kind kind) const;
  // Acknowledged and applied rows are stored with one awaited bulk write; a failure is returned
  // (the tables already hold the new values). Neither raises a local-change notification.
  Task<Status> markSynced(Kind kind, std::vector<Acknowledgement> acks);
  Task<Status> applyRemote(Kind kind, std::vector<RecordPtr> rows);
  RecordPtr resolveConflict(Kind kind, const RecordPtr& local, const RecordPtr& remote);
  RecordPtr keepConflictCopy(const Record& note, bool keepTrashed);
  void undeleteAttachmentsOf(std::string_view noteId, std::string_view timestamp);
  void repairAfterSync();
  BlobFetcher remoteBlobFetcher;
  std::function<void(const Error&)> onStoreError;
  // Every record is on disk again after a failure.
  std::function<void()> onStoreRecovered;

  LocalStore& store() { return *store_; }
  const std::shared_ptr<LocalStore>& storePtr() const { return store_; }
  Scheduler& scheduler() const { return scheduler_; }
  std::int64_t revCounter() const { return revCounter_; }
  std::size_t pendingWriteCount() const { return pendingWrites_.size(); }
  static constexpr Millis FIRST_RETRY_DELAY{1000};
  static constexpr Millis MAX_RETRY_DELAY{30000};

 private:
  struct Table {
    TableRows rows;
    // Keys view the id inside the row's record; replacing a record re-points its key.
    std::unordered_map<std::string_view, std::size_t> index;
  };

  Repository(std::shared_ptr<LocalStore> store, Scheduler& scheduler);
  Table& table(Kind kind) { return tables_[static_cast<std::size_t>(kind)]; }
  const Table& table(Kind kind) const { return tables_[static_cast<std::size_t>(kind)]; }
  void put(Kind kind, RecordPtr record);  // replace in place or append
  std::string now() const;
  void changed();
  void emit();
  SnapshotPtr buildSnapshot() const;
  Task<Status> storeSynced(Kind kind, std::vector<RecordPtr> records);
  RecordPtr writeConflictCopy(const Record& note, Value trashedAt);

  std::shared_ptr<LocalStore> store_;
  Scheduler& scheduler_;
  std::array<Table, RECORD_KINDS.size()> tables_;
  std::unordered_map<std::uint64_t, Listener> listeners_;
  std::unordered_map<std::uint64_t, Listener> localChangeListeners_;
  std::uint64_t nextListenerId_ = 1;
  mutable SnapshotPtr snapshot_;
  mutable SnapshotPtr snapshotBase_;  // the last snapshot built before snapshot_, if any
  bool emitScheduled_ = false;
  std::int64_t revCounter_ = 0;
  void startWrite(Kind kind, std::vector<RecordPtr> records);
  void writeDone(std::uint64_t writeId, Kind kind, const std::vector<std::string>& ids,
                 const Status& status);
  void retryUnpersisted();
  void repairMissingNotebooks();
  void scheduleRetry();

  std::map<std::uint64_t, std::size_t> pendingWrites_;  // write id -> records in it
  std::size_t pendingRecords_ = 0;
  std::uint64_t nextWriteId_ = 1;
  Waiters writeSettled_;
  std::array<std::unordered_set<std::string>, RECORD_KINDS.size()> unpersisted_;
  std::uint64_t retryThrough_ = 0;  // the last write of a retry under way, 0 when none
  Scheduler::TimerId retryTimer_ = 0;
  Millis retryDelay_ = FIRST_RETRY_DELAY;
};

}  // namespace qm
