/*
 * Keeps one Realtime channel joined over a WebSocket and reconnects with back-off. run loops
 * through connect, serve until the connection ends, reset the per-connection state and pause,
 * until stop. serve sends phx_join with a fresh token, arms the join and heartbeat timers and
 * dispatches incoming frames; timers and stop end a connection through dropConnection. Outgoing
 * frames queue in outbox_ and one writeAll coroutine at a time drains them. run and writeAll call
 * shared_from_this, so the feed must be owned by a shared_ptr before start.
 */
#include "sync/realtime_feed.h"

#include "core/log.h"
#include "core/record.h"

namespace qm::sync {

using nlohmann::json;

namespace {

// A missing or non-string field gives an empty string, so frames of unexpected shape simply fail
// the comparisons.
std::string textField(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

json syncChannelConfig(const std::string& userId) {
  json bindings = json::array();
  // Each binding takes every event on one table in the public schema, limited to rows whose
  // user_id equals userId.
  for (Kind kind : RECORD_KINDS)
    bindings.push_back({{"event", "*"},
                        {"schema", "public"},
                        {"table", std::string(tableName(kind))},
                        {"filter", "user_id=eq." + userId}});
  return {{"broadcast", {{"ack", false}, {"self", false}}},
          {"presence", {{"key", ""}, {"enabled", false}}},
          {"postgres_changes", bindings},
          {"private", false}};
}

RealtimeFeed::RealtimeFeed(Scheduler& scheduler, std::string socketUrl, std::string topic,
                           json config, TokenSource token, std::function<void()> onChange,
                           RealtimeOptions options)
    : scheduler_(scheduler),
      url_(std::move(socketUrl)),
      topic_(std::move(topic)),
      config_(std::move(config)),
      token_(std::move(token)),
      onChange_(std::move(onChange)),
      options_(std::move(options)) {}

RealtimeFeed::~RealtimeFeed() {
  // After stop() no timer is left, and the scheduler may be gone already (the last reference
  // can be a coroutine frame destroyed with its io_context).
  if (heartbeatTimer_) scheduler_.cancel(heartbeatTimer_);
  if (joinTimer_) scheduler_.cancel(joinTimer_);
  if (pauseTimer_) scheduler_.cancel(pauseTimer_);
}

void RealtimeFeed::start() {
  if (started_) return;
  started_ = true;
  // run is spawned at most once; if stop came first, run sees stopped_ and returns at once.
  spawnDetached(scheduler_.executor(), run(), "realtime");
}

void RealtimeFeed::stop() {
  if (stopped_) return;
  stopped_ = true;
  scheduler_.cancel(heartbeatTimer_);
  scheduler_.cancel(joinTimer_);
  scheduler_.cancel(pauseTimer_);
  heartbeatTimer_ = joinTimer_ = pauseTimer_ = 0;
  // Wakes a pause in progress so run sees stopped_ and returns instead of waiting out the
  // back-off.
  if (pauseWaiters_) pauseWaiters_->notifyAll();
  if (socket_ && joined_) {
    // Leave politely; the connection closes once the queue is written.
    send({{"topic", topic_},
          {"event", "phx_leave"},
          {"payload", json::object()},
          {"ref", nextRef()},
          {"join_ref", joinRef_}});
    // writeAll checks this flag after draining the queue, so the connection closes once the leave
    // frame is written.
    leaveThenClose_ = true;
    if (!writing_) dropConnection();
  } else {
    dropConnection();
  }
  joined_ = false;
}

void RealtimeFeed::updateToken(const std::string& token) {
  // Before a join nothing is sent; each join takes a fresh token from token_ anyway.
  if (!socket_ || !joined_ || stopped_) return;
  send({{"topic", topic_},
        {"event", "access_token"},
        {"payload", {{"access_token", token}}},
        {"ref", nextRef()},
        {"join_ref", joinRef_}});
}

void RealtimeFeed::dropConnection() {
  // Only live timers are cancelled: once stopped, the scheduler may be gone.
  if (heartbeatTimer_) scheduler_.cancel(heartbeatTimer_);
  if (joinTimer_) scheduler_.cancel(joinTimer_);
  heartbeatTimer_ = joinTimer_ = 0;
  // Closing the socket is how timers and stop end the connection that serve is reading.
  if (socket_) socket_->close();
}

// Each pause gets its own Waiters, shared with its timer callback, so a late timer wakes only the
// pause it belongs to.
Task<void> RealtimeFeed::pause(Millis d) {
  auto waiters = std::make_shared<Waiters>();
  pauseWaiters_ = waiters;
  pauseTimer_ = scheduler_.callAfter(d, [waiters] { waiters->notifyAll(); });
  co_await waiters->wait();
  pauseTimer_ = 0;
}

Task<void> RealtimeFeed::run() {
  auto self = shared_from_this();
  std::size_t failures = 0;
  while (!stopped_) {
    auto made = co_await WebSocketClient::connect(scheduler_.executor(), url_, options_.socket);
    if (stopped_) break;
    if (made) {
      ++connections_;
      socket_ = std::shared_ptr<WebSocketClient>(std::move(made.value()));
      int before = joins_;
      co_await serve(*socket_);
      socket_.reset();
      outbox_.clear();
      joined_ = false;
      // failures resets only if this connection achieved a join; connections that open but never
      // join keep climbing the back-off.
      if (joins_ > before) failures = 0;
    } else {
      logLine("realtime", made.message());
    }
    if (stopped_) break;
    // The index is clamped to the last entry. With the defaults the waits run 1 s, 2 s, 5 s, then
    // 10 s for every later attempt. backoff must not be empty.
    co_await pause(options_.backoff[std::min(failures, options_.backoff.size() - 1)]);
    ++failures;
  }
}

Task<void> RealtimeFeed::serve(WebSocketClient& socket) {
  std::string token = co_await token_();
  // stop may have run while the token was awaited.
  if (stopped_) co_return;
  // ref and join_ref share one fresh number; later frames on the channel carry it as join_ref.
  joinRef_ = nextRef();
  // A heartbeat left unanswered on the previous connection must not count against this one.
  heartbeatRef_.clear();
  json payload = {{"config", config_}, {"access_token", token}};
  send({{"topic", topic_},
        {"event", "phx_join"},
        {"payload", payload},
        {"ref", joinRef_},
        {"join_ref", joinRef_}});
  // Without a join reply in time the connection is dropped, and run reconnects after its pause.
  joinTimer_ = scheduler_.callAfter(options_.joinTimeout, [this] {
    joinTimer_ = 0;
    if (!joined_) {
      logLine("realtime", "no answer to the join; connecting again");
      dropConnection();
    }
  });
  heartbeatTimer_ = scheduler_.callAfter(options_.heartbeat, [this] { heartbeatDue(); });

  while (!stopped_) {
    auto message = co_await socket.read();
    if (!message) break;
    // Parsed without exceptions; invalid JSON gives a discarded value, which is not an object and
    // is skipped.
    const json frame = json::parse(*message, nullptr, false);
    if (!frame.is_object()) continue;
    // Read by type: a field of the wrong type from the server is a frame to ignore, not an
    // exception that would end this connection's loop for good.
    const std::string topic = textField(frame, "topic");
    const std::string event = textField(frame, "event");
    const std::string ref = textField(frame, "ref");
    const json* payload = frame.contains("payload") ? &frame["payload"] : nullptr;
    const json body = payload && payload->is_object() ? *payload : json::object();
    // Heartbeat replies arrive on the phoenix topic, so they are matched before frames of other
    // topics are skipped.
    if (event == "phx_reply" && topic == "phoenix" && ref == heartbeatRef_) {
      heartbeatRef_.clear();
      continue;
    }
    if (topic != topic_) continue;
    if (event == "phx_reply" && ref == joinRef_ && !joined_) {  // one answer per join
      if (joinTimer_) scheduler_.cancel(joinTimer_);
      joinTimer_ = 0;
      if (textField(body, "status") == "ok") {
        joined_ = true;
        ++joins_;
        // A join after a lost connection: whatever changed meanwhile was not delivered.
        if (joins_ > 1 && onChange_) onChange_();
      } else {
        logLine("realtime", "the channel refused the join");
        // A refused join ends this connection; run reconnects after back-off.
        break;
      }
      continue;
    }
    if (event == "postgres_changes") {
      // Change events that arrive before the join is confirmed are ignored.
      if (joined_ && onChange_) onChange_();
      continue;
    }
    if (event == "phx_close" || event == "phx_error") {
      logLine("realtime", "the channel was closed by the server; joining again");
      break;
    }
  }
  // Reached on every way out of the loop, so the timers are cancelled and the socket closed before
  // run resets its state.
  dropConnection();
}

// A heartbeat sent at 25 s that is still unanswered when the timer fires again at 50 s drops the
// connection.
void RealtimeFeed::heartbeatDue() {
  heartbeatTimer_ = 0;
  if (stopped_ || !socket_) return;
  if (!heartbeatRef_.empty()) {
    logLine("realtime", "heartbeat unanswered; connecting again");
    dropConnection();
    return;
  }
  heartbeatRef_ = nextRef();
  send({{"topic", "phoenix"},
        {"event", "heartbeat"},
        {"payload", json::object()},
        {"ref", heartbeatRef_}});
  heartbeatTimer_ = scheduler_.callAfter(options_.heartbeat, [this] { heartbeatDue(); });
}

void RealtimeFeed::send(json frame) {
  // Frames are serialized at once. writing_ keeps a single writeAll running, and it picks up
  // frames queued meanwhile.
  outbox_.push_back(frame.dump());
  if (!writing_) {
    writing_ = true;
    spawnDetached(scheduler_.executor(), writeAll(), "realtime");
  }
}

Task<void> RealtimeFeed::writeAll() {
  auto self = shared_from_this();
  // The copy keeps this socket alive while frames are written, even after run resets socket_.
  auto socket = socket_;
  while (socket && !outbox_.empty()) {
    std::string text = std::move(outbox_.front());
    outbox_.pop_front();
    // A failed send stops the drain; run clears what is left in outbox_ when the connection ends.
    if (!co_await socket->send(std::move(text))) break;
  }
  writing_ = false;
  // Set by stop: the leave frame has gone out or could not be written, so the connection is closed
  // now.
  if (leaveThenClose_) dropConnection();
}

}  // namespace qm::sync
