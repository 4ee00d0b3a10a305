// Concurrent writers through the real bridge: quillmark-web on a loopback port with a temporary
// data folder, WebSocket clients that send createNote, updateNote and saveNote as soon as their
// previous answer arrives, and read-only SQLite connections of their own that check every answer
// against the database and watch for each write's commit. The only Beast translation unit of the
// benchmarks.
#include "core/async.h"  // <utility> before any Asio header

#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/record.h"
#include "core/record_codec.h"
#include "library_generator.h"

namespace qm::bench {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// Writes are sent for this long; the answers still out then are awaited.
constexpr auto kRunTime = std::chrono::seconds(5);
// Each lane makes a note, saves it this many times, then makes the next one.
constexpr int kUpdatesPerNote = 4;
// Pause between the watcher's polls of the databases.
constexpr auto kPollPause = std::chrono::microseconds(100);

#ifdef QUILLMARK_STORE_ONE_PUT_PER_TRANSACTION
constexpr bool kGroupCommit = false;
#else
constexpr bool kGroupCommit = true;
#endif

double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Every write's title names its lane and the lane's write number, so a row read back from the
// database tells which write it holds.
struct Marker {
  int lane = -1;
  std::int64_t seq = 0;
};

std::string markerTitle(int lane, std::int64_t seq) {
  return "Piezīme " + std::to_string(lane) + ":" + std::to_string(seq);
}

std::optional<Marker> parseMarker(std::string_view title) {
  constexpr std::string_view prefix = "Piezīme ";
  if (!title.starts_with(prefix)) return std::nullopt;
  title.remove_prefix(prefix.size());
  Marker m;
  const char* end = title.data() + title.size();
  auto [p, ec] = std::from_chars(title.data(), end, m.lane);
  if (ec != std::errc() || p == end || *p != ':') return std::nullopt;
  auto [q, ec2] = std::from_chars(p + 1, end, m.seq);
  if (ec2 != std::errc() || q != end) return std::nullopt;
  return m;
}

std::optional<Marker> markerOfRow(sqlite3_stmt* stmt, int column) {
  const void* data = sqlite3_column_blob(stmt, column);
  const int n = sqlite3_column_bytes(stmt, column);
  auto record =
      decodeRecord(std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(n)));
  if (!record) return std::nullopt;
  return parseMarker((*record)->str(field::title));
}

// A read-only connection to one device's database, separate from the server's.
class Reader {
 public:
  explicit Reader(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
      throw std::runtime_error("cannot open " + file.string() + ": " + sqlite3_errmsg(db_));
    }
    sqlite3_busy_timeout(db_, 5000);
    byId_ = prepare("SELECT data FROM notes WHERE id = ?");
    // INSERT OR REPLACE gives every stored version a rowid above all earlier ones.
    since_ = prepare("SELECT rowid, data FROM notes WHERE rowid > ? ORDER BY rowid");
    version_ = prepare("PRAGMA data_version");
  }
  ~Reader() {
    for (sqlite3_stmt* s : {byId_, since_, version_}) sqlite3_finalize(s);
    sqlite3_close_v2(db_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The marker of the note as another connection can read it now; nothing when it is not there.
  std::optional<Marker> stored(std::string_view id) {
    sqlite3_bind_text(byId_, 1, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
    std::optional<Marker> out;
    if (sqlite3_step(byId_) == SQLITE_ROW) out = markerOfRow(byId_, 0);
    sqlite3_reset(byId_);
    return out;
  }

  // Calls seen(marker, after, at) for every note version committed since the last call: it was
  // committed after `after` (the previous read did not see it) and before `at` (taken once this
  // read has begun).
  template <class F>
  void tail(F&& seen) {
    Clock::time_point before = Clock::now();
    std::int64_t version = 0;
    if (sqlite3_step(version_) == SQLITE_ROW) version = sqlite3_column_int64(version_, 0);
    sqlite3_reset(version_);
    if (version != version_seen_) {
      version_seen_ = version;
      before = Clock::now();
      sqlite3_bind_int64(since_, 1, last_rowid_);
      int rc = sqlite3_step(since_);
      const Clock::time_point at = Clock::now();
      for (; rc == SQLITE_ROW; rc = sqlite3_step(since_)) {
        last_rowid_ = sqlite3_column_int64(since_, 0);
        if (auto m = markerOfRow(since_, 1)) seen(*m, unseen_since_, at);
      }
      sqlite3_reset(since_);
    }
    unseen_since_ = before;  // whatever this read did not return came later
  }

 private:
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) {
      throw std::runtime_error(std::string("prepare: ") + sqlite3_errmsg(db_));
    }
    return s;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* byId_ = nullptr;
  sqlite3_stmt* since_ = nullptr;
  sqlite3_stmt* version_ = nullptr;
  std::int64_t version_seen_ = -1;
  std::int64_t last_rowid_ = 0;
  Clock::time_point unseen_since_{};
};

// Polls the databases on its own thread and keeps, per lane, when each higher write number was
// first readable. A lane's writes reach the disk in order, so seeing number n there means every
// earlier write of the lane is committed too.
class CommitWatcher {
 public:
  struct Seen {
    std::int64_t seq;
    Clock::time_point after, at;  // committed within (after, at]
  };

  CommitWatcher(const std::vector<fs::path>& files, int lanes) : seen_(lanes) {
    for (const auto& f : files) readers_.push_back(std::make_unique<Reader>(f));
    started_ = Clock::now();
    thread_ = std::thread([this] {
      while (!stop_.load(std::memory_order_relaxed)) {
        poll();
        std::this_thread::sleep_for(kPollPause);
      }
    });
  }
  ~CommitWatcher() { stop(); }

  // Waits (bounded) until every lane's last answered write has been seen, then stops.
  void finish(const std::vector<std::int64_t>& lastAnswered) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      if (caughtUp(lastAnswered)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
  }

  // After finish: per lane, the write numbers in increasing order with their first sight.
  const std::vector<std::vector<Seen>>& seen() const { return seen_; }
  // The mean time between two polls of the same database.
  double pollMicros() const {
    return std::chrono::duration<double, std::micro>(stopped_ - started_).count() /
           static_cast<double>(std::max<std::int64_t>(1, polls_.load()));
  }

 private:
  void poll() {
    for (auto& r : readers_) {
      r->tail([&](const Marker& m, Clock::time_point after, Clock::time_point at) {
        if (m.lane < 0 || static_cast<std::size_t>(m.lane) >= seen_.size()) return;
        auto& lane = seen_[static_cast<std::size_t>(m.lane)];
        std::lock_guard lock(mutex_);
        if (lane.empty() || lane.back().seq < m.seq) lane.push_back({m.seq, after, at});
      });
    }
    polls_.fetch_add(1, std::memory_order_relaxed);
  }

  bool caughtUp(const std::vector<std::int64_t>& lastAnswered) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < lastAnswered.size(); ++i) {
      if (lastAnswered[i] == 0) continue;
      if (seen_[i].empty() || seen_[i].back().seq < lastAnswered[i]) return false;
    }
    return true;
  }

  void stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    stopped_ = Clock::now();
    poll();  // the last commits
  }

  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<std::vector<Seen>> seen_;
  std::mutex mutex_;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> polls_{0};
  Clock::time_point started_, stopped_;
  std::thread thread_;
};

// quillmark-web as its own process on a free loopback port, with a temporary data folder and a
// one-file interface folder (enough for the device cookie).
class Server {
 public:
  explicit Server(const fs::path& dir) {
    const fs::path ui = dir / "ui";
    fs::create_directories(ui);
    std::ofstream(ui / "index.html") << "<!doctype html><html lang=\"lv\"><body></body></html>";
    dataDir_ = dir / "data";
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string data = dataDir_.string(), uiDir = ui.string();
      ::execl(QUILLMARK_WEB_BIN, "quillmark-web", "--listen", "127.0.0.1:0", "--data-dir",
              data.c_str(), "--ui-dir", uiDir.c_str(), "--test-methods",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // It prints its address once it listens.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      char c[256];
      if (::poll(&p, 1, 20'000) <= 0) break;
      const ssize_t n = ::read(out[0], c, sizeof c);
      if (n <= 0) break;
      line.append(c, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    const std::string prefix = "http://127.0.0.1:";
    const auto at = line.find(prefix);
    if (at == std::string::npos) throw std::runtime_error("quillmark-web did not start: " + line);
    port_ = static_cast<unsigned short>(std::stoi(line.substr(at + prefix.size())));
  }
  ~Server() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  unsigned short port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  const fs::path& dataDir() const { return dataDir_; }

 private:
  pid_t pid_ = -1;
  unsigned short port_ = 0;
  fs::path dataDir_;
};

// One answered write of a lane.
struct Write {
  std::int64_t seq;
  Clock::time_point sent, answered;
};

struct Connection;

// One request kept in flight: a writer with pipelining depth d runs d lanes.
struct Lane {
  int index = 0;
  Connection* conn = nullptr;
  std::string noteId, title, content;  // the note as its last answer stored it
  int updatesLeft = 0;
  std::int64_t seq = 0;
  Clock::time_point sent;
  std::vector<Write> writes;
};

// A page's socket: a browser's device cookie, its open session, and a read-only connection to
// the device's database for checking answers.
struct Connection {
  Connection(asio::io_context& io, const Server& server) : ws(io) {
    tcp::endpoint server_at(asio::ip::make_address("127.0.0.1"), server.port());
    // The first visit to the page makes the device.
    {
      beast::tcp_stream http_stream(io);
      http_stream.connect(server_at);
      http::request<http::empty_body> req{http::verb::get, "/", 11};
      req.set(http::field::host, server.host());
      http::write(http_stream, req);
      beast::flat_buffer buffer;
      http::response<http::string_body> res;
      http::read(http_stream, buffer, res);
      const std::string set(res[http::field::set_cookie]);
      cookie = set.substr(0, set.find(';'));
      const auto eq = cookie.find('=');
      if (cookie.empty() || eq == std::string::npos) throw std::runtime_error("no device cookie");
      database = server.dataDir() / "devices" / cookie.substr(eq + 1) / "quillmark-local.sqlite";
    }
    beast::get_lowest_layer(ws).connect(server_at);
    const std::string origin = "http://" + server.host(), cookieHeader = cookie;
    ws.set_option(
        websocket::stream_base::decorator([origin, cookieHeader](websocket::request_type& req) {
          req.set(http::field::origin, origin);
          req.set(http::field::cookie, cookieHeader);
        }));
    ws.handshake(server.host(), "/ws");
    ws.text(true);
    ws.write(asio::buffer(Json{{"id", 0}, {"method", "getSession"}}.dump()));
    beast::flat_buffer buffer;
    for (;;) {
      ws.read(buffer);
      const Json m = Json::parse(beast::buffers_to_string(buffer.data()));
      buffer.consume(buffer.size());
      if (m.value("event", "") == "session" && m["data"].value("screen", "") == "open") break;
    }
    if (!fs::exists(database)) throw std::runtime_error("no database at " + database.string());
    check = std::make_unique<Reader>(database);
  }

  void send(std::string text) {
    outgoing.push_back(std::move(text));
    if (writing) return;
    writing = true;
    asio::co_spawn(ws.get_executor(), drain(), asio::detached);
  }

  Task<void> drain() {
    while (!outgoing.empty()) {
      std::string text = std::move(outgoing.front());
      outgoing.pop_front();
      beast::error_code ec;
      co_await ws.async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
      if (ec) break;
    }
    writing = false;
  }

  websocket::stream<beast::tcp_stream> ws;
  std::string cookie;
  fs::path database;
  std::unique_ptr<Reader> check;
  std::deque<std::string> outgoing;
  bool writing = false;
  std::unordered_map<std::int64_t, Lane*> waiting;  // request id -> its lane
};

struct Totals {
  std::int64_t creates = 0, updates = 0, errors = 0, conflicts = 0;
  // Answers that came while another connection could not yet read what they wrote.
  std::int64_t answeredBeforeReadable = 0;
};

class Run {
 public:
  Run(asio::io_context& io, std::vector<std::unique_ptr<Connection>>& conns, int writers, int depth)
      : io_(io), conns_(conns) {
    for (int i = 0; i < 64; ++i) bodies_.push_back(noteHtml(static_cast<std::uint64_t>(i)));
    lanes_.resize(static_cast<std::size_t>(writers * depth));
    for (int w = 0; w < writers; ++w) {
      for (int d = 0; d < depth; ++d) {
        Lane& lane = lanes_[static_cast<std::size_t>(w * depth + d)];
        lane.index = w * depth + d;
        lane.conn = conns_[static_cast<std::size_t>(w) % conns_.size()].get();
      }
    }
  }

  void go() {
    start_ = Clock::now();
    deadline_ = start_ + kRunTime;
    for (auto& c : conns_) asio::co_spawn(io_, readAnswers(*c), asio::detached);
    active_ = lanes_.size();
    for (Lane& lane : lanes_) sendNext(lane);
    io_.run();
  }

  Clock::time_point start() const { return start_; }
  Clock::time_point lastAnswer() const { return lastAnswer_; }
  const std::vector<Lane>& lanes() const { return lanes_; }
  const Totals& totals() const { return totals_; }

 private:
  void sendNext(Lane& lane) {
    if (Clock::now() >= deadline_) {
      if (--active_ == 0) {
        // Everything is answered: closing the sockets ends the readers and the run.
        for (auto& c : conns_) {
          beast::error_code ec;
          beast::get_lowest_layer(c->ws).socket().close(ec);
        }
      }
      return;
    }
    ++lane.seq;
    const std::string title = markerTitle(lane.index, lane.seq);
    const std::string content =
        bodies_[static_cast<std::size_t>(lane.index + lane.seq) % bodies_.size()] + "<p>Labojums " +
        std::to_string(lane.seq) + "</p>";
    Json request;
    if (lane.noteId.empty() || lane.updatesLeft == 0) {
      request = {{"method", "createNote"},
                 {"params", {{"fields", {{"title", title}, {"content", content}}}}}};
    } else if (lane.updatesLeft % 2) {
      request = {
          {"method", "updateNote"},
          {"params", {{"id", lane.noteId}, {"changes", {{"title", title}, {"content", content}}}}}};
    } else {
      // What the editor sends: the version it last saw, and its title and body.
      request = {{"method", "saveNote"},
                 {"params",
                  {{"id", lane.noteId},
                   {"base", {{"title", lane.title}, {"content", lane.content}}},
                   {"title", title},
                   {"content", content}}}};
    }
    const std::int64_t id = ++nextRequest_;
    request["id"] = id;
    lane.conn->waiting.emplace(id, &lane);
    lane.sent = Clock::now();
    lane.conn->send(request.dump());
  }

  void answered(Lane& lane, const Json& message) {
    const Clock::time_point at = Clock::now();
    lastAnswer_ = at;
    const bool creating = lane.noteId.empty() || lane.updatesLeft == 0;
    const Json* note = nullptr;
    if (auto r = message.find("result"); r != message.end()) {
      if (r->is_object() && r->contains("stored")) {  // saveNote
        if (!(*r)["conflictCopy"].is_null()) ++totals_.conflicts;
        note = &(*r)["note"];
      } else {
        note = &*r;
      }
    }
    if (!note || !note->is_object() || !note->contains("id")) {
      if (totals_.errors++ == 0) std::cerr << "[bench] failed write: " << message.dump() << "\n";
      lane.noteId.clear();  // start afresh with a new note
      sendNext(lane);
      return;
    }
    lane.noteId = (*note)["id"].get<std::string>();
    lane.title = note->value("title", "");
    lane.content = note->value("content", "");
    if (creating) {
      ++totals_.creates;
      lane.updatesLeft = kUpdatesPerNote;
    } else {
      ++totals_.updates;
      --lane.updatesLeft;
    }
    // The answer is here: another connection must already read this write.
    const auto stored = lane.conn->check->stored(lane.noteId);
    if (!stored || stored->lane != lane.index || stored->seq < lane.seq) {
      ++totals_.answeredBeforeReadable;
    }
    lane.writes.push_back({lane.seq, lane.sent, at});
    sendNext(lane);
  }

  Task<void> readAnswers(Connection& c) {
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      co_await c.ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      const auto data = buffer.data();
      const Json m = Json::parse(
          std::string_view(static_cast<const char*>(data.data()), data.size()), nullptr, false);
      buffer.consume(buffer.size());
      const auto id = m.find("id");
      if (id == m.end() || !id->is_number_integer()) continue;  // an event
      auto it = c.waiting.find(id->get<std::int64_t>());
      if (it == c.waiting.end()) continue;
      Lane* lane = it->second;
      c.waiting.erase(it);
      answered(*lane, m);
    }
  }

  asio::io_context& io_;
  std::vector<std::unique_ptr<Connection>>& conns_;
  std::vector<std::string> bodies_;
  std::vector<Lane> lanes_;
  std::size_t active_ = 0;
  std::int64_t nextRequest_ = 0;
  Clock::time_point start_, deadline_, lastAnswer_;
  Totals totals_;
};

double percentile(std::vector<double>& values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Args: writers, requests each writer keeps in flight, devices (browsers) they are spread over.
// One device means one open page: its tab lock lets a single page hold the database, so every
// writer's requests share that page's socket and one store. With as many devices as writers,
// each writer has its own page, socket and database.
void BM_BridgeWrites(benchmark::State& state) {
  const int writers = static_cast<int>(state.range(0));
  const int depth = static_cast<int>(state.range(1));
  const int devices = static_cast<int>(state.range(2));
  const fs::path dir =
      fs::temp_directory_path() /
      ("qm-bridge-bench-" + std::to_string(::getpid()) + "-" + std::to_string(writers) + "-" +
       std::to_string(depth) + "-" + std::to_string(devices));
  fs::remove_all(dir);
  for (auto _ : state) {
    try {
      Server server(dir);
      asio::io_context io;
      std::vector<std::unique_ptr<Connection>> conns;
      std::vector<fs::path> files;
      for (int i = 0; i < devices; ++i) {
        conns.push_back(std::make_unique<Connection>(io, server));
        files.push_back(conns.back()->database);
      }
      Run run(io, conns, writers, depth);
      CommitWatcher watcher(files, writers * depth);
      run.go();

      std::vector<std::int64_t> lastAnswered;
      for (const Lane& lane : run.lanes()) {
        lastAnswered.push_back(lane.writes.empty() ? 0 : lane.writes.back().seq);
      }
      watcher.finish(lastAnswered);

      std::vector<double> roundTrips, lags;
      std::int64_t unseen = 0, committedAfterAnswer = 0;
      double widestWindow = 0;
      for (const Lane& lane : run.lanes()) {
        const auto& seen = watcher.seen()[static_cast<std::size_t>(lane.index)];
        auto s = seen.begin();
        for (const Write& w : lane.writes) {
          roundTrips.push_back(ms(w.answered - w.sent));
          while (s != seen.end() && s->seq < w.seq) ++s;
          if (s == seen.end()) {
            ++unseen;
            continue;
          }
          lags.push_back(ms(s->at - w.answered));
          // Only a version seen itself has a lower bound: a replaced one may be older.
          if (s->seq == w.seq) {
            widestWindow = std::max(widestWindow, ms(s->at - s->after));
            if (s->after > w.answered) ++committedAfterAnswer;
          }
        }
      }
      const Totals& t = run.totals();
      const double seconds = std::chrono::duration<double>(run.lastAnswer() - run.start()).count();
      const auto acknowledged = static_cast<double>(t.creates + t.updates);
      state.SetIterationTime(seconds);
      state.counters["writes_per_s"] = acknowledged / seconds;
      state.counters["acknowledged"] = acknowledged;
      state.counters["creates"] = static_cast<double>(t.creates);
      state.counters["round_trip_p50_ms"] = percentile(roundTrips, 0.50);
      state.counters["round_trip_p99_ms"] = percentile(roundTrips, 0.99);
      // Commit seen by the watching connection minus answer received: negative when the commit
      // was readable before the answer came. The watcher polls, so these overstate by up to one
      // poll (poll_us).
      state.counters["commit_lag_p99_ms"] = percentile(lags, 0.99);
      state.counters["commit_lag_max_ms"] =
          lags.empty() ? 0 : *std::max_element(lags.begin(), lags.end());
      state.counters["poll_us"] = watcher.pollMicros();
      // The widest (not yet readable, readable) window of a version seen: the lag's resolution.
      state.counters["commit_window_max_ms"] = widestWindow;
      // Writes the watcher could still not read after their answer had come (expect 0).
      state.counters["commit_after_answer"] = static_cast<double>(committedAfterAnswer);
      state.counters["answered_before_readable"] = static_cast<double>(t.answeredBeforeReadable);
      state.counters["commit_unseen"] = static_cast<double>(unseen);
      state.counters["errors"] = static_cast<double>(t.errors);
      state.counters["conflict_copies"] = static_cast<double>(t.conflicts);
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_BridgeWrites)
    ->ArgNames({"writers", "depth", "devices"})
    ->Args({32, 1, 1})
    ->Args({32, 8, 1})
    ->Args({32, 1, 32})
    ->Args({32, 8, 32})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

int main(int argc, char** argv) {
  benchmark::AddCustomContext("store_group_commit", qm::bench::kGroupCommit ? "on" : "off");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
