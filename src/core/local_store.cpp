#include "core/local_store.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

#include "core/log.h"
#include "core/record_codec.h"
#include "core/snapshot.h"
#include "core/store_schema.h"
#include "core/wal_salvage.h"

namespace qm {

namespace {

// Statement texts per record table. Table names come from this fixed list only.
struct TableSql {
  std::string select, put, remove;
};
const TableSql& tableSql(Kind kind) {
  static const std::array<TableSql, RECORD_KINDS.size()> all = [] {
    std::array<TableSql, RECORD_KINDS.size()> out;
    for (Kind k : RECORD_KINDS) {
      const std::string t(tableName(k));
      out[static_cast<std::size_t>(k)] = {
          "SELECT id, data FROM " + t, "INSERT OR REPLACE INTO " + t + " (id, data) VALUES (?, ?)",
          "DELETE FROM " + t + " WHERE id = ?"};
    }
    return out;
  }();
  return all[static_cast<std::size_t>(kind)];
}

std::filesystem::path databaseFile(const std::filesystem::path& dir, std::string_view key) {
  return dir / (LocalStore::databaseName(key) + ".sqlite");
}

// Enough to keep one transaction's fsync worth it, small enough that no writer waits long.
constexpr std::size_t kMaxGroupRecords = 20000;
// A build for comparison benchmarks can turn grouping off: then every put is its own
// transaction, as before group commit.
#ifdef QUILLMARK_STORE_ONE_PUT_PER_TRANSACTION
constexpr bool kGroupCommit = false;
#else
constexpr bool kGroupCommit = true;
#endif

class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) {
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) !=
        SQLITE_OK)
      stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  explicit operator bool() const { return stmt_ != nullptr; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// Copies the database's files, as they are, into a folder of their own under damaged/.
Result<std::filesystem::path> keepAside(const std::filesystem::path& dataDir,
                                        std::string_view userKey) {
  const std::filesystem::path file = databaseFile(dataDir, userKey);
  const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const std::filesystem::path folder =
      dataDir / "damaged" / (LocalStore::databaseName(userKey) + "-" + std::to_string(stamp));
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Error{"cannot keep the damaged database aside: " + ec.message()};
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::filesystem::path from = file.string() + suffix;
    if (!std::filesystem::exists(from, ec)) continue;
    std::filesystem::copy_file(from, folder / from.filename(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return Error{"cannot keep the damaged database aside: " + ec.message()};
  }
  return folder;
}

// The table a record found without its table belongs to, by the fields only its kind has.
Kind kindByFields(const Record& r) {
  if (r.has(field::content) || r.has(field::notebook_id)) return Kind::Notes;
  if (r.has(field::note_id)) return Kind::Attachments;
  if (r.has(field::query)) return Kind::SavedSearches;
  if (r.has(field::parent_id)) return Kind::Tags;
  if (r.has(field::is_default) || r.has(field::stack)) return Kind::Notebooks;
  return Kind::Tags;
}

}  // namespace

struct LocalStore::Impl {
  Executor ui;
  std::filesystem::path path;
  sqlite3* db = nullptr;
  std::atomic<bool> damaged{false};
  std::atomic<std::size_t> skipped{0};
  SalvageReport logSalvage;

  // A bulk put waiting for the next transaction. Puts queued while a transaction runs are all
  // committed together in the next one: under any load the disk trails the callers by at most
  // one transaction, and one fsync serves every writer.
  struct Put {
    std::vector<KindRecords> parts;
    std::function<void(Status)> settled;  // called on the store thread
    std::size_t size() const {
      std::size_t n = 0;
      for (const auto& p : parts) n += p.records.size();
      return n;
    }
  };
  using Job = std::variant<Put, std::function<void()>>;

  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  // Jobs started and not yet done (their completion is posted before they count as done).
  std::atomic<std::size_t> unfinished{0};
  bool stopping = false;
  std::thread worker;

  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    if (worker.joinable()) worker.join();
    if (db) sqlite3_close_v2(db);
  }

  void start() {
    worker = std::thread([this] { loop(); });
  }

  void loop() {
    for (;;) {
      std::vector<Put> group;
      std::function<void()> other;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !jobs.empty(); });
        if (jobs.empty()) return;  // stopping, and every started job has run
        // Consecutive puts at the head form one transaction; any other job keeps its place in
        // the order, so a read after a write sees it.
        std::size_t records = 0;
        while (!jobs.empty() && std::holds_alternative<Put>(jobs.front()) &&
               (group.empty() || (kGroupCommit && records < kMaxGroupRecords))) {
          records += std::get<Put>(jobs.front()).size();
          group.push_back(std::move(std::get<Put>(jobs.front())));
          jobs.pop_front();
        }
        if (group.empty()) {
          other = std::move(std::get<std::function<void()>>(jobs.front()));
          jobs.pop_front();
        }
      }
      if (other) {
        other();
        unfinished.fetch_sub(1);
      } else {
        commitGroup(group);
        unfinished.fetch_sub(group.size());
      }
    }
  }

  void enqueue(Job job) {
    unfinished.fetch_add(1);
    {
      std::lock_guard lock(mutex);
      jobs.push_back(std::move(job));
    }
    wake.notify_one();
  }

  // Runs job on the store thread; its result is delivered on the awaiting coroutine's executor.
  // Deliberately not a coroutine itself: the job is moved straight into the initiation.
  template <class T>
  Task<T> run(std::function<T()> job) {
    return asio::async_initiate<decltype(asio::use_awaitable), void(T)>(
        [this](auto handler, std::function<T()> work) {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          Executor ex = trackedExecutor(asio::get_associated_executor(*h, ui));
          enqueue(std::function<void()>([work = std::move(work), h, ex]() mutable {
            T result = work();
            asio::post(ex, [h, result = std::move(result)]() mutable { (*h)(std::move(result)); });
          }));
        },
        asio::use_awaitable, std::move(job));
  }

  // One transaction for the group; each put inside its own savepoint, so a put that fails alone
  // (a record without id) fails alone. A failed commit fails every put of the group.
  void commitGroup(std::vector<Put>& group) {
    std::vector<Status> results(group.size());
    if (!db || !exec("BEGIN IMMEDIATE")) {
      const Status failed = error("begin");
      for (auto& r : results) r = failed;
    } else {
      for (std::size_t i = 0; i < group.size(); ++i) {
        exec("SAVEPOINT put");
        for (const auto& part : group[i].parts) {
          results[i] = putRecords(part.kind, part.records);
          if (!results[i]) break;
        }
        if (!results[i]) exec("ROLLBACK TO put");
        exec("RELEASE put");
      }
      if (!exec("COMMIT")) {
        const Status failed = error("commit");
        exec("ROLLBACK");
        for (auto& r : results) {
          if (r) r = failed;
        }
      }
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (!results[i]) logLine("store", results[i].message());
      group[i].settled(std::move(results[i]));
    }
  }

  Status error(const char* what) {
    if (db) {
      const int code = sqlite3_errcode(db) & 0xff;
      if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) damaged = true;
    }
    return Status::failure(std::string(what) + ": " +
                           (db ? sqlite3_errmsg(db) : "database is closed"));
  }

  bool exec(const char* sql) {
    return db && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  // Inside the caller's transaction.
  Status putRecords(Kind kind, const std::vector<RecordPtr>& records) {
    if (records.empty()) return {};
    Statement put(db, tableSql(kind).put);
    if (!put) return error("put");
    std::string encoded;
    for (const auto& r : records) {
      const std::string_view id = r->id();
      if (id.empty()) return Status::failure("put: record without id");
      encoded = encodeRecord(*r);
      sqlite3_bind_text(put.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      sqlite3_bind_blob(put.get(), 2, encoded.data(), static_cast<int>(encoded.size()),
                        SQLITE_STATIC);
      const int rc = sqlite3_step(put.get());
      sqlite3_reset(put.get());
      if (rc != SQLITE_DONE) return error("put");
    }
    return {};
  }

  // Puts back every row read from the dropped part of a damaged log that is newer than the
  // stored one (or missing), in one transaction.
  void restoreFromLog(const WalInspection& wal) {
    if (!exec("BEGIN IMMEDIATE")) return;
    for (const WalRow& row : wal.rows) {
      std::optional<Kind> found;
      std::int64_t storedRev = -1;
      for (Kind k : RECORD_KINDS) {
        Statement get(db, "SELECT data FROM " + std::string(tableName(k)) + " WHERE id = ?");
        if (!get) continue;
        sqlite3_bind_text(get.get(), 1, row.id.data(), static_cast<int>(row.id.size()),
                          SQLITE_STATIC);
        if (sqlite3_step(get.get()) != SQLITE_ROW) continue;
        found = k;
        const auto* d = static_cast<const char*>(sqlite3_column_blob(get.get(), 0));
        auto stored = decodeRecord(std::string_view(
            d ? d : "", static_cast<std::size_t>(sqlite3_column_bytes(get.get(), 0))));
        storedRev = stored ? (*stored)->integer(field::_rev, 0) : -1;
        break;
      }
      if (found && row.record->integer(field::_rev, 0) <= storedRev) continue;
      const Kind kind = found.value_or(kindByFields(*row.record));
      if (putRecords(kind, {row.record})) ++logSalvage.recovered;
    }
    if (!exec("COMMIT")) {
      exec("ROLLBACK");
      logSalvage.recovered = 0;
    }
  }

  Result<std::vector<RecordPtr>> loadRecords(Kind kind) {
    if (!db) return Error{"load: database is closed"};
    Statement select(db, tableSql(kind).select);
    if (!select) return Error{error("load").message()};
    std::vector<RecordPtr> out;
    // Rows are read here in slices and decoded on a few threads side by side: decoding (and a
    // note's derived task counts) is most of a large library's load.
    constexpr std::size_t kSlice = 4096;
    const std::size_t threads =
        std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
    std::vector<std::string> ids, blobs;
    std::vector<std::optional<Result<RecordPtr>>> decoded;
    auto decodeSlice = [&] {
      decoded.clear();
      decoded.resize(blobs.size());
      auto decodeRange = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          decoded[i] = decodeRecord(blobs[i]);
          // Derived here, off the thread that answers the views, so the first snapshot does
          // not read every note's body there.
          if (kind == Kind::Notes && *decoded[i]) noteTasks(***decoded[i]);
        }
      };
      const std::size_t n = blobs.size();
      const std::size_t k = n < 256 ? 1 : threads;
      std::vector<std::thread> helpers;
      for (std::size_t t = 1; t < k; ++t)
        helpers.emplace_back(decodeRange, n * t / k, n * (t + 1) / k);
      decodeRange(0, n / k);
      for (std::thread& h : helpers) h.join();
      for (std::size_t i = 0; i < n; ++i) {
        Result<RecordPtr>& record = *decoded[i];
        if (!record) {
          // One unreadable row must not lock the user out of every other note: it stays in the
          // database untouched, and the rest loads.
          logLine("store", "skipped unreadable " + std::string(tableName(kind)) + " row " +
                               (ids[i].empty() ? "?" : ids[i]) + ": " + record.message());
          ++skipped;
          continue;
        }
        out.push_back(std::move(record).value());
      }
      ids.clear();
      blobs.clear();
    };
    int rc;
    while ((rc = sqlite3_step(select.get())) == SQLITE_ROW) {
      const void* data = sqlite3_column_blob(select.get(), 1);
      const int n = sqlite3_column_bytes(select.get(), 1);
      blobs.emplace_back(static_cast<const char*>(data), static_cast<std::size_t>(n));
      const auto* id = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 0));
      ids.emplace_back(id ? id : "");
      if (blobs.size() == kSlice) decodeSlice();
    }
    decodeSlice();
    if (rc != SQLITE_DONE) return Error{error("load").message()};
    // Read in storage order (a sequential scan, kind to a cold disk), handed out in key order.
    std::sort(out.begin(), out.end(),
              [](const RecordPtr& a, const RecordPtr& b) { return a->id() < b->id(); });
    return out;
  }
};

bool LocalStore::validUserKey(std::string_view key) {
  if (key.empty() || key.size() > 128) return false;
  for (char c : key) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

Result<std::shared_ptr<LocalStore>> LocalStore::open(Executor ui,
                                                     const std::filesystem::path& dataDir,
                                                     std::string_view userKey) {
  if (!validUserKey(userKey)) return Error{"invalid user key"};
  std::error_code ec;
  std::filesystem::create_directories(dataDir, ec);
  if (ec) return Error{"cannot create data folder: " + ec.message()};

  auto impl = std::make_unique<Impl>();
  impl->ui = std::move(ui);
  impl->path = databaseFile(dataDir, userKey);
  // Before SQLite opens it (and drops the frames after a damaged one for good).
  WalInspection wal = inspectWal(impl->path);
  if (wal.damaged) {
    auto kept = keepAside(dataDir, userKey);
    if (!kept) return Error{kept.message()};
    impl->logSalvage.keptAt = *kept;
    impl->logSalvage.unreadable = wal.unreadableRows;
    logLine("store", "the write-ahead log of " + impl->path.string() +
                         " is damaged: " + std::to_string(wal.lostFrames) +
                         " frames after the damage, " + std::to_string(wal.rows.size()) +
                         " rows read back; the damaged files are in " + kept->string());
  }
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(impl->path.c_str(), &impl->db, flags, nullptr) != SQLITE_OK) {
    Status failed = impl->error("open");
    return Error{failed.message()};
  }
  sqlite3_busy_timeout(impl->db, 5000);
  // A file without write permission opens read-only without complaint; every later save would
  // fail. Say so now, when the user can still be told why.
  if (sqlite3_db_readonly(impl->db, "main") == 1)
    return Error{"open: " + impl->path.string() + " is read-only"};
  // A database of a newer program is refused before anything below could write to it.
  {
    auto version = schemaVersion(impl->db);
    if (!version) return Error{impl->error("open").message()};
    if (*version > currentSchemaVersion()) {
      return Error{"open: " + impl->path.string() +
                   " was made by a newer version of Quillmark (database version " +
                   std::to_string(*version) + ", this version knows up to " +
                   std::to_string(currentSchemaVersion()) + "); it is left as it is"};
    }
  }
  // Page size must be set before the first table exists; 8 KiB pages hold two ~2 KB notes
  // without overflow chains. FULL sync in WAL mode: a committed change survives power loss.
  // Reads through a memory map: loading 100,000 notes is one sequential scan without a copy
  // per page. The map ends after the load (releaseMemoryMap), or the whole file would stay
  // resident beside the records decoded from it.
  const char* setup[] = {"PRAGMA page_size = 8192", "PRAGMA journal_mode = WAL",
                         "PRAGMA synchronous = FULL", "PRAGMA mmap_size = 2147418112"};
  for (const char* sql : setup) {
    if (!impl->exec(sql)) return Error{impl->error("open").message()};
  }
  // An up-to-date database is not written at open: a damaged file must reach the salvage (which
  // keeps a copy aside) exactly as it was.
  if (Status migrated = migrateSchema(impl->db, schemaSteps()); !migrated)
    return Error{migrated.message()};
  if (wal.damaged) impl->restoreFromLog(wal);
  impl->start();
  return std::shared_ptr<LocalStore>(new LocalStore(std::move(impl)));
}

Status LocalStore::deleteDatabase(const std::filesystem::path& dataDir, std::string_view userKey) {
  if (!validUserKey(userKey)) return Status::failure("invalid user key");
  const std::filesystem::path file = databaseFile(dataDir, userKey);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ec;
    std::filesystem::remove(file.string() + suffix, ec);
    if (ec) return Status::failure("delete " + file.string() + suffix + ": " + ec.message());
  }
  return {};
}

LocalStore::LocalStore(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LocalStore::~LocalStore() = default;

const std::filesystem::path& LocalStore::path() const {
  return impl_->path;
}

const SalvageReport& LocalStore::logSalvage() const {
  return impl_->logSalvage;
}

bool LocalStore::damaged() const {
  return impl_->damaged;
}

std::size_t LocalStore::skippedRows() const {
  return impl_->skipped;
}

std::size_t LocalStore::unfinishedJobs() const {
  return impl_->unfinished.load();
}

bool LocalStore::isDamage(std::string_view message) {
  return message.find(sqlite3_errstr(SQLITE_CORRUPT)) != std::string_view::npos ||
         message.find(sqlite3_errstr(SQLITE_NOTADB)) != std::string_view::npos;
}

namespace {

// Copies one table row by row. A damaged page stops a scan; from there single rows are tried
// one rowid at a time until one reads again, and the scan goes on after it.
struct TableCopy {
  const char* name;
  bool records;  // values are encoded records: only decodable ones are kept
};

void copyTable(sqlite3* src, sqlite3* dst, const TableCopy& t, SalvageReport& report) {
  const std::string table(t.name);
  const bool keyed = table == "meta";
  const std::string cols = keyed ? "key, value" : "id, data";
  Statement insert(dst, "INSERT OR REPLACE INTO " + table + " (" + cols + ") VALUES (?, ?)");
  Statement scan(src,
                 "SELECT rowid, " + cols + " FROM " + table + " WHERE rowid > ? ORDER BY rowid");
  Statement one(src, "SELECT rowid, " + cols + " FROM " + table + " WHERE rowid = ?");
  Statement top(src, "SELECT max(rowid) FROM " + table);
  if (!insert || !scan || !one) return;
  sqlite3_int64 maxRowid = 0;
  if (top && sqlite3_step(top.get()) == SQLITE_ROW) maxRowid = sqlite3_column_int64(top.get(), 0);
  if (maxRowid <= 0) maxRowid = 1 << 22;  // the b-tree's right edge is unreadable: probe far

  auto keep = [&](sqlite3_stmt* row) {
    const void* key = sqlite3_column_blob(row, 1);
    const int keyLen = sqlite3_column_bytes(row, 1);
    const void* value = sqlite3_column_blob(row, 2);
    const int valueLen = sqlite3_column_bytes(row, 2);
    if (t.records && !decodeRecord(std::string_view(static_cast<const char*>(value),
                                                    static_cast<std::size_t>(valueLen)))) {
      ++report.unreadable;
      return;
    }
    sqlite3_bind_text(insert.get(), 1, static_cast<const char*>(key), keyLen, SQLITE_TRANSIENT);
    if (keyed) {
      sqlite3_bind_text(insert.get(), 2, static_cast<const char*>(value), valueLen,
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_blob(insert.get(), 2, value, valueLen, SQLITE_TRANSIENT);
    }
    if (sqlite3_step(insert.get()) == SQLITE_DONE) ++report.recovered;
    sqlite3_reset(insert.get());
  };

  sqlite3_int64 last = 0;
  for (;;) {
    sqlite3_reset(scan.get());
    sqlite3_bind_int64(scan.get(), 1, last);
    int rc;
    while ((rc = sqlite3_step(scan.get())) == SQLITE_ROW) {
      last = sqlite3_column_int64(scan.get(), 0);
      keep(scan.get());
    }
    if (rc == SQLITE_DONE) return;
    // Damaged: probe rowid by rowid past the hole.
    bool resumed = false;
    while (!resumed && last < maxRowid) {
      ++last;
      sqlite3_reset(one.get());
      sqlite3_bind_int64(one.get(), 1, last);
      const int p = sqlite3_step(one.get());
      if (p == SQLITE_ROW) {
        keep(one.get());
        resumed = true;
      } else if (p != SQLITE_DONE) {
        ++report.unreadable;
      }
    }
    if (!resumed) return;
  }
}

}  // namespace

Result<SalvageReport> LocalStore::salvage(const std::filesystem::path& dataDir,
                                          std::string_view userKey) {
  if (!validUserKey(userKey)) return Error{"invalid user key"};
  const std::filesystem::path file = databaseFile(dataDir, userKey);
  SalvageReport report;
  auto kept = keepAside(dataDir, userKey);
  if (!kept) return Error{kept.message()};
  report.keptAt = *kept;
  std::error_code ec;

  const std::filesystem::path fresh = file.string() + ".salvage";
  std::filesystem::remove(fresh, ec);
  sqlite3* dst = nullptr;
  if (sqlite3_open_v2(fresh.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(dst);
    return Error{"cannot create " + fresh.string()};
  }
  sqlite3_exec(dst, "PRAGMA page_size = 8192", nullptr, nullptr, nullptr);
  if (Status made = migrateSchema(dst, schemaSteps()); !made) {
    sqlite3_close(dst);
    return Error{"cannot create " + fresh.string() + ": " + made.message()};
  }
  sqlite3_exec(dst, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3* src = nullptr;
  if (sqlite3_open_v2(file.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (const TableCopy& t :
         {TableCopy{"notebooks", true}, TableCopy{"tags", true}, TableCopy{"notes", true},
          TableCopy{"attachments", true}, TableCopy{"saved_searches", true},
          TableCopy{"meta", false}, TableCopy{"blobs", false}}) {
      copyTable(src, dst, t, report);
    }
  }
  sqlite3_close(src);
  const bool committed = sqlite3_exec(dst, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(dst);
  if (!committed) return Error{"cannot write " + fresh.string()};
  for (const char* suffix : {"-wal", "-shm"}) std::filesystem::remove(file.string() + suffix, ec);
  std::filesystem::rename(fresh, file, ec);
  if (ec) return Error{"cannot put the salvaged database in place: " + ec.message()};
  logLine("store", "salvaged " + std::to_string(report.recovered) + " rows of " + file.string() +
                       "; " + std::to_string(report.unreadable) +
                       " unreadable; the damaged files are in " + report.keptAt.string());
  return report;
}

void LocalStore::startPut(std::vector<KindRecords> parts, std::function<void(Status)> done) {
  Executor ex = trackedExecutor(impl_->ui);
  impl_->enqueue(Impl::Put{std::move(parts), [done = std::move(done), ex](Status status) mutable {
                             asio::post(ex, [done = std::move(done), status = std::move(status)] {
                               if (done) done(status);
                             });
                           }});
}

void LocalStore::startPutMany(Kind kind, std::vector<RecordPtr> records,
                              std::function<void(Status)> done) {
  std::vector<KindRecords> parts;
  parts.push_back({kind, std::move(records)});
  startPut(std::move(parts), std::move(done));
}

Task<Result<std::vector<RecordPtr>>> LocalStore::loadAll(Kind kind) {
  Impl* impl = impl_.get();
  return impl->run<Result<std::vector<RecordPtr>>>(
      [impl, kind] { return impl->loadRecords(kind); });
}

Task<void> LocalStore::releaseMemoryMap() {
  Impl* impl = impl_.get();
  co_await impl->run<bool>([impl] { return impl->db && impl->exec("PRAGMA mmap_size = 0"); });
}

Task<Status> LocalStore::putMany(Kind kind, std::vector<RecordPtr> records) {
  Impl* impl = impl_.get();
  return asio::async_initiate<decltype(asio::use_awaitable), void(Status)>(
      [impl, kind](auto handler, std::vector<RecordPtr> rows) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        Executor ex = trackedExecutor(asio::get_associated_executor(*h, impl->ui));
        std::vector<KindRecords> parts;
        parts.push_back({kind, std::move(rows)});
        impl->enqueue(Impl::Put{std::move(parts), [h, ex](Status status) {
                                  asio::post(ex, [h, status = std::move(status)]() mutable {
                                    (*h)(std::move(status));
                                  });
                                }});
      },
      asio::use_awaitable, std::move(records));
}

Task<Status> LocalStore::removeMany(Kind kind, std::vector<std::string> ids) {
  Impl* impl = impl_.get();
  return impl->run<Status>([impl, kind, ids = std::move(ids)]() -> Status {
    if (ids.empty()) return {};
    if (!impl->db) return impl->error("remove");
    Statement del(impl->db, tableSql(kind).remove);
    if (!del || !impl->exec("BEGIN IMMEDIATE")) return impl->error("remove");
    for (const auto& id : ids) {
      sqlite3_bind_text(del.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
      const int rc = sqlite3_step(del.get());
      sqlite3_reset(del.get());
      if (rc != SQLITE_DONE) {
        Status failed = impl->error("remove");
        impl->exec("ROLLBACK");
        return failed;
      }
    }
    if (!impl->exec("COMMIT")) {
      Status failed = impl->error("commit");
      impl->exec("ROLLBACK");
      return failed;
    }
    return {};
  });
}

Task<std::optional<std::string>> LocalStore::getMeta(std::string key) {
  Impl* impl = impl_.get();
  return impl->run<std::optional<std::string>>(
      [impl, key = std::move(key)]() -> std::optional<std::string> {
        if (!impl->db) return std::nullopt;
        Statement get(impl->db, "SELECT value FROM meta WHERE key = ?");
        if (!get) return std::nullopt;
        sqlite3_bind_text(get.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
        if (sqlite3_step(get.get()) != SQLITE_ROW) return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(get.get(), 0));
        return std::string(text ? text : "",
                           static_cast<std::size_t>(sqlite3_column_bytes(get.get(), 0)));
      });
}

Task<Status> LocalStore::setMeta(std::string key, std::string value) {
  Impl* impl = impl_.get();
  return impl->run<Status>([impl, key = std::move(key), value = std::move(value)]() -> Status {
    if (!impl->db) return impl->error("meta");
    Statement put(impl->db, "INSERT OR REPLACE INTO meta (key, value) VALUES (?, ?)");
    if (!put) return impl->error("meta");
    sqlite3_bind_text(put.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
    sqlite3_bind_text(put.get(), 2, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    if (sqlite3_step(put.get()) != SQLITE_DONE) return impl->error("meta");
    return {};
  });
}

Task<Status> LocalStore::putBlob(std::string id, Bytes data) {
  Impl* impl = impl_.get();
  return impl->run<Status>([impl, id = std::move(id), data = std::move(data)]() -> Status {
    if (!impl->db) return impl->error("blob");
    Statement put(impl->db, "INSERT OR REPLACE INTO blobs (id, data) VALUES (?, ?)");
    if (!put) return impl->error("blob");
    sqlite3_bind_text(put.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    sqlite3_bind_blob64(put.get(), 2, data.data(), data.size(), SQLITE_STATIC);
    if (sqlite3_step(put.get()) != SQLITE_DONE) return impl->error("blob");
    return {};
  });
}

Task<std::optional<Bytes>> LocalStore::getBlob(std::string id) {
  Impl* impl = impl_.get();
  return impl->run<std::optional<Bytes>>([impl, id = std::move(id)]() -> std::optional<Bytes> {
    if (!impl->db) return std::nullopt;
    Statement get(impl->db, "SELECT data FROM blobs WHERE id = ?");
    if (!get) return std::nullopt;
    sqlite3_bind_text(get.get(), 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    if (sqlite3_step(get.get()) != SQLITE_ROW) return std::nullopt;
    const void* data = sqlite3_column_blob(get.get(), 0);
    const int n = sqlite3_column_bytes(get.get(), 0);
    return Bytes(static_cast<const char*>(data), static_cast<std::size_t>(n));
  });
}

Task<void> LocalStore::close() {
  Impl* impl = impl_.get();
  co_await impl->run<bool>([impl] {
    if (impl->db) sqlite3_close_v2(impl->db);
    impl->db = nullptr;
    return true;
  });
}

}  // namespace qm
