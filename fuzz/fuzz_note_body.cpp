// The canonical note body over arbitrary markup. Every stored body goes through it, and the
// editor takes a stored body back as its own: reading it again must change nothing, or each
// save would rewrite the note.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "content/note_body.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string once = qm::content::canonicalBody(input);
  const std::string twice = qm::content::canonicalBody(once);
  if (once != twice) std::fprintf(stderr, "once:  %s\ntwice: %s\n", once.c_str(), twice.c_str());
  FUZZ_CHECK(once == twice);
  qm::content::bodyFacts(once);
  return 0;
}
