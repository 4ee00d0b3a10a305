// The text helpers that run over every note: folding (the cold search folds each note's title
// and plain text) and HTML to plain text (every save and import computes content_text).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/record.h"
#include "core/text_utils.h"
#include "library_generator.h"

namespace qm::bench {
namespace {

constexpr int kNotes = 2000;

struct Texts {
  std::vector<std::string> titles, plain, html;
  std::size_t plainBytes = 0, htmlBytes = 0;

  Texts() {
    const Library lib = generateLibrary({.notes = kNotes});
    for (const auto& n : lib.notes) {
      titles.emplace_back(n->str(field::title));
      plain.emplace_back(n->str(field::content_text));
      html.emplace_back(n->str(field::content));
      plainBytes += titles.back().size() + plain.back().size();
      htmlBytes += html.back().size();
    }
  }
};

const Texts& texts() {
  static const Texts t;
  return t;
}

// Title and plain text of every note, as the search cache folds them.
void BM_FoldText(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < t.plain.size(); ++i) {
      bytes += foldText(t.titles[i]).size();
      bytes += foldText(t.plain[i]).size();
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(t.plainBytes));
  state.counters["notes"] = static_cast<double>(t.plain.size());
}
BENCHMARK(BM_FoldText)->Unit(benchmark::kMillisecond);

// Plain English text, where folding is lower-casing ASCII.
void BM_FoldTextAscii(benchmark::State& state) {
  std::string text;
  while (text.size() < 1'000'000) text += "The Quick Brown Fox jumps over the lazy dog, 2024. ";
  for (auto _ : state) benchmark::DoNotOptimize(foldText(text).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FoldTextAscii)->Unit(benchmark::kMillisecond);

// Text with a letter that lower-cases by context (capital sigma), which needs the full rules.
void BM_FoldTextGreek(benchmark::State& state) {
  std::string text;
  while (text.size() < 200'000) text += "ΟΔΟΣ ΣΟΦΙΑΣ Αθήνα ";
  for (auto _ : state) benchmark::DoNotOptimize(foldText(text).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_FoldTextGreek)->Unit(benchmark::kMillisecond);

void BM_HtmlToText(benchmark::State& state) {
  const Texts& t = texts();
  for (auto _ : state) {
    std::size_t bytes = 0;
    for (const auto& h : t.html) bytes += htmlToText(h).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(t.htmlBytes));
  state.counters["notes"] = static_cast<double>(t.html.size());
}
BENCHMARK(BM_HtmlToText)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
