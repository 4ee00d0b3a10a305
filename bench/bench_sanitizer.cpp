// Sanitising and converting large foreign bodies: time should grow linearly with the input,
// for ordinary content and for hostile nesting alike.
#include <benchmark/benchmark.h>

#include <string>

#include "html/html_parser.h"
#include "html/sanitizer.h"
#include "interchange/html_import.h"
#include "library_generator.h"

namespace {

// Each input is built until it reaches this size, so it can exceed it by part of one unit.
constexpr std::size_t kBody = 5'000'000;

// Realistic foreign content: generated note bodies plus the markup importers and the clipper
// bring (styles, handlers, tables, pictures, comments, scripts).
std::string realisticBody(std::size_t bytes) {
  std::string html;
  std::uint64_t seed = 1;
  while (html.size() < bytes) {
    // A new seed for each body keeps the bodies from repeating.
    html += qm::bench::noteHtml(seed++, 2000);
    html +=
        "<div style=\"color: red; font-size: 12px\" onclick=\"x()\"><span class=\"c\">clip</span> "
        "<a href=\"https://example.lv/?a=1&amp;b=2\" data-x=\"1\">link</a><br><img "
        "src=\"https://example.lv/p.png\" width=\"20\"></div><!-- c --><script>var x = "
        "1;</script><table><tr><td colspan=\"2\">a</td><td>b&nbsp;c</td></tr></table>";
  }
  return html;
}

// Lines of divs with bold text and blank-line divs. Every 50th line adds a picture as a
// 400-character data URI, plus a short list.
std::string appleBody(std::size_t bytes) {
  std::string html = "<div><h1>Virsraksts</h1></div>";
  const std::string picture =
      "<div><img src=\"data:image/png;base64," + std::string(400, 'A') + "\"></div>";
  int line = 0;
  while (html.size() < bytes) {
    html += "<div>Rinda " + std::to_string(line) + " ar <b>treknu</b> tekstu</div><div><br></div>";
    if (++line % 50 == 0) html += picture + "<ul><li>a</li><li>b</li></ul>";
  }
  return html;
}

// Stops after the first whole unit that reaches bytes. A 5-byte unit fills 5,000,000 exactly.
std::string repeated(std::string_view unit, std::size_t bytes) {
  std::string html;
  while (html.size() < bytes) html += unit;
  return html;
}

void run(benchmark::State& state, const std::string& html, bool remoteImages) {
  for (auto _ : state) {
    auto out = qm::sanitizeHtml(html, {.remoteImages = remoteImages});
    benchmark::DoNotOptimize(out);
  }
  // Reported as bytes per second. Throughput that stays flat across inputs of the same size shows
  // that time grows with input length, not with nesting.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

void BM_SanitizeRealistic5MB(benchmark::State& state) {
  run(state, realisticBody(kBody), true);
}
void BM_SanitizeRealistic5MBNoRemote(benchmark::State& state) {
  run(state, realisticBody(kBody), false);
}
void BM_SanitizeUnclosedDivs5MB(benchmark::State& state) {
  // One million opening divs with no closing tag.
  run(state, repeated("<div>", kBody), true);
}
void BM_SanitizeNestedClosed5MB(benchmark::State& state) {
  // Each unit is 2,000 nested div/span pairs around one character: 22,000 + 1 + 26,000 = 48,001
  // bytes. That gives 105 units in the input.
  std::string unit;
  for (int i = 0; i < 2000; ++i) unit += "<div><span>";
  unit += "x";
  for (int i = 0; i < 2000; ++i) unit += "</span></div>";
  run(state, repeated(unit, kBody), true);
}
void BM_SanitizeReopenedFormatting5MB(benchmark::State& state) {
  std::string html;
  // Each paragraph closes while its bold element is still open. Every id is distinct.
  for (int i = 0; html.size() < kBody; ++i) html += "<p><b id=\"" + std::to_string(i) + "\">x</p>";
  run(state, html, true);
}
void BM_SanitizeMalformed5MB(benchmark::State& state) {
  run(state,
      repeated("<p title=\"a<b\" <<</ x><!x><?y><b><i></b></i>&amp&#99999999;<td></tr>", kBody),
      true);
}
void BM_ParseFragmentRealistic5MB(benchmark::State& state) {
  // Parsing alone, as a comparison point for the full sanitiser on the same input.
  const std::string html = realisticBody(kBody);
  for (auto _ : state) {
    auto tree = qm::html::parseFragment(html);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
void BM_ConvertHtmlBody5MB(benchmark::State& state) {
  const std::string html = appleBody(kBody);
  for (auto _ : state) {
    auto out = qm::convertHtmlBody(html, "Virsraksts");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}

BENCHMARK(BM_SanitizeRealistic5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeRealistic5MBNoRemote)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeUnclosedDivs5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeNestedClosed5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeReopenedFormatting5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SanitizeMalformed5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseFragmentRealistic5MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertHtmlBody5MB)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
