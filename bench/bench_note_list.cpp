// What the views ask for at library scale, as served: the first window of cards after a change
// (a new snapshot), for the default order and by title; a window further down; a search typed
// again over the same snapshot; and the sidebar model.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "app/note_list.h"
#include "app/sidebar.h"
#include "core/snapshot.h"
#include "library_generator.h"
#include "session/key_value_storage.h"

namespace qm::bench {
namespace {

constexpr int kNotes = 100'000;
constexpr std::size_t kWindow = 50;

struct Fixture {
  std::array<std::vector<RecordPtr>, RECORD_KINDS.size()> tables;
  std::size_t edits = 0;
  SnapshotPtr last;  // the base of the next snapshot, as the Repository keeps it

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
    last = buildSnapshot(tables, last.get());
    return last;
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

// The whole sidebar answer after a change: counts, tree and the capped shortcuts, as JSON.
void BM_SidebarModel(benchmark::State& state) {
  Fixture& f = fixture();
  MemoryStorage storage;
  Preferences prefs(storage);
  const Route route{View{ViewKind::All, {}}, std::nullopt};
  SnapshotPtr snap = f.change(), previous;
  std::size_t bytes = sidebarModel(*snap, prefs, route, AccountInfo{}).dump().size();
  for (auto _ : state) {
    state.PauseTiming();
    previous = std::move(snap);
    snap = f.change();
    state.ResumeTiming();
    bytes = sidebarModel(*snap, prefs, route, AccountInfo{}).dump().size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SidebarModel)->Unit(benchmark::kMillisecond);

// A search typed again over an unchanged library (warm text cache): filtering, matching,
// ordering and the first window, as JSON. Each query is new to the list model.
void BM_SearchRequestWarm(benchmark::State& state) {
  Fixture& f = fixture();
  ManualClock clock(TimePoint{Millis{1'900'000'000'000}});
  NoteListModel model(clock, TimeZone::named("Europe/Riga"));
  const SnapshotPtr snap = f.change();
  const std::string word = state.range(0) == 0 ? "budzets" : "zilonis";
  NoteListRequest req;
  req.route = Route{View{ViewKind::Search, word}, std::nullopt};
  model.build(snap, req);
  std::size_t i = 0, total = 0;
  for (auto _ : state) {
    req.route.view.param = word + std::string(++i % 16, ' ');
    total = model.build(snap, req)["total"].get<std::size_t>();
  }
  state.SetLabel(word);
  state.counters["found"] = static_cast<double>(total);
}
BENCHMARK(BM_SearchRequestWarm)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Scrolling: windows further and further down the same list, as JSON.
void BM_ListWindowPastFirst(benchmark::State& state) {
  Fixture& f = fixture();
  ManualClock clock(TimePoint{Millis{1'900'000'000'000}});
  NoteListModel model(clock, TimeZone::named("Europe/Riga"));
  const SnapshotPtr snap = f.change();
  NoteListRequest req;
  req.route = Route{View{ViewKind::All, {}}, std::nullopt};
  req.limit = 110;
  model.build(snap, req);
  std::size_t offset = 0;
  for (auto _ : state) {
    offset = offset >= 90'000 ? 1000 : offset + 1000;
    req.offset = offset;
    benchmark::DoNotOptimize(model.build(snap, req).dump().size());
  }
}
BENCHMARK(BM_ListWindowPastFirst)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
