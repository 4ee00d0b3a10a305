/*
 * Implements the UTF-8 helpers declared in the header. trimWhitespace walks code points from both
 * ends, decoding each with decodeUtf8 and testing it with isJsWhitespace. lowerCase and
 * decodeFormBytes work on the text's bytes on their own.
 */
#include "core/strings.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qm {

bool isJsWhitespace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      // The spaces from U+2000 through U+200A are tested as one range rather than case by case.
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t decodeUtf8(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return ++i, b0;
  // A continuation byte (0x80–0xBF) in lead position gets length 0, so it reads as U+FFFD and one
  // byte is consumed.
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) return ++i, 0xFFFD;
  // 0x7F >> len keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for four.
  // For example, C3 A9 gives 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = b0 & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    // Only the lead byte is consumed, so the bad byte is decoded again as a fresh start.
    if ((b & 0xC0) != 0x80) return ++i, 0xFFFD;
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

std::string_view trimWhitespace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t next = start;
    if (!isJsWhitespace(decodeUtf8(s, next))) break;
    start = next;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the first byte of the last code point.
    std::size_t first = end - 1;
    while (first > start && (static_cast<unsigned char>(s[first]) & 0xC0) == 0x80) --first;
    // A copy is decoded so that end moves only when the code point is white space.
    std::size_t probe = first;
    if (!isJsWhitespace(decodeUtf8(s, probe))) break;
    end = first;
  }
  return s.substr(start, end - start);
}

std::string lowerCase(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Any byte from 0x80 up sends the whole text through ICU's root-locale lower-casing.
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decodeFormBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && i + 2 < text.size() && hexDigitValue(text[i + 1]) >= 0 &&
               hexDigitValue(text[i + 2]) >= 0) {
      // For example, "%4A" gives 4 * 16 + 10 = 74. Then i skips both digits.
      out.push_back(
          static_cast<char>(hexDigitValue(text[i + 1]) * 16 + hexDigitValue(text[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace qm
