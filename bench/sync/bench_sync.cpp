// Synchronisation through the local backend (quillmark-backend over its own throw-away
// PostgreSQL), measured end to end with the real client, engine and local databases:
//  - initial sync: device A holds 10,000 notes with 500 attachments and pushes them; a fresh
//    device B then pulls everything. Time and HTTP requests of each side.
//  - steady state: both devices running with their change feeds; A saves a note, and the time
//    until B holds the change is taken (median of N), from the save and from the start of the
//    run on A that pushes it (the difference is the engine's fixed wake-up delay after an edit).
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>

#include "core/key_value_storage.h"
#include "core/repository.h"
#include "core/repository_sync.h"
#include "library_generator.h"
#include "sync/backend_client.h"
#include "sync/sync_engine.h"

namespace qm::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using sync::BackendClient;
using sync::SyncEngine;

// Converts a steady-clock duration into fractional milliseconds for the counters.
double ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// quillmark-backend with its own temporary PostgreSQL cluster, on a free loopback port.
class Backend {
 public:
  // Starts the backend as a child process and blocks until it has printed both its URL and its
  // anonymous key; throws if the pipe cannot be made or either line never appears.
  explicit Backend(const fs::path& dir) : dir_(dir) {
    fs::create_directories(dir_);
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    // After fork the child replaces itself with the backend binary, its standard output redirected
    // into the pipe; if execl fails it exits with 127, the pipe closes, and the parent throws with
    // whatever text arrived.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      // The path string is built before execl so that data.c_str() points at live storage during
      // the call.
      const std::string data = dir_.string();
      ::execl(QUILLMARK_BACKEND_BIN, "quillmark-backend", "--data", data.c_str(), "--pg-temp",
              "--listen", "127.0.0.1", "--port", "0", "--autoconfirm", "--workers", "4",
              "--max-connections", "256", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    // Reads until the line holding the key is complete (a newline follows it) or the child closes
    // its output; the URL line is only looked for afterwards, so it must come before the key.
    std::string text;
    char buf[512];
    for (;;) {
      auto key = text.find("QUILLMARK_ANON_KEY=");
      if (key != std::string::npos && text.find('\n', key) != std::string::npos) break;
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    auto at = text.find("QUILLMARK_BACKEND_URL=");
    auto key = text.find("QUILLMARK_ANON_KEY=");
    if (at == std::string::npos || key == std::string::npos)
      throw std::runtime_error("quillmark-backend did not start: " + text);
    // 22 and 19 are the lengths of the two prefixes, so each value runs from just after its prefix
    // to the end of its line; with port 0 the URL carries whatever port the backend chose.
    url = text.substr(at + 22, text.find('\n', at) - at - 22);
    anonKey = text.substr(key + 19, text.find('\n', key) - key - 19);
  }
  // SIGTERM, then waitpid so the child is reaped before its data folder is deleted.
  ~Backend() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // The error_code overload keeps remove_all from throwing inside a destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string url, anonKey;

 private:
  fs::path dir_;
  pid_t pid_ = -1;
};

// One client device: its own auth storage, backend client, local database folder, repository and
// sync engine, all driven by the shared io_context.
class Device {
 public:
  // Only the client is made here; the store, repository and engine need a signed-in user and are
  // built by open().
  Device(asio::io_context& io, const Backend& backend, const fs::path& dir)
      : io_(io), scheduler_(io), dir_(dir) {
    fs::create_directories(dir_);
    client = std::make_shared<BackendClient>(
        scheduler_, &storage, sync::BackendSettings{backend.url, backend.anonKey, ""});
  }
  // Teardown goes from the top down: the engine stops before the repository it syncs goes away,
  // and pending repository writes are flushed into the store before the store is dropped and its
  // folder removed.
  ~Device() {
    if (engine) engine->stop();
    engine.reset();
    if (repo) await(io_, repo->flushWrites());
    repo.reset();
    store.reset();
    client.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Precondition: the client already holds a session, since the database is opened per user id;
  // the repository is loaded before the engine is created on it.
  void open() {
    const std::string user = client->currentSession()->user.id;
    auto opened = LocalStore::open(io_.get_executor(), dir_, user);
    if (!opened) throw std::runtime_error(opened.message());
    store = *opened;
    repo = Repository::create(store, scheduler_);
    if (Status s = await(io_, repo->load()); !s) throw std::runtime_error(s.message());
    engine = SyncEngine::create(repo, client, user);
  }
  // One full sync run; any state but Idle afterwards counts as failure, with the status message in
  // the exception.
  void sync() {
    await(io_, engine->sync());
    if (engine->getStatus().state != sync::SyncStatus::State::Idle)
      throw std::runtime_error("sync ended with " + engine->getStatus().message);
  }

  MemoryStorage storage;
  std::shared_ptr<BackendClient> client;
  std::shared_ptr<LocalStore> store;
  std::shared_ptr<Repository> repo;
  std::shared_ptr<SyncEngine> engine;

 private:
  asio::io_context& io_;
  LoopScheduler scheduler_;
  fs::path dir_;
};

// Awaits a task whose Result must succeed, returning its value or throwing its message.
template <class T>
T must(asio::io_context& io, Task<Result<T>> task) {
  auto r = await(io, std::move(task));
  if (!r) throw std::runtime_error(r.message());
  return std::move(*r);
}

// Drives the io_context until done() holds, throwing once the limit (60 s by default) has passed.
void runFor(asio::io_context& io, const std::function<bool()>& done,
            std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto end = Clock::now() + limit;
  io.restart();
  while (!done()) {
    if (Clock::now() > end) throw std::runtime_error("timed out");
    // The 20 ms bound makes done() get rechecked even when no handler is ready, for example while
    // waiting on a change feed or a timer.
    io.run_one_for(std::chrono::milliseconds(20));
    // run_one_for leaves the context stopped when it runs out of work; restarting lets later
    // handlers run.
    if (io.stopped()) io.restart();
  }
}

// Two devices of one account against one backend.
struct Pair {
  Pair(asio::io_context& io, const fs::path& dir)
      : backend(dir / "backend"), a(io, backend, dir / "a"), b(io, backend, dir / "b") {
    const std::string email = "bench@example.test", password = "Parole-123-ok";
    // A signs up and B signs in with the same credentials, so both devices belong to one user.
    auto up = must(io, a.client->signUp(email, password, ""));
    if (!up) throw std::runtime_error("sign-up gave no session");
    must(io, b.client->signInWithPassword(email, password));
    // Only A opens its store here; each benchmark opens B at the moment it should start from
    // empty.
    a.open();
  }
  Backend backend;
  Device a, b;
};

// Arg: notes (attachments are one per 20 notes).
void BM_InitialSync(benchmark::State& state) {
  const int notes = static_cast<int>(state.range(0));
  // One attachment per 20 notes: for 10,000 notes that is 500 files, on notes 0, 20, …, 9980.
  const int files = notes / 20;
  // The process id in the folder name keeps concurrent runs apart.
  const fs::path dir = fs::temp_directory_path() / ("qm-sync-bench-" + std::to_string(::getpid()));
  for (auto _ : state) {
    try {
      asio::io_context io;
      Pair p(io, dir);
      std::vector<std::string> ids;
      {
        // Creating all notes inside one batch lets the repository group their writes.
        auto batch = p.a.repo->batch();
        for (int i = 0; i < notes; ++i)
          ids.emplace_back(
              p.a.repo
                  ->createNote({{field::title, "Piezīme " + std::to_string(i)},
                                {field::content, noteHtml(static_cast<std::uint64_t>(i))}})
                  ->id());
      }
      // A fixed seed gives the same attachment sizes and bytes on every run.
      std::mt19937 rng(7);
      for (int i = 0; i < files; ++i) {
        // Each file holds between 8192 and 32767 random bytes.
        std::string bytes(8 * 1024 + rng() % (24 * 1024), '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        FileData f{"pielikums.bin", "application/octet-stream", std::int64_t(bytes.size()), bytes};
        auto added = await(io, p.a.repo->addAttachment(ids[std::size_t(i) * 20], f,
                                                       p.a.client->currentSession()->user.id));
        if (!added) throw std::runtime_error(added.message());
      }
      // Flushed before timing, so the push does not include pending local writes.
      await(io, p.a.repo->flushWrites());

      const auto pushStart = Clock::now();
      p.a.sync();
      const double pushMs = ms(Clock::now() - pushStart);
      // Request counts are read right after the push, before B does anything.
      const auto pushRequests = p.a.client->http().requestsSent();

      const auto pullStart = Clock::now();
      // B's pull time includes opening and loading its empty local store.
      p.b.open();
      p.b.sync();
      const double pullMs = ms(Clock::now() - pullStart);
      if (p.b.repo->count(Kind::Notes) < std::size_t(notes))
        throw std::runtime_error("B did not receive every note");

      // With manual timing, the reported iteration time is push plus pull, in seconds.
      state.SetIterationTime((pushMs + pullMs) / 1000.0);
      state.counters["a_push_ms"] = pushMs;
      state.counters["a_requests"] = static_cast<double>(pushRequests);
      state.counters["a_uploads"] =
          static_cast<double>(p.a.client->http().requestsSent("/storage/v1/object/attachments/"));
      state.counters["a_connections"] = static_cast<double>(p.a.client->http().connectionsOpened());
      state.counters["b_pull_ms"] = pullMs;
      // Sign-in included: one Auth request.
      state.counters["b_requests"] = static_cast<double>(p.b.client->http().requestsSent());
      state.counters["b_connections"] = static_cast<double>(p.b.client->http().connectionsOpened());
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
}
// One iteration with manual time, so the reported time is exactly what SetIterationTime set.
BENCHMARK(BM_InitialSync)
    ->ArgName("notes")
    ->Arg(10'000)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Arg: saves.
void BM_SaveToOtherDevice(benchmark::State& state) {
  const int saves = static_cast<int>(state.range(0));
  const fs::path dir =
      fs::temp_directory_path() / ("qm-sync-bench-steady-" + std::to_string(::getpid()));
  for (auto _ : state) {
    try {
      asio::io_context io;
      Pair p(io, dir);
      {
        // Seeds A with 1000 notes before either engine starts.
        auto batch = p.a.repo->batch();
        for (int i = 0; i < 1000; ++i)
          p.a.repo->createNote({{field::title, "Piezīme " + std::to_string(i)},
                                {field::content, noteHtml(static_cast<std::uint64_t>(i))}});
      }
      // Both engines start with their change feeds; B opens only after A's start has finished.
      await(io, p.a.engine->start());
      p.b.open();
      await(io, p.b.engine->start());
      std::vector<std::string> ids;
      // Saves cycle through these ids: save i edits note i modulo their count.
      for (const auto& n : p.a.repo->all(Kind::Notes)) ids.emplace_back(n->id());

      Clock::time_point runStarted{};
      // Records the first moment A reports Syncing after runStarted was cleared, i.e. the start of
      // the run that pushes the current save.
      p.a.engine->onStatus([&](const sync::SyncStatus& s) {
        if (s.state == sync::SyncStatus::State::Syncing && runStarted == Clock::time_point{})
          runStarted = Clock::now();
      });
      std::vector<double> fromSave, fromRun;
      for (int i = 0; i < saves; ++i) {
        // Quiet first: no run left over from the previous save.
        runFor(io, [&] {
          return p.a.engine->getStatus().state != sync::SyncStatus::State::Syncing &&
                 p.b.engine->getStatus().state != sync::SyncStatus::State::Syncing;
        });
        const std::string& id = ids[std::size_t(i) % ids.size()];
        const std::string title = "Labots " + std::to_string(i);
        // Cleared just before the save so the status callback captures only the run this save
        // triggers.
        runStarted = {};
        const auto saved = Clock::now();
        p.a.repo->updateNote(id, {{field::title, title}});
        // Done when B's copy carries the new title; the title is unique per save, so an earlier
        // edit cannot end the wait.
        runFor(io, [&] {
          RecordPtr n = p.b.repo->get(Kind::Notes, id);
          return n && n->str(field::title) == title;
        });
        const auto shown = Clock::now();
        fromSave.push_back(ms(shown - saved));
        fromRun.push_back(ms(shown - runStarted));
        // Let the feed-woken follow-up runs end before the next save.
        runFor(io, [&] { return Clock::now() - shown > std::chrono::milliseconds(800); });
      }
      // Takes the vector by value, sorts the copy and returns its middle element: for 15 saves the
      // 8th smallest, for an even count the upper of the two middle values.
      auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
      };
      // The reported iteration time is the median save-to-other-device delay, in seconds.
      state.SetIterationTime(median(fromSave) / 1000.0);
      state.counters["median_from_save_ms"] = median(fromSave);
      state.counters["median_from_run_start_ms"] = median(fromRun);
      state.counters["max_from_save_ms"] = *std::max_element(fromSave.begin(), fromSave.end());
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
    }
  }
}
BENCHMARK(BM_SaveToOtherDevice)
    ->ArgName("saves")
    ->Arg(15)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
