#pragma once
// Base64 as foreign files carry it: white space anywhere is ignored, "=" padding is optional.
#include <optional>
#include <string>
#include <string_view>

namespace qm {

// The decoded bytes, or nothing when the text is not Base64 (a character outside the
// alphabet, misplaced padding, or a length that cannot end a group).
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace qm
