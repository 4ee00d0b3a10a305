// The search language over arbitrary text: the query parser, and the date expressions of every
// term it reads (as `created:` and `updated:` would use them), at a fixed time in a fixed zone.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "search/date_expr.h"
#include "search/query_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const qm::TimeZone zone = qm::TimeZone::named("Europe/Riga");
  static const qm::TimePoint now{std::chrono::milliseconds{1765970000000}};
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qm::Query query = qm::parseQuery(text);
  for (const auto& term : query.terms) {
    if (term.field) {
      FUZZ_CHECK(!term.field->empty());
      for (char c : *term.field) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
    }
    qm::parseDateExpr(term.value, now, zone);
  }
  qm::parseDateExpr(text, now, zone);
  return 0;
}
