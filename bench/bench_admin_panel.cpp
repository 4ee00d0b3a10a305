// The administration panel over a large service: reading the backend's answer, one view model
// (statistics over every account plus the first window of the table, as every keystroke in the
// search asks for), and the CSV of every account.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/admin_panel.h"
#include "core/ids.h"

namespace qm::bench {
namespace {

using nlohmann::json;

const TimePoint kNow = *parseIso("2026-06-10T12:00:00Z");

// An answer of `count` accounts: a mix of fresh, idle, busy and automated ones, addresses shared
// by a few accounts each, counts partly as text (as PostgREST sends bigint).
json answer(int count) {
  json rows = json::array();
  for (int i = 0; i < count; ++i) {
    const auto ago = [&](int hours) {
      return formatIso(kNow - Millis(std::int64_t(hours) * 3'600'000));
    };
    rows.push_back({
        {"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)},
        {"email", "user" + std::to_string(i) + "@example.test"},
        {"created_at", ago(i % 2000)},
        {"last_sign_in_at", i % 7 ? json(ago(i % 300)) : json(nullptr)},
        {"last_seen_at", i % 5 ? json(ago(i % 100)) : json(nullptr)},
        {"last_activity", i % 3 ? json(ago(i % 200)) : json(nullptr)},
        {"email_confirmed", i % 11 != 0},
        {"providers", i % 4 ? json::array({"email"}) : json::array({"email", "google"})},
        {"notes", std::to_string(i % 6000)},
        {"notebooks", i % 20},
        {"attachments", std::to_string(i % 90)},
        {"attachment_bytes", std::int64_t(i % 50) * 60'000'000},
        {"sessions", i % 13},
        {"last_ip", "10.0." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256 / 2)},
        {"last_user_agent", i % 17 ? "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 "
                                     "(KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36"
                                   : "python-requests/2.31"},
        {"blocked", i % 97 == 0},
        {"is_admin", i == 0},
    });
  }
  return rows;
}

void BM_ReadAnswer(benchmark::State& state) {
  const json rows = answer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(admin::readAccountRows(rows));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadAnswer)->Arg(10'000)->Unit(benchmark::kMillisecond);

// What one request of the view costs: tiles over every row, the search, the first 200 rows.
void BM_PanelModel(benchmark::State& state) {
  const auto rows = admin::readAccountRows(answer(static_cast<int>(state.range(0))));
  const TimeZone zone = TimeZone::named("Europe/Riga");
  const std::string search = state.range(1) ? "user12" : "";
  for (auto _ : state)
    benchmark::DoNotOptimize(
        admin::panelModel(rows, admin::Filter::All, search, 0, 200, kNow, zone).dump());
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PanelModel)->Args({10'000, 0})->Args({10'000, 1})->Unit(benchmark::kMillisecond);

void BM_Csv(benchmark::State& state) {
  const auto rows = admin::readAccountRows(answer(static_cast<int>(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(admin::accountsCsv(rows, kNow));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Csv)->Arg(10'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qm::bench

BENCHMARK_MAIN();
