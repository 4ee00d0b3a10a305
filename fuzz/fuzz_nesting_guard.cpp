// The nesting guard over arbitrary markup with small limits (taken from the first input byte),
// so the fuzzer reaches the limits with short inputs. What the guard lets through must stay
// within the limits when checked again, and the parser must take any input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "html/html_nesting_guard.h"
#include "html/html_parser.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const qm::html::NestingLimits limits{.maxDepth = 2u + (data[0] & 0x0f),
                                       .maxFormatting = 1u + (data[0] >> 4 & 0x07)};
  const std::string_view html(reinterpret_cast<const char*>(data) + 1, size - 1);
  const auto limited = qm::html::limitNesting(html, limits);
  if (limited) {
    const auto again = qm::html::limitNesting(*limited, limits);
    if (again) {
      std::fprintf(stderr, "limited: %s\nagain:   %s\n", limited->c_str(), again->c_str());
    }
    FUZZ_CHECK(!again.has_value());
  }
  qm::html::parseFragment(html);
  qm::html::parseDocument(html);
  return 0;
}
