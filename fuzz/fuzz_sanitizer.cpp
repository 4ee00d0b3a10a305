// The sanitiser over arbitrary markup. Its output is stored and shown again, and is sanitised
// again on the next import or export: it must be a fixed point, or a second pass would change
// (or unmask) what the first one let through.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "html/sanitizer.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  for (bool remoteImages : {true, false}) {
    const qm::SanitizeOptions options{.remoteImages = remoteImages};
    const std::string once = qm::sanitizeHtml(input, options);
    const std::string twice = qm::sanitizeHtml(once, options);
    if (once != twice) {
      std::fprintf(stderr, "once:  %s\ntwice: %s\n", once.c_str(), twice.c_str());
    }
    FUZZ_CHECK(once == twice);
  }
  return 0;
}
