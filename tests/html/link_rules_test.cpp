/*
 * Checks isAllowedLinkAddress against a table of addresses. Listed schemes, addresses with no
 * scheme and the empty string are allowed, as in the rows for relative paths, fragments and
 * "1abc:x". Script, data, file, blob and unlisted schemes are refused, even when hidden by case,
 * leading white space or characters inserted inside the scheme.
 */
#include "html/link_rules.h"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(LinkRules, AllowedAddresses) {
  struct Case {
    std::string_view address;
    bool allowed;
  };
  // "a+b.c-d:x" is refused because letters, digits, +, - and . may all form a scheme, so it reads
  // as an unlisted one. "relative/path:with-colon-later" has a / before its colon, so it reads as
  // having no scheme.
  const Case cases[] = {
      {"https://example.lv", true},
      {"HTTP://EXAMPLE.LV", true},
      {"ftp://x", true},
      {"ftps://x", true},
      {"mailto:a@b.lv", true},
      {"tel:+37120000000", true},
      {"callto:x", true},
      {"sms:1", true},
      {"cid:part1", true},
      {"xmpp:a@b", true},
      {"#/all?note=1b2c", true},  // internal note link
      {"/relative", true},
      {"relative/path:with-colon-later", true},
      {"file.name", true},
      {"", true},
      {"1abc:x", true},  // a scheme must begin with a letter, so this has none
      {"javascript:alert(1)", false},
      {"JaVaScRiPt:alert(1)", false},
      {"  javascript:alert(1)", false},
      {"java\tscript:alert(1)", false},
      {"java\nscript:alert(1)", false},
      {std::string_view("java\0script:x", 13), false},
      {"\xE2\x80\xA8javascript:x", false},  // U+2028 in front
      {"java\xC2\xA0script:x", false},      // a no-break space inside
      {"vbscript:msgbox", false},
      {"data:text/html,<script>", false},
      {"file:///etc/passwd", false},
      {"blob:https://x/1", false},
      {"a+b.c-d:x", false},
      {"httpx:x", false},
  };
  for (const auto& c : cases) {
    // The address is streamed as a string_view, so the row with the embedded NUL prints in full on
    // failure.
    EXPECT_EQ(isAllowedLinkAddress(c.address), c.allowed) << "address: " << c.address;
  }
}

}  // namespace
}  // namespace qm
