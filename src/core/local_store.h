#pragma once
// One user's local database: a SQLite file `quillmark-<user key>` with the record tables, `meta`
// and `blobs`. Every operation runs on the store's own thread, strictly in the order it was
// started; completions come back to the interface thread through its executor.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/record.h"
#include "core/result.h"

namespace qm {

using Bytes = std::string;  // attachment bytes; std::string is just the container

// What was saved from a damaged database.
struct SalvageReport {
  std::size_t recovered = 0;     // rows copied into the new database
  std::size_t unreadable = 0;    // rows (or row places) that could not be read
  std::filesystem::path keptAt;  // the folder holding the damaged files, untouched
};

class LocalStore {
 public:
  // Opens or creates the database of a user key (a user id, or "local"). Keys are limited to
  // letters, digits, "-" and "_" so a key can never name a path outside the data folder.
  static Result<std::shared_ptr<LocalStore>> open(Executor ui, const std::filesystem::path& dataDir,
                                                  std::string_view userKey);
  // Deletes a database by name; close it first.
  static Status deleteDatabase(const std::filesystem::path& dataDir, std::string_view userKey);
  static std::string databaseName(std::string_view userKey) {
    return "quillmark-" + std::string(userKey);
  }
  static bool validUserKey(std::string_view userKey);
  // True for SQLite's own texts of a damaged or foreign file.
  static bool isDamage(std::string_view message);
  // Keeps the damaged files aside untouched, copies every readable row into a new database and
  // puts it in the old one's place. The database must not be open.
  static Result<SalvageReport> salvage(const std::filesystem::path& dataDir,
                                       std::string_view userKey);

  ~LocalStore();
  LocalStore(const LocalStore&) = delete;
  LocalStore& operator=(const LocalStore&) = delete;

  const std::filesystem::path& path() const;
  // What was read back from a damaged write-ahead log at open (recovered zero when it was whole).
  const SalvageReport& logSalvage() const;
  // A read met a damaged page (the caller salvages).
  bool damaged() const;
  // Rows skipped at load because their bytes could not be decoded (kept in the file).
  std::size_t skippedRows() const;
  // Operations started and not yet done, from any thread; a done one has posted its completion.
  // Lets a test on virtual time wait until the store has nothing left to do.
  std::size_t unfinishedJobs() const;

  // The records of one table within a write.
  struct KindRecords {
    Kind kind;
    std::vector<RecordPtr> records;
  };

  // Starts a bulk put at once (so its place in the write order is fixed by the call), and
  // reports on the interface thread. Records are stored whole, replacing stored values. Every
  // part of one put is stored in one transaction, all or nothing.
  void startPut(std::vector<KindRecords> parts, std::function<void(Status)> done);
  void startPutMany(Kind kind, std::vector<RecordPtr> records, std::function<void(Status)> done);

  Task<Result<std::vector<RecordPtr>>> loadAll(Kind kind);  // key order
  // Ends the memory map the load reads through: afterwards the decoded records are the only
  // copy this process keeps resident, and the file's pages stay in the system's cache.
  Task<void> releaseMemoryMap();
  Task<Status> putMany(Kind kind, std::vector<RecordPtr> records);
  Task<Status> removeMany(Kind kind, std::vector<std::string> ids);
  Task<std::optional<std::string>> getMeta(std::string key);  // null when missing
  Task<Status> setMeta(std::string key, std::string value);
  Task<Status> putBlob(std::string id, Bytes data);
  Task<std::optional<Bytes>> getBlob(std::string id);  // null when missing
  Task<void> close();

 private:
  struct Impl;
  explicit LocalStore(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm
