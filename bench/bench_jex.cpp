// The full backup at 7,000 notes: exporting the archive, and reading it back into imported
// notes.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <filesystem>
#include <sstream>

#include "core/repository.h"
#include "interchange/jex_export.h"
#include "interchange/jex_import.h"
#include "library_generator.h"

namespace qm::bench {
namespace {

constexpr int kNotes = 7'000;
// Each attachment gets a blob of 20,000 'a' bytes.
constexpr std::size_t kAttachmentBytes = 20'000;

// Counts every piece written and appends it to kept only when keep is set; timed exports leave
// keep off, so copying stays out of the figures.
class CountingSink : public ByteSink {
 public:
  Task<Status> write(std::vector<std::string_view> pieces) override {
    for (std::string_view p : pieces) {
      bytes += p.size();
      if (keep) kept.append(p);
    }
    co_return Status();
  }
  std::uint64_t bytes = 0;
  bool keep = false;
  std::string kept;
};

struct Fixture {
  asio::io_context io;
  VirtualScheduler scheduler{io};
  std::filesystem::path dir;
  std::shared_ptr<Repository> repo;
  std::string archive;

  // Builds 7,000 generated notes (20 notebooks, 4 stacks, 100 tags) in a fresh store, adds a blob
  // per attachment, loads the repository, then exports once with keep set to hold the archive for
  // BM_ReadJex. Any failure throws.
  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("qm-bench-jex-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    Library lib = generateLibrary({.notes = kNotes, .notebooks = 20, .stacks = 4, .tags = 100});
    auto store = LocalStore::open(io.get_executor(), dir, "bench");
    if (!store) throw std::runtime_error(store.message());
    writeLibrary(io, **store, lib);
    for (const RecordPtr& a : lib.attachments) {
      Status s =
          await(io, (*store)->putBlob(std::string(a->id()), std::string(kAttachmentBytes, 'a')));
      if (!s) throw std::runtime_error(s.message());
    }
    repo = Repository::create(*store, scheduler);
    Status s = await(io, repo->load());
    if (!s) throw std::runtime_error(s.message());
    CountingSink sink;
    sink.keep = true;
    auto r = await(io, exportJex(repo, sink, {}));
    if (!r) throw std::runtime_error(r.message());
    archive = std::move(sink.kept);
  }
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// Built on first use, shared by both benchmarks, and its directory removed at exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ExportJex(benchmark::State& state) {
  Fixture& f = fixture();
  JexExportResult last;
  for (auto _ : state) {
    // A fresh sink each iteration, so bytes start at zero.
    CountingSink sink;
    auto r = await(f.io, exportJex(f.repo, sink, {}));
    if (!r) state.SkipWithError(r.message().c_str());
    last = *r;
  }
  state.counters["notes"] = static_cast<double>(last.notes);
  state.counters["attachments"] = static_cast<double>(last.attachments);
  state.counters["MB"] = static_cast<double>(last.bytes) / 1e6;
}
// Reported in wall-clock time, not the calling thread's CPU time.
BENCHMARK(BM_ExportJex)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadJex(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t notes = 0;
  for (auto _ : state) {
    // The stream copies the archive on each iteration, and that copy is inside the timing.
    std::istringstream in(f.archive);
    auto r = readJex(in, "Quillmark.jex", "2026-01-01T00:00:00.000Z");
    if (!r) state.SkipWithError(r.message().c_str());
    notes = r->size();
  }
  state.counters["notes"] = static_cast<double>(notes);
}
BENCHMARK(BM_ReadJex)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
