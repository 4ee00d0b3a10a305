#pragma once
// The change feed over Realtime's Phoenix protocol (serializer 1.0.0, JSON objects): one
// channel joined with postgres_changes bindings, heartbeats, new access tokens passed on, and a
// new connection with back-off whenever the old one drops, its heartbeat goes unanswered or the
// channel is closed. Everything runs on the scheduler's thread; time goes through the Scheduler.
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/clock.h"
#include "sync/websocket_client.h"

namespace qm::sync {

struct RealtimeOptions {
  Millis heartbeat{25'000};
  Millis joinTimeout{10'000};
  std::vector<Millis> backoff{Millis{1'000}, Millis{2'000}, Millis{5'000}, Millis{10'000}};
  WebSocketOptions socket;
};

// The phx_join payload's config for the sync channel: one postgres_changes binding per synced
// table, in table order, each filtered to the user's rows.
nlohmann::json syncChannelConfig(const std::string& userId);

class RealtimeFeed : public std::enable_shared_from_this<RealtimeFeed> {
 public:
  // The token to join with, fresh at each join (the session may have been refreshed meanwhile).
  using TokenSource = std::function<Task<std::string>()>;

  // socketUrl: <realtime root>/websocket?apikey=…&vsn=1.0.0; topic: realtime:<channel>.
  // onChange runs for every change event, and after a join that follows a lost connection
  // (changes made meanwhile were not delivered).
  RealtimeFeed(Scheduler& scheduler, std::string socketUrl, std::string topic,
               nlohmann::json config, TokenSource token, std::function<void()> onChange,
               RealtimeOptions options = {});
  ~RealtimeFeed();

  void start();
  // Leaves the channel and closes the connection; nothing is delivered afterwards.
  void stop();
  // Passes a refreshed access token to the joined channel.
  void updateToken(const std::string& token);

  bool joined() const { return joined_; }
  int joins() const { return joins_; }              // successful joins so far
  int connections() const { return connections_; }  // connections opened so far

 private:
  Task<void> run();
  Task<void> serve(WebSocketClient& socket);
  Task<void> pause(Millis d);
  void send(nlohmann::json frame);
  Task<void> writeAll();
  void heartbeatDue();
  void dropConnection();
  std::string nextRef() { return std::to_string(++ref_); }

  Scheduler& scheduler_;
  std::string url_, topic_;
  nlohmann::json config_;
  TokenSource token_;
  std::function<void()> onChange_;
  RealtimeOptions options_;

  bool started_ = false, stopped_ = false, joined_ = false, writing_ = false;
  bool leaveThenClose_ = false;
  int joins_ = 0, connections_ = 0;
  long long ref_ = 0;
  std::string joinRef_, heartbeatRef_;
  std::shared_ptr<WebSocketClient> socket_;
  std::deque<std::string> outbox_;
  Scheduler::TimerId heartbeatTimer_ = 0, joinTimer_ = 0, pauseTimer_ = 0;
  std::shared_ptr<Waiters> pauseWaiters_;
};

}  // namespace qm::sync
