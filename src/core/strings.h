#pragma once
// Small UTF-8 string helpers shared by the core.
#include <string>
#include <string_view>

namespace qm {

// White space as JavaScript's \s and String.prototype.trim know it (incl. no-break spaces),
// so stored names behave the same on every device.
bool isJsWhitespace(char32_t c);
std::string_view trimWhitespace(std::string_view text);

// Unicode default (locale-independent) lower case; pure ASCII skips ICU.
std::string lowerCase(std::string_view text);

// Decodes one UTF-8 code point at text[i], advancing i; malformed bytes read as U+FFFD.
char32_t decodeUtf8(std::string_view text, std::size_t& i);

}  // namespace qm
