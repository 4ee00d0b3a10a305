// The note list view model at library scale: the first window of cards after a change (a new
// snapshot), for the default order and by title, plus the sidebar counts.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "app/note_list.h"
#include "app/sidebar.h"
#include "core/snapshot.h"
#include "library_generator.h"

namespace qm::bench {
namespace {

constexpr int kNotes = 100'000;
constexpr std::size_t kWindow = 50;

struct Fixture {
  std::array<std::vector<RecordPtr>, RECORD_KINDS.size()> tables;
  std::size_t edits = 0;

  Fixture() {
    Library lib = generateLibrary({.notes = kNotes});
    for (Kind k : RECORD_KINDS) tables[static_cast<std::size_t>(k)] = lib.of(k);
  }

  // One note edited (a new record value), as the editor's autosave does, and the new snapshot.
  SnapshotPtr change() {
    auto& notes = tables[static_cast<std::size_t>(Kind::Notes)];
    RecordPtr& n = notes[(edits * 7919) % notes.size()];
    n = RecordBuilder(*n)
            .set(field::title, "Labots " + std::to_string(edits++))
            .set(field::modified_at, "2030-01-01T00:00:00.000Z")
            .build();
    return buildSnapshot(tables);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void firstWindow(benchmark::State& state, SortKey sort, View view) {
  Fixture& f = fixture();
  ManualClock clock(TimePoint{Millis{1'900'000'000'000}});
  NoteListModel model(clock, TimeZone::named("Europe/Riga"));
  NoteListRequest req;
  req.route = Route{std::move(view), std::nullopt};
  req.limit = kWindow;
  req.sort = sort;
  model.build(f.change(), req);  // warms the per-record caches, as a running page has them
  std::size_t total = 0;
  // Snapshots are released outside the timing: dropping one is the snapshot's cost, not the
  // list's.
  SnapshotPtr snap, previous;
  for (auto _ : state) {
    state.PauseTiming();
    previous = std::move(snap);
    snap = f.change();
    state.ResumeTiming();
    const nlohmann::json list = model.build(snap, req);
    total = list["total"].get<std::size_t>();
    benchmark::DoNotOptimize(list);
  }
  state.counters["listed"] = static_cast<double>(total);
}

void BM_NoteListFirstWindow_ModifiedDesc(benchmark::State& state) {
  firstWindow(state, SortKey::ModifiedDesc, View{ViewKind::All, {}});
}
BENCHMARK(BM_NoteListFirstWindow_ModifiedDesc)->Unit(benchmark::kMillisecond);

void BM_NoteListFirstWindow_TitleAsc(benchmark::State& state) {
  firstWindow(state, SortKey::TitleAsc, View{ViewKind::All, {}});
}
BENCHMARK(BM_NoteListFirstWindow_TitleAsc)->Unit(benchmark::kMillisecond);

// Without warm caches: the first list a page shows after opening the session.
void BM_NoteListFirstWindow_TitleAscCold(benchmark::State& state) {
  Fixture& f = fixture();
  ManualClock clock(TimePoint{Millis{1'900'000'000'000}});
  NoteListRequest req;
  req.route = Route{View{ViewKind::All, {}}, std::nullopt};
  req.limit = kWindow;
  req.sort = SortKey::TitleAsc;
  SnapshotPtr snap;
  for (auto _ : state) {
    state.PauseTiming();
    snap = f.change();
    auto model = std::make_unique<NoteListModel>(clock, TimeZone::named("Europe/Riga"));
    state.ResumeTiming();
    benchmark::DoNotOptimize(model->build(snap, req));
    state.PauseTiming();
    model.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NoteListFirstWindow_TitleAscCold)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SidebarCounts(benchmark::State& state) {
  Fixture& f = fixture();
  ManualClock clock;
  NoteListModel model(clock);  // owns the facts a page's sidebar reads
  SnapshotPtr snap = f.change();
  sidebarCounts(*snap, model.facts(snap));
  SnapshotPtr previous;
  for (auto _ : state) {
    state.PauseTiming();
    previous = std::move(snap);
    snap = f.change();
    state.ResumeTiming();
    benchmark::DoNotOptimize(sidebarCounts(*snap, model.facts(snap)));
  }
}
BENCHMARK(BM_SidebarCounts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
