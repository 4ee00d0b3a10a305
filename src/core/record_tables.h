#pragma once
// All records of one user in memory, one table per kind. Every local write is written behind to
// the LocalStore at once, marked dirty for synchronisation, and announced; a batch of writes
// becomes one store transaction and one announcement.
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/local_store.h"
#include "core/record.h"
#include "core/snapshot.h"

namespace qm {

class RecordTables;

// Writes made while a batch is open are applied to the tables at once (reads see them), and
// stored together when the outermost batch ends: one transaction for all of them, all-or-nothing,
// and one change notification. Batches nest.
class [[nodiscard]] WriteBatch {
 public:
  WriteBatch(WriteBatch&& other) noexcept : tables_(std::move(other.tables_)) {}
  WriteBatch& operator=(WriteBatch&&) = delete;
  ~WriteBatch() { commit(); }
  // Ends the batch now (the destructor does it otherwise).
  void commit();

 private:
  friend class RecordTables;
  explicit WriteBatch(std::shared_ptr<RecordTables> tables) : tables_(std::move(tables)) {}
  std::shared_ptr<RecordTables> tables_;
};

class RecordTables : public std::enable_shared_from_this<RecordTables> {
 public:
  using Listener = std::function<void()>;
  using Unsubscribe = std::function<void()>;

  virtual ~RecordTables();
  RecordTables(const RecordTables&) = delete;
  RecordTables& operator=(const RecordTables&) = delete;

  // Reading.
  Task<Status> load();
  // Records put into the tables between two turns of the event loop while loading.
  static constexpr std::size_t LOAD_SLICE = 4096;
  Unsubscribe subscribe(Listener listener);
  Unsubscribe onLocalChange(Listener listener);
  SnapshotPtr getSnapshot() const;
  RecordPtr get(Kind kind, std::string_view id) const;
  // The record unless it is missing or deleted: what the interface may show or act on.
  RecordPtr getLive(Kind kind, std::string_view id) const;
  std::vector<RecordPtr> all(Kind kind) const;  // table order, deleted included
  const TableRows& rows(Kind kind) const { return table(kind).rows; }
  std::size_t count(Kind kind) const { return table(kind).rows.size(); }

  // Local writes.
  void writeLocal(Kind kind, std::vector<RecordPtr> records);
  RecordPtr patch(Kind kind, std::string_view id, const Fields& changes, bool touch = true);
  WriteBatch batch();
  bool inBatch() const { return batchDepth_ > 0; }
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
  Task<void> flushWrites();
  // A new record's common fields: a fresh id, created_at = modified_at = now, live, unsynced.
  RecordBuilder base() const;
  std::string now() const;

  // Records taken as they are, without marking them dirty (what the backend acknowledged or
  // sent). putAsIs changes the table only; storeAsIs announces and stores such records with one
  // awaited bulk write, without a local-change notification.
  void putAsIs(Kind kind, RecordPtr record) { put(kind, std::move(record)); }
  Task<Status> storeAsIs(Kind kind, std::vector<RecordPtr> records);
  std::int64_t nextRev() { return ++revCounter_; }

  std::function<void(const Error&)> onStoreError;
  // Every record is on disk again after a failure.
  std::function<void()> onStoreRecovered;

  // State derived from the records and kept as long as they are, shared by every reader of
  // these tables (a reloaded page or a second tab finds it ready): made by `make` on first use.
  template <class T, class Make>
  std::shared_ptr<T> derived(Make make) {
    std::shared_ptr<void>& slot = derived_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<T>(make());
    return std::static_pointer_cast<T>(slot);
  }

  LocalStore& store() { return *store_; }
  const std::shared_ptr<LocalStore>& storePtr() const { return store_; }
  Scheduler& scheduler() const { return scheduler_; }
  std::int64_t revCounter() const { return revCounter_; }
  std::size_t pendingWriteCount() const { return pendingWrites_.size(); }
  static constexpr Millis FIRST_RETRY_DELAY{1000};
  static constexpr Millis MAX_RETRY_DELAY{30000};

 protected:
  RecordTables(std::shared_ptr<LocalStore> store, Scheduler& scheduler);
  // Runs after the stored rows are in the tables and before the first announcement.
  virtual void afterLoad() {}

 private:
  friend class WriteBatch;
  struct Table {
    TableRows rows;
    // Keys view the id inside the row's record; replacing a record re-points its key.
    std::unordered_map<std::string_view, std::size_t> index;
  };
  using WriteParts = std::vector<LocalStore::KindRecords>;

  Table& table(Kind kind) { return tables_[static_cast<std::size_t>(kind)]; }
  const Table& table(Kind kind) const { return tables_[static_cast<std::size_t>(kind)]; }
  void put(Kind kind, RecordPtr record);  // replace in place or append
  void changed();
  void emit();
  void announceLocal();
  void endBatch();
  SnapshotPtr buildSnapshot() const;
  void dropSnapshot();
  void startWrite(WriteParts parts);
  void writeDone(std::uint64_t writeId, const std::vector<std::pair<Kind, std::string>>& ids,
                 const Status& status);
  void retryUnpersisted();
  void scheduleRetry();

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

  int batchDepth_ = 0;
  // Ids written in the open batch, per kind, in first-write order.
  std::array<std::vector<std::string>, RECORD_KINDS.size()> batchIds_;
  std::array<std::unordered_set<std::string>, RECORD_KINDS.size()> batchSeen_;

  std::map<std::uint64_t, std::size_t> pendingWrites_;  // write id -> records in it
  std::size_t pendingRecords_ = 0;
  std::uint64_t nextWriteId_ = 1;
  Waiters writeSettled_;
  std::array<std::unordered_set<std::string>, RECORD_KINDS.size()> unpersisted_;
  std::uint64_t retryThrough_ = 0;  // the last write of a retry under way, 0 when none
  Scheduler::TimerId retryTimer_ = 0;
  Millis retryDelay_ = FIRST_RETRY_DELAY;
  std::unordered_map<std::type_index, std::shared_ptr<void>> derived_;
};

}  // namespace qm
