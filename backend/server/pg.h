#pragma once
// A small libpq wrapper: connections, parameterised statements, results and a pool. SQL only
// ever travels with bound parameters; identifiers are quoted by the callers from fixed lists.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

struct pg_conn;
struct pg_result;

namespace qm::backend {

using PgParam = std::optional<std::string>;
using PgParams = std::vector<PgParam>;

// One statement's outcome: rows of text values, or the server's error fields.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(pg_result* res);

  bool ok() const { return ok_; }
  int rows() const { return static_cast<int>(values_.size()); }
  int columns() const { return static_cast<int>(names_.size()); }
  const std::string& name(int c) const { return names_[c]; }
  unsigned typeOid(int c) const { return types_[c]; }
  bool isNull(int r, int c) const { return !values_[r][c].has_value(); }
  const std::string& get(int r, int c) const;
  std::optional<std::string> opt(int r, int c) const { return values_[r][c]; }
  long long affected() const { return affected_; }

  // Error fields (empty when ok()).
  const std::string& sqlstate() const { return sqlstate_; }
  const std::string& message() const { return message_; }
  const std::optional<std::string>& detail() const { return detail_; }
  const std::optional<std::string>& hint() const { return hint_; }

  static PgResult failure(std::string sqlstate, std::string message);

 private:
  bool ok_ = false;
  std::vector<std::string> names_;
  std::vector<unsigned> types_;
  std::vector<std::vector<std::optional<std::string>>> values_;
  long long affected_ = 0;
  std::string sqlstate_, message_;
  std::optional<std::string> detail_, hint_;
};

class PgConnection {
 public:
  static Result<std::unique_ptr<PgConnection>> open(const std::string& conninfo);
  ~PgConnection();
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;

  // One statement with bound text parameters (extended protocol).
  PgResult exec(const std::string& sql, const PgParams& params = {});
  // Several statements without parameters (simple protocol), for migrations.
  Status script(const std::string& sql);
  bool healthy() const;
  // Outside a transaction again (after a failure in the middle of one).
  void resetTransaction();
  pg_conn* raw() { return conn_; }

 private:
  explicit PgConnection(pg_conn* c) : conn_(c) {}
  pg_conn* conn_;
};

// A fixed set of connections shared by worker threads. A lease gives one back on destruction.
class PgPool {
 public:
  PgPool(std::string conninfo, int size);
  Status start();

  class Lease {
   public:
    Lease(PgPool* pool, std::unique_ptr<PgConnection> c) : pool_(pool), conn_(std::move(c)) {}
    Lease(Lease&&) = default;
    ~Lease();
    PgConnection* operator->() { return conn_.get(); }
    PgConnection& operator*() { return *conn_; }

   private:
    PgPool* pool_;
    std::unique_ptr<PgConnection> conn_;
  };
  // Waits for a free connection; replaces a broken one. Fails only when none can be opened.
  Result<Lease> acquire();
  const std::string& conninfo() const { return conninfo_; }

 private:
  void give(std::unique_ptr<PgConnection> c);
  std::string conninfo_;
  int size_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::unique_ptr<PgConnection>> free_;
};

}  // namespace qm::backend
