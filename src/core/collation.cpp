#include "core/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/tblcoll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace qm {

std::string_view latvianCollationRules() {
  // A tailoring of ICU's root order: the order of the Latvian alphabet, a ā b c č d e ē f g ģ h i
  // ī j k ķ l ļ m n ņ o p r s š t u ū v z ž. Every letter with a macron, caron or cedilla is a
  // letter of its own after its base letter (auto < ābele, eņģe < Ēna); y (foreign words) comes
  // after i and before ī, ō and ŗ (older and Latgalian spelling) after o and r. Lower case comes
  // before upper case. These are the rules of the Latvian data in ICU 76 (CLDR 46); ICU 72 still
  // put the long vowels with a, e, i, u and y with i.
  return "&A<ā<<<Ā"
         "&C<č<<<Č"
         "&E<ē<<<Ē"
         "&G<ģ<<<Ģ"
         "&I<y<<<Y<ī<<<Ī"
         "&K<ķ<<<Ķ"
         "&L<ļ<<<Ļ"
         "&N<ņ<<<Ņ"
         "&O<ō<<<Ō"
         "&R<ŗ<<<Ŗ"
         "&S<š<<<Š"
         "&U<ū<<<Ū"
         "&Z<ž<<<Ž";
}

namespace {
// The order is built from the rules above, not taken from ICU's "lv" locale data: that data
// changed between ICU versions (ICU 72 on Debian 12 orders the long vowels otherwise than ICU 76
// on Debian 13), and every machine and every synced device must show one order. ICU collators
// are not safe to share between threads; each thread keeps its own.
icu::Collator* latvianCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    const std::string_view rules = latvianCollationRules();
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(rules.data(), static_cast<int32_t>(rules.size())));
    std::unique_ptr<icu::Collator> c(new icu::RuleBasedCollator(text, status));
    if (U_FAILURE(status)) c.reset();
    return c;
  }();
  return collator.get();
}
}  // namespace

int compareLatvian(std::string_view a, std::string_view b) {
  icu::Collator* c = latvianCollator();
  if (!c) return a.compare(b);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r =
      c->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                     icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  if (U_FAILURE(status)) return a.compare(b);
  return r;
}

void sortByLatvian(std::vector<RecordPtr>& records, Name field) {
  std::stable_sort(records.begin(), records.end(), [field](const RecordPtr& a, const RecordPtr& b) {
    return compareLatvian(a->str(field), b->str(field)) < 0;
  });
}

std::string latvianSortKey(std::string_view text) {
  icu::Collator* c = latvianCollator();
  if (!c) return std::string(text);
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string key(64, '\0');
  int32_t n =
      c->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.resize(static_cast<std::size_t>(n));
    n = c->getSortKey(u, reinterpret_cast<uint8_t*>(key.data()), n);
  }
  key.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return key;
}

std::string lowerLatvian(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale("lv"));
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace qm
