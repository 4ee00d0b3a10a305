// Repository at library scale: load, snapshot rebuild, one edit to disk, memory.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>
#include <filesystem>
#include <iostream>

#include "core/record_codec.h"
#include "core/repository.h"
#include "core/repository_sync.h"
#include "library_generator.h"
#include "web/heap_tuning.h"

namespace qm::bench {
namespace {

// The generated library's note count. The benchmarks also use it to pick a middle note (kNotes /
// 2) and one a third of the way in (kNotes / 3).
constexpr int kNotes = 100'000;

// One database with a generated library, written once per process.
struct Fixture {
  // Shared by every benchmark in this file. Each await runs this context until its task completes.
  asio::io_context io;
  std::filesystem::path dir;
  // Sum of encoded record sizes plus id sizes. It is the denominator for ratio_to_payload.
  std::size_t payloadBytes = 0;

  Fixture() {
    // The process id keeps concurrent runs apart. Any leftover directory is removed before
    // writing.
    dir = std::filesystem::temp_directory_path() / ("qm-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    Library lib = generateLibrary({.notes = kNotes});
    for (Kind k : RECORD_KINDS)
      for (const auto& r : lib.of(k)) payloadBytes += encodeRecord(*r).size() + r->id().size();
    auto store = LocalStore::open(io.get_executor(), dir, "bench");
    if (!store) throw std::runtime_error(store.message());
    writeLibrary(io, **store, lib);
    // The writing store is closed, so each open() reads the database back from disk.
    await(io, (*store)->close());
  }
  // The fixture is a function-local static, so the directory is removed at process exit.
  ~Fixture() { std::filesystem::remove_all(dir); }

  // Opens a fresh store and loads a repository from it, throwing on any failure. Each call returns
  // an independent, fully loaded repository.
  std::shared_ptr<Repository> open(VirtualScheduler& scheduler) {
    auto store = LocalStore::open(io.get_executor(), dir, "bench");
    if (!store) throw std::runtime_error(store.message());
    auto repo = Repository::create(*store, scheduler);
    Status s = await(io, repo->load());
    if (!s) throw std::runtime_error(s.message());
    return repo;
  }
};

Fixture& fixture() {
  // Built on first use, so the library is written only if a benchmark that needs it runs.
  static Fixture f;
  return f;
}

void BM_Load(benchmark::State& state) {
  Fixture& f = fixture();
  VirtualScheduler scheduler(f.io);
  for (auto _ : state) {
    auto repo = f.open(scheduler);
    benchmark::DoNotOptimize(repo->all(Kind::Notes).size());
    state.PauseTiming();
    // Destruction is excluded from the timing, so only opening and loading are measured.
    repo.reset();
    state.ResumeTiming();
  }
  state.counters["notes"] = kNotes;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Memory(benchmark::State& state) {
  Fixture& f = fixture();
  VirtualScheduler scheduler(f.io);
  for (auto _ : state) {
    // Freed memory from earlier iterations is returned first, so the baseline is as low as
    // possible.
    malloc_trim(0);
    const std::size_t before = heapInUse();
    auto repo = f.open(scheduler);
    // Runs tasks already queued on the virtual scheduler, so work queued during loading is
    // included in repo_MB.
    scheduler.runReady();
    const std::size_t after = heapInUse();
    auto snapshot = repo->getSnapshot();
    const std::size_t withSnapshot = heapInUse();
    const double fileBytes = static_cast<double>(std::filesystem::file_size(repo->store().path()));
    state.counters["repo_MB"] = double(after - before) / 1e6;
    state.counters["with_snapshot_MB"] = double(withSnapshot - before) / 1e6;
    state.counters["stored_payload_MB"] = double(f.payloadBytes) / 1e6;
    state.counters["db_file_MB"] = fileBytes / 1e6;
    // For example, 300 MB of heap over 150 MB of payload gives 2.0.
    state.counters["ratio_to_payload"] = double(withSnapshot - before) / double(f.payloadBytes);
    state.counters["ratio_to_file"] = double(withSnapshot - before) / fileBytes;
  }
}
BENCHMARK(BM_Memory)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SnapshotRebuildAfterOneChange(benchmark::State& state) {
  Fixture& f = fixture();
  VirtualScheduler scheduler(f.io);
  auto repo = f.open(scheduler);
  // The first snapshot is built outside the loop, so each timed call measures a rebuild after one
  // change rather than a first build.
  repo->getSnapshot();
  const std::string id(repo->getSnapshot()->notes[kNotes / 2]->id());
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // n makes every title different, so each update is a real change. The update itself runs while
    // timing is paused.
    repo->updateNote(id, {{field::title, "Virsraksts " + std::to_string(n++)}});
    state.ResumeTiming();
    benchmark::DoNotOptimize(repo->getSnapshot());
  }
  // Flushed so that the queued writes finish before the repository is released.
  await(f.io, repo->flushWrites());
}
BENCHMARK(BM_SnapshotRebuildAfterOneChange)->Unit(benchmark::kMillisecond);

void BM_UpdateNoteCommitted(benchmark::State& state) {
  Fixture& f = fixture();
  VirtualScheduler scheduler(f.io);
  auto repo = f.open(scheduler);
  const std::string id(repo->all(Kind::Notes)[kNotes / 3]->id());
  const std::string html = noteHtml(7);
  int n = 0;
  for (auto _ : state) {
    // The counter keeps each content value distinct. The flush is inside the loop, so each
    // iteration includes the write to disk.
    repo->updateNote(id, {{field::content, html + "<p>" + std::to_string(n++) + "</p>"}});
    await(f.io, repo->flushWrites());
  }
}
BENCHMARK(BM_UpdateNoteCommitted)->Unit(benchmark::kMicrosecond);

// One pulled page: 500 rows of notes edited on another device, replacing clean local copies.
void BM_ApplyRemotePage(benchmark::State& state) {
  Fixture& f = fixture();
  VirtualScheduler scheduler(f.io);
  auto repo = f.open(scheduler);
  const auto notes = repo->all(Kind::Notes);
  // Starts well above the generator's sequence numbers, which rise by one per record, so every
  // remote row looks newer than its local copy.
  std::int64_t seq = 10'000'000;
  std::size_t offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<RecordPtr> page;
    for (int i = 0; i < 500; ++i) {
      // i * 97 stays below 48,500, well under the note count, so the 500 picks in one page are
      // distinct. Advancing offset by 500 moves the next page onward.
      const RecordPtr& local = notes[(offset + static_cast<std::size_t>(i) * 97) % notes.size()];
      RecordBuilder row(*stripBookkeeping(*local));
      ++seq;
      row.set(field::title, "Mainīts citur " + std::to_string(seq))
          .set(field::server_seq, std::to_string(seq))
          .set(field::modified_at, "2024-03-01T10:00:00+00:00")
          .set(field::user_id, "u1")
          .set(field::server_updated_at, "2024-03-01T10:00:01.123456+00:00");
      page.push_back(std::move(row).build());
    }
    offset += 500;
    state.ResumeTiming();
    Status s = await(f.io, RepositorySync(repo).applyRemote(Kind::Notes, std::move(page)));
    if (!s) state.SkipWithError(s.message().c_str());
  }
}
BENCHMARK(BM_ApplyRemotePage)->Unit(benchmark::kMillisecond);

// Acknowledging one pushed batch of 50 edited notes.
void BM_MarkSyncedBatch(benchmark::State& state) {
  Fixture& f = fixture();
  VirtualScheduler scheduler(f.io);
  auto repo = f.open(scheduler);
  const auto notes = repo->all(Kind::Notes);
  std::int64_t seq = 20'000'000;
  std::size_t offset = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<Acknowledgement> acks;
    for (int i = 0; i < 50; ++i) {
      const std::string id(
          notes[(offset + static_cast<std::size_t>(i) * 131) % notes.size()]->id());
      RecordPtr edited =
          repo->updateNote(id, {{field::title, "Labots " + std::to_string(seq + i)}});
      // The ack carries the revision that updateNote returned, which ties it to that exact edit.
      acks.push_back({id, ++seq, edited->integer(field::_rev)});
    }
    offset += 50;
    // Flushed while paused, so the timed part is only markSynced.
    await(f.io, repo->flushWrites());
    state.ResumeTiming();
    Status s = await(f.io, RepositorySync(repo).markSynced(Kind::Notes, std::move(acks)));
    if (!s) state.SkipWithError(s.message().c_str());
  }
}
BENCHMARK(BM_MarkSyncedBatch)->Unit(benchmark::kMillisecond);

// Emptying a trash of 10,000 notes (one in ten with an attachment), until it is on disk.
void BM_EmptyTrash(benchmark::State& state) {
  constexpr int kTrashed = 10'000;
  asio::io_context io;
  VirtualScheduler scheduler(io);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("qm-bench-trash-" + std::to_string(getpid()));
  Library lib = generateLibrary({.notes = kTrashed, .notebooks = 5, .stacks = 1, .tags = 20});
  // Every generated note is put in the trash before the loop, so emptying it removes the whole
  // library of notes.
  for (auto& note : lib.notes)
    note = RecordBuilder(*note).set(field::trashed_at, "2024-02-01T08:00:00.000Z").build();
  std::uint64_t puts = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(dir);
    {
      auto store = LocalStore::open(io.get_executor(), dir, "bench");
      if (!store) throw std::runtime_error(store.message());
      writeLibrary(io, **store, lib);
      await(io, (*store)->close());
    }
    auto store = LocalStore::open(io.get_executor(), dir, "bench");
    if (!store) throw std::runtime_error(store.message());
    auto repo = Repository::create(*store, scheduler);
    if (Status s = await(io, repo->load()); !s) throw std::runtime_error(s.message());
    // The change in lastWriteId across the timed part gives the number of store writes that
    // emptying the trash needed.
    const std::uint64_t firstWrite = repo->lastWriteId();
    state.ResumeTiming();
    repo->emptyTrash();
    await(io, repo->flushWrites());
    state.PauseTiming();
    puts = repo->lastWriteId() - firstWrite;
    // Any record still unpersisted after the flush means the result was not stored completely.
    if (repo->unpersistedCount() > 0) state.SkipWithError("emptying the trash was not stored");
    repo.reset();
    // The repository is released before its store is closed.
    await(io, (*store)->close());
    state.ResumeTiming();
  }
  std::filesystem::remove_all(dir);
  state.counters["notes"] = kTrashed;
  state.counters["store_puts"] = static_cast<double>(puts);
}
BENCHMARK(BM_EmptyTrash)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace qm::bench

// Measured with the heap set up the way the programs run (huge-page malloc tunables).
int main(int argc, char** argv) {
  // Runs before benchmark::Initialize, so the heap setting is in place before any benchmark
  // allocates.
  qm::preferHugePageHeap(argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
