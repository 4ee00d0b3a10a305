#pragma once
// Keeps one signed-in user's Repository in step with the backend: pushes what changed here,
// pulls what changed elsewhere by a cursor per table, lets the Repository merge rows both sides
// changed, uploads the bytes of new attachments and fetches missing ones on demand. It wakes on
// local edits, on the change feed, on a periodic tick, on focus and when the network returns,
// and reports a status for the sidebar and the settings view.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.h"
#include "core/clock.h"
#include "core/repository.h"
#include "core/result.h"
#include "sync/backend.h"

namespace qm::sync {

struct SyncStatus {
  enum class State { Idle, Syncing, Offline, Error, OfflineOnly };
  State state = State::Idle;
  std::optional<std::string> lastSyncAt;  // Idle and Offline: time of the last completed run
  std::string message;                    // Error: what failed

  static SyncStatus idle(std::optional<std::string> at) { return {State::Idle, std::move(at), {}}; }
  static SyncStatus syncing() { return {State::Syncing, std::nullopt, {}}; }
  static SyncStatus offline(std::optional<std::string> at) {
    return {State::Offline, std::move(at), {}};
  }
  static SyncStatus error(std::string message) {
    return {State::Error, std::nullopt, std::move(message)};
  }
  static SyncStatus offlineOnly() { return {State::OfflineOnly, std::nullopt, {}}; }
  bool operator==(const SyncStatus&) const = default;
};

// "idle", "syncing", "offline", "error", "offline-only".
std::string_view stateName(SyncStatus::State state);

class SyncEngine : public std::enable_shared_from_this<SyncEngine> {
 public:
  static constexpr std::size_t PUSH_SLICE = 50;
  static constexpr int PULL_PAGE = 500;
  static constexpr std::size_t REREAD_SLICE = 100;
  static constexpr Millis LOCAL_CHANGE_DELAY{1500};
  static constexpr Millis FEED_DELAY{300};
  static constexpr Millis PERIOD{60000};

  using StatusListener = std::function<void(const SyncStatus&)>;
  using Unsubscribe = std::function<void()>;

  // Also makes the engine the Repository's source of attachment bytes it does not hold.
  static std::shared_ptr<SyncEngine> create(std::shared_ptr<Repository> repo,
                                            std::shared_ptr<Backend> backend, std::string userId);
  ~SyncEngine();
  SyncEngine(const SyncEngine&) = delete;
  SyncEngine& operator=(const SyncEngine&) = delete;

  const SyncStatus& getStatus() const { return status_; }
  Unsubscribe onStatus(StatusListener listener);

  // Begins operation (status from the stored time, wake-ups wired, feed joined, periodic tick);
  // completes when the first sync has.
  Task<void> start();
  // Ends operation. A run in progress finishes; nothing wakes the engine afterwards.
  void stop();
  void setOnline(bool online);
  bool online() const { return online_; }
  // One pending wake-up at a time: the latest call decides when it fires.
  void schedule(Millis delay);
  // Runs now, or joins the run loop in progress; completes when the loop has ended, including
  // the one further run that every request made during a run collapses into.
  Task<void> sync();

  // The bytes of an uploaded attachment from storage; nothing when it was never uploaded or the
  // download failed.
  Task<std::optional<Bytes>> downloadBlob(RecordPtr attachment);

  const std::string& deviceId() const { return deviceId_; }
  const std::string& userId() const { return userId_; }

 private:
  SyncEngine(std::shared_ptr<Repository> repo, std::shared_ptr<Backend> backend,
             std::string userId);
  void setStatus(SyncStatus status);
  void armTick();
  Task<void> runOnce();
  Task<Status> runSteps();
  // Push, pull, and re-read of the rows the push met as conflicts.
  Task<Status> exchange(std::vector<std::vector<std::string>>& conflicts);
  Task<Status> finishRun();
  Task<Status> ensureDeviceId();
  Task<Status> uploadPendingBlobs();
  Task<Result<std::vector<std::string>>> push(Kind kind);
  Task<Status> pull(Kind kind);
  bool mayComeBack(const Record& attachment) const;
  Task<Status> reread(Kind kind, const std::vector<std::string>& conflicts);
  Task<Status> applyRows(Kind kind, std::vector<RecordPtr> rows);

  std::shared_ptr<Repository> repo_;
  std::shared_ptr<Backend> backend_;
  std::string userId_;
  Scheduler& scheduler_;

  SyncStatus status_;
  std::map<std::uint64_t, StatusListener> statusListeners_;
  std::uint64_t nextListener_ = 1;

  bool running_ = false;
  bool again_ = false;
  Waiters loopEnded_;
  Scheduler::TimerId debounce_ = 0;
  Scheduler::TimerId interval_ = 0;
  std::unique_ptr<FeedSubscription> channel_;
  std::function<void()> unsubLocal_;
  std::string deviceId_;
  bool online_ = true;
  bool stopped_ = false;
};

}  // namespace qm::sync
