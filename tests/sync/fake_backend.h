#pragma once
// An in-process backend for one account: the five synced tables with sync_push's rules
// (server_seq rising per table, conflicts by base_seq, rejections with the backend's codes,
// tombstones as rows), attachment storage and a change feed. Each device talks to it through
// its own FakeConnection, which can be taken offline, made to fail, slowed down on virtual time
// or made to refuse uploads.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.h"
#include "sync/backend.h"

namespace qm::sync::testing {

class FakeConnection;

class FakeServer : public std::enable_shared_from_this<FakeServer> {
 public:
  FakeServer(Scheduler& scheduler, std::string userId)
      : scheduler_(scheduler), userId_(std::move(userId)) {}

  // sync_push of one slice, as the backend's function does it.
  PushAnswer push(Kind kind, const std::vector<RecordPtr>& rows);
  std::vector<RecordPtr> pullPage(Kind kind, std::int64_t afterSeq, int limit) const;
  std::vector<RecordPtr> readRows(Kind kind, const std::vector<std::string>& ids) const;

  // A row written by someone else (the web app, another device), stored as sent with the next
  // server_seq; the feed reports it.
  std::int64_t seed(Kind kind, nlohmann::json row);
  // Moves a table's sequence on, as other accounts' writes do on a shared sequence.
  void skipSeq(Kind kind, std::int64_t by) { seq_[idx(kind)] += by; }

  std::optional<nlohmann::json> row(Kind kind, const std::string& id) const;
  const std::map<std::string, nlohmann::json>& rows(Kind kind) const { return rows_[idx(kind)]; }
  std::int64_t lastSeq(Kind kind) const { return seq_[idx(kind)]; }

  std::map<std::string, std::string> objects;     // storage: path -> bytes
  std::map<std::string, std::string> rejectWith;  // row id -> forced rejection code
  bool seqAsText = false;                         // PostgREST may send bigint as text
  Millis feedLatency{0};

  // The feed: onChange for every stored row, to every joined connection that is online.
  std::uint64_t join(FakeConnection* conn, std::function<void()> onChange);
  void leave(std::uint64_t id) { feeds_.erase(id); }
  std::size_t joined() const { return feeds_.size(); }

  Scheduler& scheduler() const { return scheduler_; }
  const std::string& userId() const { return userId_; }

 private:
  static std::size_t idx(Kind k) { return static_cast<std::size_t>(k); }
  std::int64_t store(Kind kind, nlohmann::json row);
  void announce();
  RecordPtr wire(const nlohmann::json& row) const;

  Scheduler& scheduler_;
  std::string userId_;
  std::array<std::map<std::string, nlohmann::json>, 5> rows_;
  std::array<std::map<std::int64_t, std::string>, 5> bySeq_;
  std::array<std::int64_t, 5> seq_{};
  std::map<std::uint64_t, std::pair<FakeConnection*, std::function<void()>>> feeds_;
  std::uint64_t nextFeed_ = 1;
};

class FakeConnection : public Backend {
 public:
  FakeConnection(std::shared_ptr<FakeServer> server) : server_(std::move(server)) {}

  Task<Result<std::vector<RecordPtr>>> pullPage(Kind kind, std::int64_t afterSeq,
                                                int limit) override;
  Task<Result<std::vector<RecordPtr>>> readRows(Kind kind, std::vector<std::string> ids) override;
  Task<Result<PushAnswer>> push(Kind kind, std::vector<RecordPtr> rows) override;
  Task<Status> uploadObject(std::string path, std::string bytes) override;
  Task<Result<std::string>> downloadObject(std::string path) override;
  Task<Status> removeObjects(std::vector<std::string> paths) override;
  std::unique_ptr<FeedSubscription> subscribeChanges(std::string userId,
                                                     std::function<void()> onChange) override;

  // Switches.
  bool offline = false;                    // every call fails as an unreachable backend does
  std::optional<std::string> failWith;     // every call fails with this message
  std::optional<std::string> uploadError;  // uploads fail with this message
  bool removeFails = false;
  // Each call takes this long on virtual time: the server acts half-way, the answer arrives at
  // the end. Going offline in between loses the answer, not the change.
  Millis latency{0};

  struct Call {
    std::string op;  // pull, read, push, upload, download, remove
    Kind kind = Kind::Notes;
    std::int64_t after = 0;
    std::vector<RecordPtr> rows;   // push: the rows as sent
    std::vector<std::string> ids;  // read: the ids; upload/download/remove: the paths
  };
  std::vector<Call> calls;
  // Runs when a call arrives, before anything else happens to it.
  std::function<void(const Call&)> onCall;
  std::size_t count(std::string_view op, std::optional<Kind> kind = std::nullopt) const;

 private:
  Task<Status> reach(Call call);  // records the call, waits half the latency, fails if cut off
  Task<Status> answer();          // waits the other half; fails if cut off meanwhile
  std::shared_ptr<FakeServer> server_;
};

}  // namespace qm::sync::testing
