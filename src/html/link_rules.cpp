#include "html/link_rules.h"

#include <array>
#include <string>

#include "core/strings.h"

namespace qm {
namespace {

// White space as browsers skip it in addresses, plus every C0/C1 control and DEL: a scheme
// split by any of them ("java\tscript:") is still read as one by some reader.
bool isIgnorable(char32_t c) {
  return c <= 0x20 || (c >= 0x7F && c <= 0x9F) || isJsWhitespace(c) || c == 0x180E || c == 0x200B;
}

char lowerAscii(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
}
bool isAsciiLetter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isSchemeChar(char32_t c) {
  return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
}

}  // namespace

bool isAllowedLinkAddress(std::string_view address) {
  // Only the start matters: the leading scheme-like run and the character after it.
  std::u32string head;
  for (std::size_t i = 0; i < address.size();) {
    const char32_t c = decodeUtf8(address, i);
    if (isIgnorable(c)) continue;
    head.push_back(c);
    if (!isSchemeChar(c)) break;
  }
  if (head.empty() || !isAsciiLetter(head[0])) return true;
  if (head.back() != U':') return true;  // no colon after the run: a relative address
  std::string scheme;
  for (std::size_t k = 0; k + 1 < head.size(); ++k) scheme += lowerAscii(head[k]);
  static constexpr std::array<std::string_view, 10> kAllowed = {
      "http", "https", "ftp", "ftps", "mailto", "tel", "callto", "sms", "cid", "xmpp"};
  for (auto s : kAllowed) {
    if (s == scheme) return true;
  }
  return false;
}

}  // namespace qm
