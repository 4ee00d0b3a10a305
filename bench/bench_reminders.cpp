// The reminder check that runs every 20 s while the interface is open, at library scale: 100,000
// notes of which one in 400 has a reminder (a third of those done) spread over three days, every
// due one already announced, which is what nearly every check sees.
#include <benchmark/benchmark.h>

#include "core/ids.h"
#include "core/snapshot.h"
#include "library_generator.h"
#include "reminders/reminder_notifier.h"
#include "session/key_value_storage.h"

namespace qm::bench {
namespace {

constexpr int kNotes = 100'000;
const TimePoint kNow{Millis{1'900'000'000'000}};

struct Fixture {
  SnapshotPtr snapshot;
  MemoryStorage storage;

  Fixture() {
    Library lib = generateLibrary({.notes = kNotes});
    std::array<std::vector<RecordPtr>, RECORD_KINDS.size()> tables;
    for (Kind k : RECORD_KINDS) tables[static_cast<std::size_t>(k)] = lib.of(k);
    auto& notes = tables[static_cast<std::size_t>(Kind::Notes)];
    for (std::size_t i = 0; i < notes.size(); i += 400) {
      // Spread over the last two days and the next one.
      const TimePoint at = kNow - Millis{static_cast<std::int64_t>(i * 1'700'000 % 259'200'000)} +
                           Millis{86'400'000};
      RecordBuilder b(*notes[i]);
      b.set(field::reminder_at, formatIso(at));
      if (i % 1200 == 0) b.set(field::reminder_done_at, formatIso(kNow));
      notes[i] = b.build();
    }
    snapshot = buildSnapshot(tables, nullptr);
    dueReminders(*snapshot, storage, kNow);  // announces the due ones and fills the set
  }
};

void steadyCheck(benchmark::State& state) {
  static Fixture f;
  std::size_t announced = 0;
  for (auto _ : state) {
    announced += dueReminders(*f.snapshot, f.storage, kNow).size();
  }
  state.counters["announced"] = static_cast<double>(announced);
  state.counters["set"] = static_cast<double>(readNotifiedSet(f.storage).size());
}
BENCHMARK(steadyCheck)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
