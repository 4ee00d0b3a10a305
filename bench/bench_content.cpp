// The canonical note body runs on every save: a typical 2 KB note (as the editor sends it, and
// as foreign HTML) must stay well under a millisecond; large bodies must grow linearly.
#include <benchmark/benchmark.h>

#include <string>

#include "content/note_body.h"
#include "html/sanitizer.h"
#include "library_generator.h"

namespace {

void BM_CanonicalBodyForeign2KB(benchmark::State& state) {
  const std::string html = qm::bench::noteHtml(7, 2000);
  for (auto _ : state) {
    auto out = qm::content::canonicalBody(html);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

// What a save from the editor costs: the body is already canonical.
void BM_CanonicalBodyFromEditor2KB(benchmark::State& state) {
  const std::string html = qm::content::canonicalBody(qm::bench::noteHtml(7, 2000));
  for (auto _ : state) {
    auto out = qm::content::canonicalBody(html);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

// The share of parsing and sanitising in the figures above.
void BM_SanitizeOnly2KB(benchmark::State& state) {
  const std::string html = qm::bench::noteHtml(7, 2000);
  for (auto _ : state) {
    auto out = qm::sanitizeHtml(html);
    benchmark::DoNotOptimize(out);
  }
}

void BM_SetTaskChecked2KB(benchmark::State& state) {
  const std::string html = qm::content::canonicalBody(qm::bench::noteHtml(7, 2000));
  bool on = false;
  for (auto _ : state) {
    auto out = qm::content::setTaskChecked(html, 0, on = !on);
    benchmark::DoNotOptimize(out);
  }
}

void BM_CanonicalBody5MB(benchmark::State& state) {
  std::string html;
  for (std::uint64_t seed = 1; html.size() < 5'000'000; ++seed) {
    html += qm::bench::noteHtml(seed, 2000);
  }
  for (auto _ : state) {
    auto out = qm::content::canonicalBody(html);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

BENCHMARK(BM_CanonicalBodyForeign2KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CanonicalBodyFromEditor2KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SanitizeOnly2KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SetTaskChecked2KB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CanonicalBody5MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
