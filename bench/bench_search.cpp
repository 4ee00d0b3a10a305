// Plain-word search over a generated library of 100,000 notes: with a warm text cache (every
// haystack folded already), cold (every haystack folded during the search), and right after one
// note was edited (a new snapshot; one haystack to fold again). The warm search is the search
// view's whole selection, leaving out the notes in the trash included.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>

#include "app/view_notes.h"
#include "core/snapshot.h"
#include "library_generator.h"
#include "search/query_match.h"
#include "search/substring_finder.h"

namespace qm::bench {
namespace {

constexpr int kNotes = 100'000;

std::vector<RecordPtr> searchable(const Snapshot& s) {
  std::vector<RecordPtr> out;
  for (const auto& n : s.notes)
    if (!inTrash(*n)) out.push_back(n);
  return out;
}

// The snapshot a search view sees and the notes it searches: those outside the trash.
struct Fixture {
  Library lib;
  SnapshotPtr snapshot;
  std::vector<RecordPtr> searched;
  double haystackMB = 0;

  Fixture() : lib(generateLibrary({.notes = kNotes})) {
    snapshot =
        buildSnapshot({lib.notebooks, lib.tags, lib.notes, lib.attachments, lib.savedSearches});
    searched = searchable(*snapshot);
    for (const auto& n : searched)
      haystackMB += static_cast<double>(n->str(field::title).size() +
                                        n->str(field::content_text).size() + 2) /
                    1e6;
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// A word in most notes (each haystack read up to its first occurrence, most notes copied into
// the result), and one in none (every haystack read to the end).
const char* queryFor(const benchmark::State& state) {
  return state.range(0) == 0 ? "budzets" : "zilonis";
}

void report(benchmark::State& state, std::size_t found) {
  Fixture& f = fixture();
  state.SetLabel(queryFor(state));
  state.counters["notes"] = static_cast<double>(f.searched.size());
  state.counters["found"] = static_cast<double>(found);
  state.counters["haystackMB"] = f.haystackMB;
}

void BM_SearchWarm(benchmark::State& state) {
  Fixture& f = fixture();
  SearchTextCache cache;
  const View view{ViewKind::Search, queryFor(state)};
  const ViewSearch search{&cache};
  std::size_t found = viewPositions(view, f.snapshot, search).size();  // fills the cache
  for (auto _ : state) {
    auto result = viewPositions(view, f.snapshot, search);
    found = result.size();
    benchmark::DoNotOptimize(result.data());
  }
  report(state, found);
}
BENCHMARK(BM_SearchWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_SearchCold(benchmark::State& state) {
  Fixture& f = fixture();
  const char* query = queryFor(state);
  std::size_t found = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto cache = std::make_unique<SearchTextCache>();
    const SearchContext ctx = makeSearchContext(f.snapshot, cache.get());
    state.ResumeTiming();
    auto result = searchNotes(f.searched, query, ctx);
    found = result.size();
    benchmark::DoNotOptimize(result.data());
    state.PauseTiming();
    cache.reset();
    state.ResumeTiming();
  }
  report(state, found);
}
BENCHMARK(BM_SearchCold)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The search view after an edit: a new snapshot with one note replaced.
void BM_SearchAfterOneEdit(benchmark::State& state) {
  Fixture& f = fixture();
  SearchTextCache cache;
  std::vector<RecordPtr> notes = f.lib.notes;
  SnapshotPtr snapshot = f.snapshot;
  searchNotes(f.searched, "zilonis", makeSearchContext(snapshot, &cache));
  std::size_t edit = 0;
  std::vector<RecordPtr> searched;
  std::optional<SearchContext> ctx;
  for (auto _ : state) {
    state.PauseTiming();
    // Old values are replaced, and so released, outside the measured part.
    const std::size_t i = (edit++ * 7919) % notes.size();
    notes[i] = RecordBuilder(*notes[i]).set(field::title, "labots " + std::to_string(edit)).build();
    snapshot =
        buildSnapshot({f.lib.notebooks, f.lib.tags, notes, f.lib.attachments, f.lib.savedSearches});
    searched = searchable(*snapshot);
    ctx = makeSearchContext(snapshot, &cache);
    state.ResumeTiming();
    benchmark::DoNotOptimize(searchNotes(searched, "zilonis", *ctx).size());
  }
  state.counters["folded"] = static_cast<double>(cache.builds());
}
BENCHMARK(BM_SearchAfterOneEdit)->Unit(benchmark::kMillisecond);

// The floor under the warm search: the substring tests alone over haystacks laid out in order.
void BM_SubstringTestsOnly(benchmark::State& state) {
  Fixture& f = fixture();
  SearchTextCache cache;
  std::vector<std::string_view> haystacks;
  for (const auto& n : f.searched)
    haystacks.push_back(cache.texts(n, f.snapshot->attachmentsOf(n->id())).all);
  const SubstringFinder finder("zilonis");
  for (auto _ : state) {
    std::size_t hits = 0;
    for (const auto h : haystacks) hits += finder.in(h);
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_SubstringTestsOnly)->Unit(benchmark::kMillisecond);

// A field term over the whole library, for comparison: no haystacks involved.
void BM_SearchTag(benchmark::State& state) {
  Fixture& f = fixture();
  SearchTextCache cache;
  const SearchContext ctx = makeSearchContext(f.snapshot, &cache);
  const std::string query = "tag:" + std::string(f.lib.tags.front()->str(field::name));
  for (auto _ : state) benchmark::DoNotOptimize(searchNotes(f.searched, query, ctx).size());
}
BENCHMARK(BM_SearchTag)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
