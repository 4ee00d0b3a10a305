// Attachments at library scale: 300 pictures of 200 KB added to a 10,000-note library, from the
// first addAttachment to the last record committed on disk, with the memory it leaves behind;
// and the card thumbnail of one such picture.
#include <benchmark/benchmark.h>
#include <leptonica/allheaders.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "attachments/attachment_loader.h"
#include "attachments/thumbnail.h"
#include "core/repository.h"
#include "library_generator.h"

namespace qm::bench {
namespace {

constexpr int kNotes = 10'000;
constexpr int kPictures = 300;

// A PNG of noise (which does not compress), about 200 KB.
std::string picture(std::uint32_t seed) {
  // Random bytes in all three colour channels of 260 × 260 pixels leave PNG nothing to compress:
  // 67,600 pixels × 3 bytes ≈ 203 KB.
  PIX* pix = pixCreate(260, 260, 32);
  std::mt19937 rng(seed);
  for (int y = 0; y < 260; ++y) {
    for (int x = 0; x < 260; ++x) {
      const auto v = rng();
      pixSetRGBPixel(pix, x, y, v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff);
    }
  }
  l_uint8* data = nullptr;
  size_t size = 0;
  // The encoder allocates the buffer itself, so its bytes are copied into a string and then
  // released with lept_free.
  pixWriteMem(&data, &size, pix, IFF_PNG);
  pixDestroy(&pix);
  std::string out(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  return out;
}

// Built once through fixture() and shared by both benchmarks; its folder is named by process id
// and cleared before use and at exit.
struct Fixture {
  asio::io_context io;
  std::filesystem::path dir;
  std::vector<std::string> pictures;

  Fixture() {
    dir = std::filesystem::temp_directory_path() / ("qm-bench-att-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);
    // Eight distinct pictures (seeds 0 to 7) are cycled by addAll, so 300 additions reuse them.
    for (int i = 0; i < 8; ++i) pictures.push_back(picture(static_cast<std::uint32_t>(i)));
  }
  ~Fixture() { std::filesystem::remove_all(dir); }

  // A fresh database holding the library, opened and loaded.
  std::shared_ptr<Repository> open(VirtualScheduler& scheduler, const std::string& key) {
    auto store = LocalStore::open(io.get_executor(), dir, key);
    if (!store) throw std::runtime_error(store.message());
    writeLibrary(io, **store, generateLibrary({.notes = kNotes}));
    auto repo = Repository::create(*store, scheduler);
    Status s = await(io, repo->load());
    if (!s) throw std::runtime_error(s.message());
    return repo;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Returns how many additions succeeded; a failed addition is counted out, not thrown.
Task<int> addAll(std::shared_ptr<Repository> repo, const std::vector<std::string>& pictures) {
  const auto& notes = repo->all(Kind::Notes);
  int stored = 0;
  for (int i = 0; i < kPictures; ++i) {
    const std::string& bytes = pictures[static_cast<std::size_t>(i) % pictures.size()];
    FileData file{"bilde-" + std::to_string(i) + ".png", "image/png",
                  static_cast<std::int64_t>(bytes.size()), bytes};
    // Note index i × 31 mod the note count spreads the pictures: with 10,000 notes, i from 0 to
    // 299 gives 0, 31, … 9,269, each a different note.
    auto added = co_await repo->addAttachment(
        std::string(notes[static_cast<std::size_t>(i) * 31 % notes.size()]->id()), std::move(file),
        std::nullopt);
    if (added) ++stored;
  }
  // Waiting here makes the timed span end when the last record is on disk, not when the last call
  // returns.
  co_await repo->flushWrites();
  co_return stored;
}

void BM_Add300PicturesTo10kLibrary(benchmark::State& state) {
  Fixture& f = fixture();
  VirtualScheduler scheduler(f.io);
  int run = 0;
  for (auto _ : state) {
    // Building and loading the library is setup, kept out of the timing.
    state.PauseTiming();
    auto repo = f.open(scheduler, "bench-" + std::to_string(run++));
    // Runs work left ready by the load so it is not charged to the additions.
    scheduler.runReady();
    // Trimming before both heap readings returns freed pages, so their difference is what the
    // additions keep.
    malloc_trim(0);
    const std::size_t before = heapInUse();
    state.ResumeTiming();
    const int stored = await(f.io, addAll(repo, f.pictures));
    state.PauseTiming();
    scheduler.runReady();
    malloc_trim(0);
    state.counters["stored"] = stored;
    state.counters["heap_growth_MB"] = double(heapInUse()) / 1e6 - double(before) / 1e6;
    state.counters["picture_KB"] = double(f.pictures[0].size()) / 1e3;
    state.counters["db_file_MB"] = double(std::filesystem::file_size(repo->store().path())) / 1e6;
    // Dropping the repository while paused keeps its teardown out of the next timed span.
    repo.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Add300PicturesTo10kLibrary)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ThumbnailOf200KBPicture(benchmark::State& state) {
  const std::string& bytes = fixture().pictures[0];
  for (auto _ : state) {
    auto thumb = makeThumbnail(bytes);
    if (!thumb) state.SkipWithError(thumb.message().c_str());
    benchmark::DoNotOptimize(thumb);
  }
}
BENCHMARK(BM_ThumbnailOf200KBPicture)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
