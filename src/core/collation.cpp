#include "core/collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace qm {

namespace {
// ICU collators are not safe to share between threads; each thread keeps its own.
icu::Collator* latvianCollator() {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> c(icu::Collator::createInstance(icu::Locale("lv"), status));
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
