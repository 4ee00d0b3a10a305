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

// The value of one hexadecimal digit, or -1.
int hexDigitValue(char c);
// A query component's bytes as a form decoder reads them: "+" is a blank, a percent escape that
// is not two hexadecimal digits stays as written. The result may not be valid UTF-8.
std::string decodeFormBytes(std::string_view text);

// ASCII-only case helpers for protocol words (schemes, MIME types, tag names).
inline char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
// True when s begins with prefix, ignoring ASCII case; prefix must be lower case.
inline bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (asciiLower(s[i]) != prefix[i]) return false;
  return true;
}

// True when a equals lower ignoring ASCII case; lower must be lower case.
inline bool equalsNoCase(std::string_view a, std::string_view lower) {
  return a.size() == lower.size() && startsWithNoCase(a, lower);
}

// Decodes one UTF-8 code point at text[i], advancing i; malformed bytes read as U+FFFD.
char32_t decodeUtf8(std::string_view text, std::size_t& i);

}  // namespace qm
