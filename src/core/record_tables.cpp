/*
 * Keeps each kind's records in memory as a row vector plus an id index, and writes every local
 * change behind to the LocalStore. writeLocal marks a record dirty, gives it a new revision and
 * the base it diverged from, and puts it in its table. It then either queues the id in the open
 * batch or starts a store write at once; endBatch starts one write for the whole batch. startWrite
 * keeps each write pending until writeDone, which marks every record in the write saved or
 * unsaved, and failed records are retried on a timer whose delay doubles. Any change drops the
 * cached snapshot and posts one coalesced emit to subscribers, while local writes also call the
 * local-change listeners at once.
 */
#include "core/record_tables.h"

#include <algorithm>

#include "core/ids.h"
#include "core/log.h"

namespace qm {

namespace {

// True when every change already holds in the record, compared as JSON. An absent field counts as
// different, and an empty change list gives true, so patch then writes nothing.
bool sameAsStored(const Record& current, const Fields& changes) {
  for (const auto& c : changes) {
    const Value* v = current.find(c.name);
    if (!v || !v->sameJson(c.value)) return false;
  }
  return true;
}

}  // namespace

void WriteBatch::commit() {
  // std::exchange clears tables_ first, so a second commit, the destructor after commit, or a
  // moved-from batch does not end the batch twice.
  if (auto tables = std::exchange(tables_, nullptr)) tables->endBatch();
}

RecordTables::RecordTables(std::shared_ptr<LocalStore> store, Scheduler& scheduler)
    : store_(std::move(store)), scheduler_(scheduler) {
  // The default handler only logs; writeDone checks the function for emptiness before calling it,
  // so it may also be cleared.
  onStoreError = [](const Error& e) { logLine("store", "local save failed: " + e.message); };
}

RecordTables::~RecordTables() {
  // The timer callback holds only a weak pointer, and cancelling it here also keeps it from firing
  // at all.
  if (retryTimer_) scheduler_.cancel(retryTimer_);
}

std::string RecordTables::now() const {
  return formatIso(scheduler_.now());
}

// ---------------------------------------------------------------------------------------------
// Reading

Task<Status> RecordTables::load() {
  auto self = shared_from_this();  // the store answers later; stay alive until then
  // Kinds load one after another. The first store failure ends the load with its message and
  // leaves the kinds read so far in the tables, with no afterLoad, no release of the map and no
  // announcement.
  for (Kind kind : RECORD_KINDS) {
    auto rows = co_await store_->loadAll(kind);
    if (!rows) co_return Status::failure(rows.message());
    Table& t = table(kind);
    // Reserving once for the existing rows plus the loaded ones avoids repeated growth and
    // rehashing on a large library.
    t.rows.reserve(t.rows.size() + rows->size());
    t.index.reserve(t.rows.size() + rows->size());
    std::size_t sinceYield = 0;
    for (auto& r : rows.value()) {
      // The revision counter resumes at the highest stored _rev, with a row lacking _rev counting
      // as 0, so revisions handed out later stay above every stored one.
      revCounter_ = std::max(revCounter_, r->integer(field::_rev, 0));
      put(kind, std::move(r));
      // A large library fills its tables in slices, so the views' other requests (routes, texts,
      // the page's files) are answered meanwhile instead of after the whole load.
      if (++sinceYield == LOAD_SLICE) {
        sinceYield = 0;
        // Posting to the current executor and awaiting it ends this turn; the load resumes after
        // the work already queued has run.
        co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
      }
    }
  }
  co_await store_->releaseMemoryMap();
  afterLoad();
  // One announcement for the whole load, made after afterLoad has run.
  changed();
  co_return Status{};
}

RecordTables::Unsubscribe RecordTables::subscribe(Listener listener) {
  // Ids come from one counter shared with onLocalChange, so each handle erases only its own
  // listener. The handle holds a weak pointer: calling it after the tables are gone, or twice,
  // does nothing more.
  const auto id = nextListenerId_++;
  listeners_.emplace(id, std::move(listener));
  std::weak_ptr<RecordTables> weak = weak_from_this();
  return [weak, id] {
    if (auto self = weak.lock()) self->listeners_.erase(id);
  };
}

RecordTables::Unsubscribe RecordTables::onLocalChange(Listener listener) {
  const auto id = nextListenerId_++;
  localChangeListeners_.emplace(id, std::move(listener));
  std::weak_ptr<RecordTables> weak = weak_from_this();
  return [weak, id] {
    if (auto self = weak.lock()) self->localChangeListeners_.erase(id);
  };
}

SnapshotPtr RecordTables::getSnapshot() const {
  // Built lazily on the first read after a change and cached until dropSnapshot; snapshot_ is
  // mutable, so this stays const.
  if (!snapshot_) snapshot_ = buildSnapshot();
  return snapshot_;
}

RecordPtr RecordTables::get(Kind kind, std::string_view id) const {
  const Table& t = table(kind);
  auto it = t.index.find(id);
  // The index maps an id to its row position; deleted records are still returned.
  return it == t.index.end() ? nullptr : t.rows[it->second].record;
}

RecordPtr RecordTables::getLive(Kind kind, std::string_view id) const {
  RecordPtr r = get(kind, id);
  return r && !r->deleted() ? r : nullptr;
}

std::vector<RecordPtr> RecordTables::all(Kind kind) const {
  std::vector<RecordPtr> out;
  out.reserve(table(kind).rows.size());
  for (const auto& row : table(kind).rows) out.push_back(row.record);
  return out;
}

void RecordTables::put(Kind kind, RecordPtr record) {
  Table& t = table(kind);
  TableRow row = TableRow::of(kind, std::move(record));
  auto it = t.index.find(row.record->id());
  if (it == t.index.end()) {
    t.index.emplace(row.record->id(), t.rows.size());
    t.rows.push_back(std::move(row));
    return;
  }
  // A known id keeps its position. The index node is extracted and its key re-pointed at the new
  // record's id before the row is replaced, because the old key views text inside the old record,
  // which the assignment may free.
  const std::size_t pos = it->second;
  auto node = t.index.extract(it);
  node.key() = row.record->id();  // the old record, and the text the key viewed, may go now
  t.index.insert(std::move(node));
  t.rows[pos] = std::move(row);
}

SnapshotPtr RecordTables::buildSnapshot() const {
  // One rows pointer per kind, placed at the kind's numeric value, with the previous snapshot
  // passed as the base.
  std::array<const TableRows*, RECORD_KINDS.size()> views{};
  for (Kind k : RECORD_KINDS) views[static_cast<std::size_t>(k)] = &table(k).rows;
  return qm::buildSnapshot(views, snapshotBase_.get());
}

// The last snapshot is kept as the base of the next one: what a burst left alone is taken over
// from it instead of read again. It is released at the next change, not by the reader.
void RecordTables::dropSnapshot() {
  // With no cached snapshot the older base stays, so two drops in a row do not lose it.
  if (snapshot_) snapshotBase_ = std::move(snapshot_);
  snapshot_.reset();
}

// ---------------------------------------------------------------------------------------------
// Announcements

void RecordTables::changed() {
  dropSnapshot();
  // While an emit is already posted, further changes only drop the snapshot. For example, 50
  // writes in one turn give one emit.
  if (emitScheduled_) return;
  emitScheduled_ = true;
  std::weak_ptr<RecordTables> weak = weak_from_this();
  scheduler_.post([weak] {
    if (auto self = weak.lock()) self->emit();
  });
}

void RecordTables::emit() {
  // The flag is cleared before calling, so a listener that writes schedules a fresh emit.
  // Listeners are copied first, so one that subscribes or unsubscribes during its call does not
  // disturb the loop.
  emitScheduled_ = false;
  std::vector<Listener> calls;
  calls.reserve(listeners_.size());
  for (const auto& [id, l] : listeners_) calls.push_back(l);
  for (const auto& l : calls) l();
}

void RecordTables::announceLocal() {
  // Subscribers are reached later through the posted emit, while local-change listeners run
  // synchronously here.
  changed();
  std::vector<Listener> calls;
  calls.reserve(localChangeListeners_.size());
  for (const auto& [id, l] : localChangeListeners_) calls.push_back(l);
  for (const auto& l : calls) l();
}

// ---------------------------------------------------------------------------------------------
// Local writes

void RecordTables::writeLocal(Kind kind, std::vector<RecordPtr> records) {
  if (records.empty()) return;
  std::vector<RecordPtr> written;
  written.reserve(records.size());
  for (const auto& record : records) {
    RecordBuilder b(*record);
    // _base holds the version a dirty record diverged from. A record that is already dirty keeps
    // its earlier base, or none. A clean one stores its current state, stripped of bookkeeping, as
    // the base. A record not yet in the table gets no base.
    if (RecordPtr prev = get(kind, record->id())) {
      if (prev->flag(field::_dirty)) {
        if (const Value* prevBase = prev->find(field::_base))
          b.set(field::_base, *prevBase);
        else
          b.erase(field::_base);
      } else {
        b.set(field::_base, Value(stripBookkeeping(*prev)));
      }
    }
    b.set(field::_dirty, 1);
    // Each written record takes the next revision; a counter at 41 gives _rev 42.
    b.set(field::_rev, ++revCounter_);
    // A _base_seq already on the incoming record is kept; otherwise it is the record's server_seq,
    // or 0 when that is missing.
    if (!b.find(field::_base_seq)) b.set(field::_base_seq, record->integer(field::server_seq, 0));
    RecordPtr built = std::move(b).build();
    // The table changes before any store write, so reads right after writeLocal see the new
    // version.
    put(kind, built);
    written.push_back(std::move(built));
  }

  if (batchDepth_ > 0) {
    // Stored and announced when the batch ends; readers of the snapshot see the change now.
    dropSnapshot();
    const auto k = static_cast<std::size_t>(kind);
    for (const auto& r : written) {
      std::string id(r->id());
      // batchSeen_ lets each id enter batchIds_ only once, in first-write order. A record written
      // three times in a batch is therefore stored once, with its latest version.
      if (batchSeen_[k].insert(id).second) batchIds_[k].push_back(std::move(id));
    }
    return;
  }

  WriteParts parts;
  parts.push_back({kind, std::move(written)});
  startWrite(std::move(parts));
  // A failed write goes out again with the next one, unless a retry is already on its way.
  if (retryThrough_ == 0 && unpersistedCount() > 0) retryUnpersisted();
  // Listeners hear of the change as soon as the write has started, not after it succeeds.
  announceLocal();
}

WriteBatch RecordTables::batch() {
  // The depth counts open batches; only the end of the outermost one stores and announces.
  ++batchDepth_;
  return WriteBatch(shared_from_this());
}

void RecordTables::endBatch() {
  if (--batchDepth_ > 0) return;
  WriteParts parts;
  for (Kind kind : RECORD_KINDS) {
    const auto k = static_cast<std::size_t>(kind);
    if (batchIds_[k].empty()) continue;
    // The latest version of each record written in the batch, once.
    std::vector<RecordPtr> records;
    records.reserve(batchIds_[k].size());
    for (const auto& id : batchIds_[k])
      if (RecordPtr r = get(kind, id)) records.push_back(std::move(r));
    batchIds_[k].clear();
    batchSeen_[k].clear();
    parts.push_back({kind, std::move(records)});
  }
  // A batch with no writes starts nothing and announces nothing.
  if (parts.empty()) return;
  startWrite(std::move(parts));
  if (retryThrough_ == 0 && unpersistedCount() > 0) retryUnpersisted();
  announceLocal();
}

RecordPtr RecordTables::patch(Kind kind, std::string_view id, const Fields& changes, bool touch) {
  RecordPtr current = get(kind, id);
  // An unknown id gives null and writes nothing. Changes that already hold return the current
  // record unwritten, so no revision or modified_at is spent.
  if (!current) return nullptr;
  if (sameAsStored(*current, changes)) return current;
  RecordBuilder b(*current);
  b.apply(changes);
  if (touch) b.set(field::modified_at, now());
  writeLocal(kind, {std::move(b).build()});
  // Returns the table's version, which carries the _dirty, _rev and _base set by writeLocal.
  return get(kind, id);
}

Task<Status> RecordTables::storeAsIs(Kind kind, std::vector<RecordPtr> records) {
  auto self = shared_from_this();
  // The table is not changed here; only the announcement and the awaited bulk store happen.
  if (records.empty()) co_return Status{};
  changed();
  co_return co_await store_->putMany(kind, std::move(records));
}

// ---------------------------------------------------------------------------------------------
// Write-behind

Task<void> RecordTables::flushWrites() {
  // Waits until no write is pending at all, including writes started while waiting.
  auto self = shared_from_this();
  while (!pendingWrites_.empty()) co_await writeSettled_.wait();
}

void RecordTables::startWrite(WriteParts parts) {
  // Write ids rise from 1, so pendingWrites_ is ordered by start and lastWriteId() is the newest.
  // The ids are kept as owned strings so writeDone can mark each record saved or unsaved.
  const std::uint64_t writeId = nextWriteId_++;
  std::vector<std::pair<Kind, std::string>> ids;
  for (const auto& part : parts)
    for (const auto& r : part.records) ids.emplace_back(part.kind, std::string(r->id()));
  pendingWrites_.emplace(writeId, ids.size());
  pendingRecords_ += ids.size();
  std::weak_ptr<RecordTables> weak = weak_from_this();
  // The callback holds a weak pointer, so a completion that arrives after the tables are gone is
  // dropped.
  store_->startPut(std::move(parts), [weak, writeId, ids = std::move(ids)](Status status) {
    if (auto self = weak.lock()) self->writeDone(writeId, ids, status);
  });
}

// Completions arrive in the order the writes were started, so the last word on a record is the
// outcome of its latest write.
void RecordTables::writeDone(std::uint64_t writeId,
                             const std::vector<std::pair<Kind, std::string>>& ids,
                             const Status& status) {
  if (auto it = pendingWrites_.find(writeId); it != pendingWrites_.end()) {
    pendingRecords_ -= it->second;
    pendingWrites_.erase(it);
  }
  // Whether anything was unsaved before this completion decides below whether recovery is
  // announced.
  const bool wasFailing = unpersistedCount() > 0;
  for (const auto& [kind, id] : ids) {
    auto& missing = unpersisted_[static_cast<std::size_t>(kind)];
    // A success clears a record's mark even if an earlier write of it failed. For example, write 3
    // fails on note A, write 4 saves A, and A is no longer counted.
    if (status)
      missing.erase(id);
    else
      missing.insert(id);
  }
  // The retry under way ends with its last write, which lets the next writeLocal or timer start
  // another.
  if (writeId == retryThrough_) retryThrough_ = 0;
  if (!status) {
    if (onStoreError) onStoreError(Error{status.message()});
    // Every failure reports and asks for a timer; scheduleRetry does nothing while one is already
    // set.
    scheduleRetry();
  } else if (wasFailing && unpersistedCount() == 0) {
    // On recovery the timer that is no longer needed is cancelled and the back-off starts again
    // from the first delay.
    if (retryTimer_) scheduler_.cancel(retryTimer_);
    retryTimer_ = 0;
    retryDelay_ = FIRST_RETRY_DELAY;
    logLine("store", "every change is saved again");
    if (onStoreRecovered) onStoreRecovered();
  }
  // Wakes every waiter; each one re-checks its own condition.
  writeSettled_.notifyAll();
}

std::size_t RecordTables::unpersistedCount() const {
  std::size_t n = 0;
  for (const auto& ids : unpersisted_) n += ids.size();
  return n;
}

void RecordTables::retryUnpersisted() {
  WriteParts parts;
  for (Kind kind : RECORD_KINDS) {
    const auto& ids = unpersisted_[static_cast<std::size_t>(kind)];
    if (ids.empty()) continue;
    std::vector<RecordPtr> current;
    current.reserve(ids.size());
    // Resends the current table version of each unsaved record, not the version whose write
    // failed.
    for (const auto& id : ids) {
      if (RecordPtr r = get(kind, id)) current.push_back(std::move(r));
    }
    if (!current.empty()) parts.push_back({kind, std::move(current)});
  }
  if (parts.empty()) return;
  startWrite(std::move(parts));
  // retryThrough_ names the retry's single write, so later ordinary writes are not taken for it.
  retryThrough_ = lastWriteId();
}

void RecordTables::scheduleRetry() {
  // One timer at a time, and none when everything is saved.
  if (retryTimer_ || unpersistedCount() == 0) return;
  std::weak_ptr<RecordTables> weak = weak_from_this();
  retryTimer_ = scheduler_.callAfter(retryDelay_, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->retryTimer_ = 0;
    // When a retry is already in flight as the timer fires, it is left to finish instead of
    // starting another.
    if (self->retryThrough_ == 0) self->retryUnpersisted();
  });
  // The delay doubles with each timer set, up to the cap: 1 s, 2 s, 4 s, 8 s, 16 s, then 30 s.
  retryDelay_ = std::min(retryDelay_ * 2, MAX_RETRY_DELAY);
}

Task<Status> RecordTables::writesSettled(std::uint64_t through) {
  auto self = shared_from_this();
  // pendingWrites_ is ordered by id, so only writes up to `through` are awaited. After that, any
  // unsaved record fails the call, even one from a later write.
  while (!pendingWrites_.empty() && pendingWrites_.begin()->first <= through)
    co_await writeSettled_.wait();
  if (unpersistedCount() > 0) co_return Status::failure("changes are not saved on this device yet");
  co_return Status{};
}

Task<void> RecordTables::writeRoom() {
  auto self = shared_from_this();
  while (pendingRecords_ > MAX_PENDING_RECORDS) co_await writeSettled_.wait();
}

RecordBuilder RecordTables::base() const {
  const std::string t = now();
  RecordBuilder b;
  // The builder is returned unbuilt, so callers can override fields such as the id.
  b.set(field::id, newUuid())
      .set(field::created_at, t)
      .set(field::modified_at, t)
      .set(field::deleted, false)
      .set(field::server_seq, 0);
  return b;
}

}  // namespace qm
