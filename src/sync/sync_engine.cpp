#include "sync/sync_engine.h"

#include <exception>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "core/ids.h"
#include "core/log.h"
#include "core/repository_sync.h"
#include "sync/wire_row.h"

namespace qm::sync {

namespace {

const std::string kLastSyncAt = "lastSyncAt";
const std::string kDeviceId = "deviceId";

std::string cursorKey(Kind kind) {
  return "cursor:" + std::string(tableName(kind));
}

std::int64_t parseCursor(const std::optional<std::string>& text) {
  if (!text) return 0;
  try {
    return std::stoll(*text);
  } catch (...) {
    return 0;  // a damaged cursor only means pulling again from the start
  }
}

// The Repository keeps the fetcher and may call it after the engine is gone.
Task<std::optional<Bytes>> fetchThrough(std::weak_ptr<SyncEngine> weak, RecordPtr attachment) {
  auto self = weak.lock();
  if (!self) co_return std::nullopt;
  co_return co_await self->downloadBlob(std::move(attachment));
}

// A step started now and awaited later, so that waiting on the backend and storing locally
// overlap. A failure that escapes the step (a bug) comes back as an error, never as a hang.
template <class T>
class Early : public std::enable_shared_from_this<Early<T>> {
 public:
  static std::shared_ptr<Early> start(const Executor& ex, Task<T> step) {
    auto early = std::make_shared<Early>();
    spawnDetached(
        ex,
        [](std::shared_ptr<Early> e, Task<T> t) -> Task<void> {
          try {
            e->value_.emplace(co_await std::move(t));
          } catch (const std::exception& x) {
            e->value_.emplace(Error{x.what()});
          }
          e->ready_.notifyAll();
        }(early, std::move(step)),
        "sync");
    return early;
  }
  Task<T> get() {
    auto self = this->shared_from_this();
    while (!value_) co_await ready_.wait();
    co_return std::move(*value_);
  }

 private:
  std::optional<T> value_;
  Waiters ready_;
};

// Parallel uploads: enough to keep the backend busy while one answer travels, few enough not to
// crowd a slow uplink.
constexpr std::size_t kUploadsAtOnce = 4;

}  // namespace

std::string_view stateName(SyncStatus::State state) {
  switch (state) {
    case SyncStatus::State::Idle:
      return "idle";
    case SyncStatus::State::Syncing:
      return "syncing";
    case SyncStatus::State::Offline:
      return "offline";
    case SyncStatus::State::Error:
      return "error";
    case SyncStatus::State::OfflineOnly:
      return "offline-only";
  }
  return "idle";
}

std::shared_ptr<SyncEngine> SyncEngine::create(std::shared_ptr<Repository> repo,
                                               std::shared_ptr<Backend> backend,
                                               std::string userId) {
  std::shared_ptr<SyncEngine> engine(
      new SyncEngine(std::move(repo), std::move(backend), std::move(userId)));
  std::weak_ptr<SyncEngine> weak = engine;
  engine->repo_->remoteBlobFetcher = [weak](RecordPtr attachment) {
    return fetchThrough(weak, std::move(attachment));
  };
  return engine;
}

SyncEngine::SyncEngine(std::shared_ptr<Repository> repo, std::shared_ptr<Backend> backend,
                       std::string userId)
    : repo_(std::move(repo)),
      backend_(std::move(backend)),
      userId_(std::move(userId)),
      scheduler_(repo_->scheduler()) {}

SyncEngine::~SyncEngine() {
  if (debounce_) scheduler_.cancel(debounce_);
  if (interval_) scheduler_.cancel(interval_);
  if (unsubLocal_) unsubLocal_();
}

SyncEngine::Unsubscribe SyncEngine::onStatus(StatusListener listener) {
  const std::uint64_t id = nextListener_++;
  statusListeners_.emplace(id, std::move(listener));
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  return [weak, id] {
    if (auto self = weak.lock()) self->statusListeners_.erase(id);
  };
}

void SyncEngine::setStatus(SyncStatus status) {
  status_ = std::move(status);
  std::vector<StatusListener> calls;
  calls.reserve(statusListeners_.size());
  for (const auto& [id, l] : statusListeners_) calls.push_back(l);
  for (const auto& l : calls) l(status_);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle and wake-ups

Task<void> SyncEngine::start() {
  auto self = shared_from_this();
  setStatus(SyncStatus::idle(co_await repo_->store().getMeta(kLastSyncAt)));
  // Stopped while the stored time was read (the session ended at once): nothing is wired.
  if (stopped_) co_return;
  std::weak_ptr<SyncEngine> weak = self;
  unsubLocal_ = repo_->onLocalChange([weak] {
    if (auto s = weak.lock()) s->schedule(LOCAL_CHANGE_DELAY);
  });
  channel_ = backend_->subscribeChanges(userId_, [weak] {
    if (auto s = weak.lock()) s->schedule(FEED_DELAY);
  });
  armTick();
  co_await sync();
}

void SyncEngine::armTick() {
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  interval_ = scheduler_.callAfter(PERIOD, [weak] {
    auto self = weak.lock();
    if (!self || self->stopped_) return;
    self->interval_ = 0;
    self->armTick();
    self->schedule(Millis{0});
  });
}

void SyncEngine::stop() {
  stopped_ = true;
  if (unsubLocal_) unsubLocal_();
  unsubLocal_ = nullptr;
  channel_.reset();
  if (interval_) scheduler_.cancel(interval_);
  if (debounce_) scheduler_.cancel(debounce_);
  interval_ = debounce_ = 0;
  repo_->remoteBlobFetcher = nullptr;
}

void SyncEngine::setOnline(bool online) {
  online_ = online;
  if (online) {
    schedule(Millis{0});
    return;
  }
  const bool hasTime =
      status_.state == SyncStatus::State::Idle || status_.state == SyncStatus::State::Offline;
  setStatus(SyncStatus::offline(hasTime ? status_.lastSyncAt : std::nullopt));
}

void SyncEngine::schedule(Millis delay) {
  if (stopped_) return;
  if (debounce_) scheduler_.cancel(debounce_);
  std::weak_ptr<SyncEngine> weak = weak_from_this();
  debounce_ = scheduler_.callAfter(delay, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->debounce_ = 0;
    // The coroutine holds the engine until it first runs (its owner may let go meanwhile).
    spawnDetached(
        self->scheduler_.executor(),
        [](std::shared_ptr<SyncEngine> engine) -> Task<void> { co_await engine->sync(); }(self),
        "sync");
  });
}

Task<void> SyncEngine::sync() {
  auto self = shared_from_this();
  if (running_) {
    again_ = true;
    co_await loopEnded_.wait();
    co_return;
  }
  running_ = true;
  do {
    again_ = false;
    co_await runOnce();
  } while (again_);
  running_ = false;
  loopEnded_.notifyAll();
}

// ---------------------------------------------------------------------------------------------
// One run

Task<void> SyncEngine::runOnce() {
  if (!online_) co_return;
  setStatus(SyncStatus::syncing());
  Status outcome;
  try {
    outcome = co_await runSteps();
  } catch (const std::exception& e) {
    // A bug, not a failure of the backend; the loop must still end so later runs can start.
    logLine("sync", std::string("run failed: ") + e.what());
    outcome = Status::failure(e.what());
  }
  if (outcome) co_return;
  const std::string& message = outcome.message();
  if (isUnreachable(message)) {
    setStatus(SyncStatus::offline(std::nullopt));
  } else {
    logLine("sync", "run failed: " + message);
    setStatus(SyncStatus::error(message));
  }
}

Task<Status> SyncEngine::runSteps() {
  if (Status s = co_await ensureDeviceId(); !s) co_return s;
  if (Status s = co_await uploadPendingBlobs(); !s) co_return s;
  std::vector<std::vector<std::string>> conflicts(RECORD_KINDS.size());
  if (Status s = co_await exchange(conflicts); !s) co_return s;
  RepositorySync(repo_).repairAfterSync();
  co_return co_await finishRun();
}

Task<Status> SyncEngine::exchange(std::vector<std::vector<std::string>>& conflicts) {
  for (Kind kind : RECORD_KINDS) {
    auto ids = co_await push(kind);
    if (!ids) co_return ids.status();
    conflicts[static_cast<std::size_t>(kind)] = std::move(*ids);
  }
  for (Kind kind : RECORD_KINDS)
    if (Status s = co_await pull(kind); !s) co_return s;
  for (Kind kind : RECORD_KINDS)
    if (Status s = co_await reread(kind, conflicts[static_cast<std::size_t>(kind)]); !s)
      co_return s;
  co_return Status{};
}

Task<Status> SyncEngine::finishRun() {
  // Merged records and repairs go out now; conflicts met here wait for the next run.
  for (Kind kind : RECORD_KINDS) {
    if (RepositorySync(repo_).dirtyRows(kind).empty()) continue;
    auto ids = co_await push(kind);
    if (!ids) co_return ids.status();
  }
  const std::string at = nowIso(scheduler_.clock());
  if (Status s = co_await repo_->store().setMeta(kLastSyncAt, at); !s) co_return s;
  setStatus(SyncStatus::idle(at));
  co_return Status{};
}

Task<Status> SyncEngine::ensureDeviceId() {
  if (!deviceId_.empty()) co_return Status{};
  auto stored = co_await repo_->store().getMeta(kDeviceId);
  std::string id = stored && !stored->empty() ? *stored : newUuid();
  Status s = co_await repo_->store().setMeta(kDeviceId, id);
  if (s) deviceId_ = std::move(id);
  co_return s;
}

Task<Status> SyncEngine::uploadPendingBlobs() {
  auto self = shared_from_this();
  std::vector<std::string> pending;
  for (const auto& a : RepositorySync(repo_).dirtyRows(Kind::Attachments))
    if (!a->flag(field::uploaded) && !a->deleted()) pending.emplace_back(a->id());
  const Executor ex = scheduler_.executor();
  for (std::size_t from = 0; from < pending.size(); from += kUploadsAtOnce) {
    const std::size_t to = std::min(pending.size(), from + kUploadsAtOnce);
    struct Upload {
      std::string id, path;
      std::shared_ptr<Early<Status>> sent;
    };
    std::vector<Upload> group;
    for (std::size_t i = from; i < to; ++i) {
      auto bytes = co_await repo_->store().getBlob(pending[i]);
      if (!bytes) continue;  // nothing to send yet; stays pending
      std::string path = userId_ + "/" + pending[i];
      auto sent = Early<Status>::start(ex, backend_->uploadObject(path, std::move(*bytes)));
      group.push_back({pending[i], std::move(path), std::move(sent)});
    }
    // Every upload of the group is awaited (none is left running past the run), the
    // successful ones are recorded, and only then may an outage end the run.
    std::optional<Status> outage;
    std::vector<RecordPtr> done;
    for (Upload& u : group) {
      Status up = co_await u.sent->get();
      if (!up) {
        if (isUnreachable(up.message())) {
          if (!outage) outage = up;
        } else {
          logLine("sync", "upload failed " + u.id + ": " + up.message());
        }
        continue;
      }
      // In place and without a new revision: the record stays dirty and goes out in this run.
      RecordPtr current = repo_->get(Kind::Attachments, u.id);
      if (!current) continue;
      RecordPtr next = RecordBuilder(*current)
                           .set(field::uploaded, true)
                           .set(field::storage_path, u.path)
                           .build();
      repo_->putAsIs(Kind::Attachments, next);
      done.push_back(std::move(next));
    }
    if (Status s = co_await repo_->storeAsIs(Kind::Attachments, std::move(done)); !s) co_return s;
    if (outage) co_return *outage;
  }
  co_return Status{};
}

Task<Result<std::vector<std::string>>> SyncEngine::push(Kind kind) {
  auto self = shared_from_this();
  std::vector<RecordPtr> rows = RepositorySync(repo_).dirtyRows(kind);
  if (kind == Kind::Attachments) {
    // Bytes first: a row that names an object storage does not hold would be unreadable
    // on the other devices.
    std::erase_if(rows,
                  [](const RecordPtr& a) { return !a->flag(field::uploaded) && !a->deleted(); });
  }
  std::vector<std::string> conflicts;
  std::shared_ptr<Early<Status>> marking;
  for (std::size_t from = 0; from < rows.size(); from += PUSH_SLICE) {
    const std::size_t to = std::min(rows.size(), from + PUSH_SLICE);
    std::unordered_map<std::string_view, const Record*> pushed;
    std::unordered_map<std::string_view, std::int64_t> revs;
    std::vector<RecordPtr> wire;
    wire.reserve(to - from);
    for (std::size_t i = from; i < to; ++i) {
      const Record& r = *rows[i];
      pushed.emplace(r.id(), &r);
      revs.emplace(r.id(), r.integer(field::_rev, 0));
      wire.push_back(encodePushRow(r, deviceId_));
    }
    auto answer = co_await backend_->push(kind, std::move(wire));
    // The previous slice's acknowledgements were stored while this slice was out.
    if (marking) {
      if (Status s = co_await marking->get(); !s) co_return Error{s.message(), s.code()};
      marking.reset();
    }
    if (!answer) co_return Error{answer.message(), answer.code()};

    std::vector<Acknowledgement> acks;
    std::vector<std::string> removedPaths;
    for (const auto& a : answer->accepted) {
      auto rev = revs.find(a.id);
      if (rev == revs.end()) continue;  // not one of ours: nothing to acknowledge
      acks.push_back({a.id, a.serverSeq, rev->second});
      if (kind == Kind::Attachments) {
        const Record& r = *pushed.at(a.id);
        const std::string_view path = r.str(field::storage_path);
        if (r.deleted() && !path.empty() && !mayComeBack(r)) {
          if (isSafeStoragePath(path))
            removedPaths.emplace_back(path);
          else
            logLine("sync", "storage path refused " + std::string(r.id()));
        }
      }
    }
    // Records are marked at once; their storing overlaps the next slice's call.
    marking = Early<Status>::start(scheduler_.executor(),
                                   RepositorySync(repo_).markSynced(kind, std::move(acks)));
    conflicts.insert(conflicts.end(), answer->conflicts.begin(), answer->conflicts.end());
    for (const auto& r : answer->rejected)
      logLine("sync", "rejected " + std::string(tableName(kind)) + " " + r.id + " " + r.error);
    if (!removedPaths.empty()) {
      // Best effort: an object left behind costs space, not correctness.
      Status removed = co_await backend_->removeObjects(std::move(removedPaths));
      if (!removed) logLine("sync", "storage delete failed: " + removed.message());
    }
  }
  if (marking)
    if (Status s = co_await marking->get(); !s) co_return Error{s.message(), s.code()};
  co_return conflicts;
}

bool SyncEngine::mayComeBack(const Record& attachment) const {
  // An attachment deleted with its note returns when another device's edit of the note wins
  // over the deletion. Until the backend has taken the note's deletion, its bytes stay in
  // storage, or the restored attachment would name an object that is gone.
  RecordPtr note = repo_->get(Kind::Notes, attachment.str(field::note_id));
  return note && note->deleted() && note->flag(field::_dirty);
}

Task<Status> SyncEngine::pull(Kind kind) {
  auto self = shared_from_this();
  std::int64_t cursor = parseCursor(co_await repo_->store().getMeta(cursorKey(kind)));
  const Executor ex = scheduler_.executor();
  using Page = Result<std::vector<RecordPtr>>;
  auto next = Early<Page>::start(ex, backend_->pullPage(kind, cursor, PULL_PAGE));
  for (;;) {
    auto page = co_await next->get();
    if (!page) co_return page.status();
    std::vector<RecordPtr> rows = std::move(*page);
    if (rows.empty()) break;
    const std::size_t count = rows.size();
    const std::int64_t last = serverSeqOf(*rows.back());
    // A page that does not move the cursor on would be asked for again and again.
    if (last <= cursor)
      co_return Error{"The backend's page of " + std::string(tableName(kind)) +
                          " does not go past the cursor " + std::to_string(cursor),
                      "bad_answer"};
    // After a full page the next one is asked for at once, from where this one ends, and
    // travels while this one is stored. Rows committed meanwhile carry higher numbers and
    // come in a later page or the next run, as they would have anyway.
    const bool full = count >= static_cast<std::size_t>(PULL_PAGE);
    if (full) next = Early<Page>::start(ex, backend_->pullPage(kind, last, PULL_PAGE));
    Status applied = co_await applyRows(kind, std::move(rows));
    if (applied) {
      cursor = last;
      applied = co_await repo_->store().setMeta(cursorKey(kind), std::to_string(cursor));
    }
    if (!applied) {
      if (full) (void)co_await next->get();  // not left running past the run
      co_return applied;
    }
    if (!full) break;
  }
  co_return Status{};
}

Task<Status> SyncEngine::reread(Kind kind, const std::vector<std::string>& conflicts) {
  std::vector<std::string> ids;
  std::unordered_set<std::string> seen;
  for (const std::string& id : conflicts) {
    RecordPtr r = repo_->get(kind, id);
    if (r && r->flag(field::_dirty) && seen.insert(id).second) ids.push_back(id);
  }
  for (std::size_t from = 0; from < ids.size(); from += REREAD_SLICE) {
    const std::size_t to = std::min(ids.size(), from + REREAD_SLICE);
    auto rows = co_await backend_->readRows(
        kind, std::vector<std::string>(ids.begin() + static_cast<std::ptrdiff_t>(from),
                                       ids.begin() + static_cast<std::ptrdiff_t>(to)));
    if (!rows) co_return rows.status();
    if (Status s = co_await applyRows(kind, std::move(*rows)); !s) co_return s;
  }
  co_return Status{};
}

Task<Status> SyncEngine::applyRows(Kind kind, std::vector<RecordPtr> rows) {
  for (auto& row : rows) row = decodePulledRow(kind, row);
  co_return co_await RepositorySync(repo_).applyRemote(kind, std::move(rows));
}

// ---------------------------------------------------------------------------------------------
// Bytes on demand

Task<std::optional<Bytes>> SyncEngine::downloadBlob(RecordPtr attachment) {
  auto self = shared_from_this();
  if (!attachment || !attachment->flag(field::uploaded)) co_return std::nullopt;
  const std::string path(attachment->str(field::storage_path));
  if (path.empty()) co_return std::nullopt;
  if (!isSafeStoragePath(path)) {
    logLine("sync", "storage path refused " + std::string(attachment->id()));
    co_return std::nullopt;
  }
  auto bytes = co_await backend_->downloadObject(path);
  if (!bytes) {
    logLine("sync", "download failed " + std::string(attachment->id()) + ": " + bytes.message());
    co_return std::nullopt;
  }
  co_return std::move(*bytes);
}

}  // namespace qm::sync
