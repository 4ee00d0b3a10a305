// The record decoder over arbitrary bytes (a damaged database page must be refused, never read
// past its end), and the codecs' round trips for everything it accepts: decode → encode →
// decode gives the same record, and the JSON form reads back to the same JSON.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/record_codec.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto decoded = qm::decodeRecord(bytes);
  if (!decoded) return 0;
  const std::string encoded = qm::encodeRecord(**decoded);
  auto again = qm::decodeRecord(encoded);
  FUZZ_CHECK(again.ok());
  // Byte equality of the re-encoding also compares doubles bit for bit (NaN included).
  FUZZ_CHECK(qm::encodeRecord(**again) == encoded);

  const nlohmann::json json = qm::toJson(**decoded);
  const std::string text = json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const nlohmann::json reread = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!reread.is_discarded());
  FUZZ_CHECK(qm::toJson(*qm::recordFromJson(reread)) == reread);
  return 0;
}
