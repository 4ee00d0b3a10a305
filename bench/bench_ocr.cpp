// Text recognition in pictures: engine start, recognition time per picture, and a runner pass
// over a library's pictures with the process's resident memory before, during and after it.
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "attachments/ocr_engine.h"
#include "attachments/ocr_runner.h"
#include "core/repository.h"
#include "library_generator.h"

namespace qm::bench {
namespace {

using namespace std::chrono_literals;

// Every generated picture is built from this one line, so the text and its accents stay the same
// across kinds.
const char* kLine = "Ātrā brūnā lapsa lec pāri slinkajam sunim 2024";

// Built once per process by the static initialiser. The process id in the name keeps concurrent
// runs from sharing files.
std::filesystem::path workDir() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("qm-bench-ocr-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// 0: one line (about 1200×60); 1: eight lines; 2: a page of 25 long lines (about 1350×850).
Bytes picture(int kind) {
  // Each kind is rendered once per process and then returned as a copy. This keeps the convert
  // call out of every later use.
  static std::map<int, Bytes> made;
  if (auto it = made.find(kind); it != made.end()) return it->second;
  const auto file = workDir() / ("p" + std::to_string(kind) + ".png");
  std::string text = kLine;
  std::string cmd;
  if (kind == 0) {
    cmd = "convert -font DejaVu-Sans -pointsize 48 label:'" + text + "' ";
  } else if (kind == 1) {
    // Seven more copies after the first give eight lines inside one label, separated by newlines.
    for (int i = 0; i < 7; ++i) text += std::string("\n") + kLine;
    cmd = "convert -font DejaVu-Sans -pointsize 36 label:'" + text + "' ";
  } else {
    cmd = "convert -font DejaVu-Sans -pointsize 28";
    // Kind 2 makes 25 labels, each with the text twice, and -append stacks them vertically into
    // one page.
    for (int i = 0; i < 25; ++i) cmd += " label:'" + text + " " + text + "'";
    cmd += " -append ";
  }
  // The output path is quoted and convert's error output discarded. A nonzero exit status throws
  // before the missing file is read.
  cmd += "'" + file.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("convert failed");
  return made[kind] = readFile(file);
}

// The second field of /proc/self/statm is resident pages. Multiplying by the page size gives
// bytes, reported in decimal megabytes.
double residentMB() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return double(resident) * double(sysconf(_SC_PAGESIZE)) / 1e6;
}

void BM_EngineStart(benchmark::State& state) {
  for (auto _ : state) {
    // The engine is destroyed at the end of each iteration, so the measured time covers both
    // start-up and teardown.
    auto engine = tesseractEngineFactory()();
    if (!engine) state.SkipWithError(engine.message().c_str());
    benchmark::DoNotOptimize(engine);
  }
}
BENCHMARK(BM_EngineStart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Recognise(benchmark::State& state) {
  const Bytes bytes = picture(static_cast<int>(state.range(0)));
  auto engine = tesseractEngineFactory()();
  if (!engine) return state.SkipWithError(engine.message().c_str());
  const std::atomic<bool> keepGoing{false};
  int confidence = 0;
  for (auto _ : state) {
    auto read = (*engine)->recognise(bytes, "image/png", keepGoing);
    if (!read) return state.SkipWithError(read.message().c_str());
    // Only the last pass's confidence is reported. Every pass reads the same bytes.
    confidence = read->confidence;
  }
  state.counters["confidence"] = confidence;
  state.counters["picture_KB"] = double(bytes.size()) / 1e3;
}
BENCHMARK(BM_Recognise)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(5);

// A runner pass over `pictures` pictures in a library of 1,000 notes, on virtual time (its
// pauses take no real time): wall time per picture, and resident memory around the pass.
void BM_RunnerPass(benchmark::State& state) {
  const int pictures = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    asio::io_context io;
    VirtualScheduler scheduler(io);
    const auto dir = workDir() / "pass";
    std::filesystem::remove_all(dir);
    auto store = LocalStore::open(io.get_executor(), dir, "bench");
    if (!store) return state.SkipWithError(store.message().c_str());
    // Pictures are attached to notes[0] to notes[pictures - 1], so the argument must not exceed
    // the 1000 generated notes.
    writeLibrary(io, **store, generateLibrary({.notes = 1000}));
    auto repo = Repository::create(*store, scheduler);
    if (Status s = await(io, repo->load()); !s) return state.SkipWithError(s.message().c_str());
    std::vector<std::string> ids;
    const auto notes = repo->getSnapshot()->notes;
    for (int i = 0; i < pictures; ++i) {
      // Cycles kinds 0, 1, 2, so 12 pictures give four of each.
      const Bytes bytes = picture(i % 3);
      auto a = await(
          io, repo->addAttachment(
                  std::string(notes[i]->id()),
                  FileData{"p.png", "image/png", static_cast<std::int64_t>(bytes.size()), bytes},
                  std::nullopt));
      if (!a) return state.SkipWithError(a.message().c_str());
      ids.emplace_back((*a)->id());
    }
    // Pending writes are flushed and freed memory is trimmed before the baseline, so that neither
    // inflates the "before" figure.
    await(io, repo->flushWrites());
    malloc_trim(0);
    const double before = residentMB();
    std::atomic<bool> sampling{true};
    std::atomic<double> peak{before};
    // Polls every 2 ms until sampling is cleared. This thread is the only writer of peak, so the
    // compare-then-store cannot lose an update.
    std::thread sampler([&] {
      while (sampling) {
        const double now = residentMB();
        if (now > peak) peak = now;
        std::this_thread::sleep_for(2ms);
      }
    });
    OcrRunner runner(repo, tesseractEngineFactory());
    // Virtual time stops 1 ms short of the runner's first start, so the timed advance below is the
    // step that starts it.
    scheduler.advance(OcrRunner::FIRST_START - 1ms);
    state.ResumeTiming();

    const auto start = std::chrono::steady_clock::now();
    scheduler.advance(1ms);
    auto allRead = [&] {
      for (const auto& id : ids)
        if (repo->get(Kind::Attachments, id)->isNull(field::ocr_text)) return false;
      return true;
    };
    // Ends only once every added attachment has non-null ocr_text and the runner is idle. Each
    // step moves virtual time by 100 ms and sleeps 200 µs of real time so work off this thread can
    // progress.
    while (!allRead() || runner.running()) {
      scheduler.advance(100ms);
      std::this_thread::sleep_for(200us);
    }

    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    while (runner.engineLoaded()) std::this_thread::sleep_for(1ms);
    malloc_trim(0);
    const double after = residentMB();
    sampling = false;
    sampler.join();
    state.counters["rss_before_MB"] = before;
    state.counters["rss_peak_MB"] = peak.load();
    state.counters["rss_after_MB"] = after;
    state.counters["per_picture_ms"] = wallMs / pictures;
    state.ResumeTiming();
  }
  state.counters["pictures"] = pictures;
}
// Real time is reported because the loop spends much of the pass sleeping, which CPU time would
// leave out.
BENCHMARK(BM_RunnerPass)->Arg(12)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
