#include "core/text_utils.h"

#include "core/strings.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qm {
namespace {

constexpr char32_t kMalformed = 0xFFFFFFFF;

struct CodePoint {
  char32_t value;  // kMalformed for a byte that starts no valid UTF-8 sequence
  std::size_t length;
};

CodePoint decodeAt(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len;
  char32_t c, min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return {kMalformed, 1};
  }
  if (i + len > s.size()) return {kMalformed, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {kMalformed, 1};
    c = (c << 6) | (b & 0x3F);
  }
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return {kMalformed, 1};
  return {c, len};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Every run of JavaScript white space becomes one space, and the ends are trimmed.
std::string collapseJsSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool pendingSpace = false;
  for (std::size_t i = 0; i < s.size();) {
    const CodePoint cp = decodeAt(s, i);
    if (isJsWhitespace(cp.value)) {
      pendingSpace = !out.empty();
    } else {
      if (pendingSpace) out.push_back(' ');
      pendingSpace = false;
      out.append(s.substr(i, cp.length));
    }
    i += cp.length;
  }
  return out;
}

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isAsciiAlnum(char c) {
  return isWordChar(c) && c != '_';
}

// HTML's own white space, which ends tag names and separates attributes.
bool isHtmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// ASCII case-insensitive match of a lower-case literal at s[pos].
bool matchesAt(std::string_view s, std::size_t pos, std::string_view lower) {
  if (pos > s.size() || s.size() - pos < lower.size()) return false;
  for (std::size_t k = 0; k < lower.size(); ++k)
    if (asciiLower(s[pos + k]) != lower[k]) return false;
  return true;
}

// ---------------------------------------------------------------------------------------------
// htmlToText passes. Each pass works on the previous pass's whole output, as a chain of global
// replacements would: one pass's rewrite can change what a later pass sees as a tag.

// End (one past ">") of the nearest "</name" + optional white space + ">" at or after from.
std::size_t findClosingTag(std::string_view s, std::size_t from, std::string_view name) {
  for (std::size_t p = s.find("</", from); p != std::string_view::npos; p = s.find("</", p + 1)) {
    if (!matchesAt(s, p + 2, name)) continue;
    std::size_t q = p + 2 + name.size();
    while (q < s.size() && isHtmlSpace(s[q])) ++q;
    if (q < s.size() && s[q] == '>') return q + 1;
  }
  return std::string_view::npos;
}

std::string removeScriptAndStyle(std::string_view s) {
  std::string out;
  std::size_t copied = 0;
  // Once no closing tag of a name follows, none follows any later opening either: remembering
  // that keeps many unclosed openings from rescanning the rest each time.
  bool scriptCloses = true, styleCloses = true;
  for (std::size_t i = s.find('<'); i != std::string_view::npos; i = s.find('<', i)) {
    std::string_view name;
    bool* closes;
    if (matchesAt(s, i + 1, "script")) {
      name = "script", closes = &scriptCloses;
    } else if (matchesAt(s, i + 1, "style")) {
      name = "style", closes = &styleCloses;
    } else {
      ++i;
      continue;
    }
    const std::size_t afterName = i + 1 + name.size();
    if (afterName < s.size() && !isHtmlSpace(s[afterName]) && s[afterName] != '/' &&
        s[afterName] != '>') {
      ++i;  // a longer tag name such as <scripts>
      continue;
    }
    const std::size_t openEnd = s.find('>', afterName);
    if (openEnd == std::string_view::npos) break;  // no tag can close any more
    const std::size_t elementEnd =
        *closes ? findClosingTag(s, openEnd + 1, name) : std::string_view::npos;
    if (elementEnd == std::string_view::npos) {
      *closes = false;
      ++i;  // unclosed: left to tag removal, its text stays
      continue;
    }
    out.append(s.substr(copied, i - copied));
    copied = i = elementEnd;
  }
  out.append(s.substr(copied));
  return out;
}

bool isBlockClosingName(std::string_view name) {
  static constexpr std::string_view kNames[] = {"p",  "div", "h1", "h2", "h3",         "h4",
                                                "h5", "h6",  "li", "tr", "blockquote", "pre"};
  for (std::string_view n : kNames)
    if (name.size() == n.size() && matchesAt(name, 0, n)) return true;
  return false;
}

// Closing block tags written exactly "</name>", and attribute-less <br>, <br/>, <br />, become
// line breaks.
std::string breakLines(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) break;
    out.append(s.substr(i, lt - i));
    i = lt + 1;
    if (i < s.size() && s[i] == '/') {
      std::size_t j = i + 1;
      while (j < s.size() && isAsciiAlnum(s[j])) ++j;
      if (j < s.size() && s[j] == '>' && isBlockClosingName(s.substr(i + 1, j - i - 1))) {
        out.push_back('\n');
        i = j + 1;
        continue;
      }
    } else if (matchesAt(s, i, "br")) {
      std::size_t j = i + 2;
      while (j < s.size()) {
        const CodePoint cp = decodeAt(s, j);
        if (!isJsWhitespace(cp.value)) break;
        j += cp.length;
      }
      if (j < s.size() && s[j] == '/') ++j;
      if (j < s.size() && s[j] == '>') {
        out.push_back('\n');
        i = j + 1;
        continue;
      }
    }
    out.push_back('<');
  }
  out.append(s.substr(i));
  return out;
}

// Everything from "<" to the next ">" goes; a "<" with no ">" after it is text.
std::string removeTags(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t lt = s.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::size_t gt = s.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    out.append(s.substr(i, lt - i));
    i = gt + 1;
  }
  out.append(s.substr(i));
  return out;
}

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};
constexpr NamedEntity kEntities[] = {
    {"amp", "&"},         {"lt", "<"},          {"gt", ">"},         {"quot", "\""},
    {"apos", "'"},        {"nbsp", " "},        {"ndash", "\u2013"}, {"mdash", "\u2014"},
    {"hellip", "\u2026"}, {"laquo", "\u00AB"},  {"raquo", "\u00BB"}, {"lsquo", "\u2018"},
    {"rsquo", "\u2019"},  {"ldquo", "\u201C"},  {"rdquo", "\u201D"}, {"bdquo", "\u201E"},
    {"bull", "\u2022"},   {"middot", "\u00B7"}, {"euro", "\u20AC"},  {"copy", "\u00A9"},
    {"reg", "\u00AE"},    {"trade", "\u2122"},  {"deg", "\u00B0"},   {"times", "\u00D7"},
    {"shy", ""},
};

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// The code point a numeric reference names, read the way JavaScript's parseInt reads it: the
// longest run of valid digits at the start (radix 16 also skips a "0x" prefix). Nothing when
// there are no digits, the value is 0 or beyond Unicode, or it is a surrogate, which UTF-8
// cannot carry; such a reference stays as written.
std::optional<char32_t> numericReference(std::string_view digits, int radix) {
  if (radix == 16 && digits.size() >= 2 && digits[0] == '0' &&
      (digits[1] == 'x' || digits[1] == 'X'))
    digits.remove_prefix(2);
  std::uint32_t value = 0;
  std::size_t k = 0;
  for (; k < digits.size(); ++k) {
    const int d = digitValue(digits[k]);
    if (d >= radix) break;
    if (value <= 0x10FFFF) value = value * static_cast<std::uint32_t>(radix) + d;
  }
  if (k == 0 || value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return std::nullopt;
  return static_cast<char32_t>(value);
}

// "&" + optional "#" + one or more [A-Za-z0-9_] + ";".
std::string decodeReferences(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const std::size_t amp = s.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(i, amp - i));
    i = amp + 1;
    const bool numeric = i < s.size() && s[i] == '#';
    const std::size_t nameBegin = numeric ? i + 1 : i;
    std::size_t nameEnd = nameBegin;
    while (nameEnd < s.size() && isWordChar(s[nameEnd])) ++nameEnd;
    if (nameEnd == nameBegin || nameEnd >= s.size() || s[nameEnd] != ';') {
      out.push_back('&');
      continue;
    }
    const std::string_view name = s.substr(nameBegin, nameEnd - nameBegin);
    bool decoded = false;
    if (numeric) {
      const bool hex = name[0] == 'x' || name[0] == 'X';
      if (auto c = hex ? numericReference(name.substr(1), 16) : numericReference(name, 10)) {
        appendUtf8(out, *c);
        decoded = true;
      }
    } else {
      for (const NamedEntity& e : kEntities) {
        if (e.name == name) {
          out.append(e.text);
          decoded = true;
          break;
        }
      }
    }
    if (decoded) {
      i = nameEnd + 1;
    } else {
      out.push_back('&');  // the rest of the reference is copied as plain text
    }
  }
  out.append(s.substr(i));
  return out;
}

// Runs of spaces and tabs become one space; runs of three or more line breaks become two.
std::string collapseSpacesAndBreaks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == ' ' || c == '\t') {
      while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
      out.push_back(' ');
    } else if (c == '\n') {
      std::size_t j = i;
      while (j < s.size() && s[j] == '\n') ++j;
      out.append(j - i >= 3 ? 2 : j - i, '\n');
      i = j;
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Checklist items.

constexpr std::string_view kTaskItemAttr = R"(data-type="taskItem")";
constexpr std::string_view kCheckedAttr = R"(data-checked="true")";

struct TagSpan {
  std::size_t begin;
  std::size_t end;  // one past ">"
};

// "<li" (as a whole word when asked), then, before the next ">", data-type="taskItem".
std::optional<TagSpan> nextTaskTag(std::string_view s, std::size_t from, bool wholeWord) {
  for (std::size_t p = s.find("<li", from); p != std::string_view::npos; p = s.find("<li", p + 1)) {
    const std::size_t after = p + 3;
    if (wholeWord && after < s.size() && isWordChar(s[after])) continue;
    const std::size_t gt = s.find('>', after);
    if (gt == std::string_view::npos) return std::nullopt;
    if (s.substr(after, gt - after).find(kTaskItemAttr) != std::string_view::npos)
      return TagSpan{p, gt + 1};
  }
  return std::nullopt;
}

// Where an item's text ends: the next "<li" opening tag (whole word) or "</li>", whichever comes
// first. Callers ask with growing offsets, so the last "</li>" found is kept for the next ask.
class ItemTextEnd {
 public:
  explicit ItemTextEnd(std::string_view s) : s_(s) {}
  std::size_t from(std::size_t pos) {
    if (close_ != std::string_view::npos && close_ < pos) close_ = s_.find("</li>", pos);
    std::size_t open = s_.find("<li", pos);
    while (open != std::string_view::npos && open + 3 < s_.size() && isWordChar(s_[open + 3]))
      open = s_.find("<li", open + 1);
    const std::size_t end = std::min(open, close_);
    return end == std::string_view::npos ? s_.size() : end;
  }

 private:
  std::string_view s_;
  std::size_t close_ = 0;  // npos once no "</li>" is left
};

// The value of a data-checked attribute in an li start tag, as offsets into the tag:
// [valueBegin, valueEnd) covers the value with its quotes (empty when the attribute has none;
// then valueBegin is just after the name).
struct AttrValue {
  std::size_t valueBegin;
  std::size_t valueEnd;
};

std::optional<AttrValue> findDataChecked(std::string_view tag) {
  std::size_t i = 3;                       // past "<li"
  const std::size_t end = tag.size() - 1;  // the closing ">"
  while (i < end) {
    while (i < end && (isHtmlSpace(tag[i]) || tag[i] == '/')) ++i;
    const std::size_t nameBegin = i;
    while (i < end && !isHtmlSpace(tag[i]) && tag[i] != '/' && tag[i] != '=') ++i;
    const std::string_view name = tag.substr(nameBegin, i - nameBegin);
    const std::size_t nameEnd = i;
    while (i < end && isHtmlSpace(tag[i])) ++i;
    std::size_t valueBegin = nameEnd, valueEnd = nameEnd;
    if (i < end && tag[i] == '=') {
      ++i;
      while (i < end && isHtmlSpace(tag[i])) ++i;
      valueBegin = i;
      if (i < end && (tag[i] == '"' || tag[i] == '\'')) {
        const std::size_t close = tag.find(tag[i], i + 1);
        i = close == std::string_view::npos || close > end ? end : close + 1;
      } else {
        while (i < end && !isHtmlSpace(tag[i])) ++i;
      }
      valueEnd = i;
    } else {
      i = nameEnd;  // the white space belongs before the next attribute
    }
    if (name.size() == 12 && matchesAt(name, 0, "data-checked"))
      return AttrValue{valueBegin, valueEnd};
    if (name.empty() && i == nameBegin) ++i;  // a stray "=" cannot stall the scan
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Folding.

// The fold of one code point when it does not depend on its neighbours: marks U+0300–U+036F
// vanish, other starters map to their stripped, lower-cased decomposition. False when the
// neighbours matter (a combining mark outside that range is reordered with adjacent marks by
// NFD; capital sigma lower-cases by context).
bool foldCodePoint(UChar32 c, std::string& out) {
  if (c >= 0x300 && c <= 0x36F) return true;
  if (c == 0x3A3 || u_getCombiningClass(c) != 0) return false;
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  if (U_FAILURE(status)) return false;
  UChar decomposition[32];
  int32_t length = unorm2_getDecomposition(nfd, c, decomposition, 32, &status);
  if (U_FAILURE(status)) return false;
  if (length < 0) {
    length = 0;
    U16_APPEND_UNSAFE(decomposition, length, c);
  }
  for (int32_t k = 0; k < length;) {
    UChar32 d;
    U16_NEXT(decomposition, k, length, d);
    if (d >= 0x300 && d <= 0x36F) continue;
    if (d == 0x3A3 || u_getCombiningClass(d) != 0) return false;
    if (!u_hasBinaryProperty(d, UCHAR_CHANGES_WHEN_LOWERCASED)) {
      appendUtf8(out, static_cast<char32_t>(d));
      continue;
    }
    UChar src[2];
    int32_t srcLength = 0;
    U16_APPEND_UNSAFE(src, srcLength, d);
    UChar lower[8];
    const int32_t lowerLength = u_strToLower(lower, 8, src, srcLength, "", &status);
    if (U_FAILURE(status)) return false;
    for (int32_t m = 0; m < lowerLength;) {
      UChar32 l;
      U16_NEXT(lower, m, lowerLength, l);
      appendUtf8(out, static_cast<char32_t>(l));
    }
  }
  return true;
}

// Precomputed folds for the ranges that ordinary Latvian and European text lives in (Latin,
// Greek, Cyrillic, general punctuation, currency, letter-like symbols). Eight bytes per entry, so
// that one copy moves any short fold.
struct FoldEntry {
  static constexpr std::uint8_t kNeighbours = 0xFF;  // depends on its neighbours: use ICU
  static constexpr std::uint8_t kLong = 0xFE;        // longer than the inline text: compute it
  std::uint8_t length = kNeighbours;
  char text[7] = {};
};

// foldText's fast paths never write more than they read, plus up to eight bytes of overhang
// past the end of what they keep; so with this much to spare at the start, only the rare code
// points whose fold is longer than their UTF-8 need to make room.
constexpr std::size_t kFoldSlack = kFoldTextSlack;

class FoldTable {
 public:
  static const FoldTable& instance() {
    static const FoldTable table;
    return table;
  }
  // Null when the code point is outside the table.
  const FoldEntry* find(char32_t c) const {
    if (c >= 0x80 && c < 0x800) return &entries_[c - 0x80];
    if (c >= 0x2000 && c < 0x2200) return &entries_[kLow + (c - 0x2000)];
    return nullptr;
  }

  // The hot loop's view of two-byte sequences, indexed by the low six bits of the lead byte
  // and of the continuation byte: the fold's bytes in the low three bytes (in text order once
  // stored little-endian) and its length in the top byte. Only folds of at most two bytes are
  // here, so a two-byte sequence never grows; overlong leads (C0, C1), leads of longer
  // sequences and longer folds have kSlow and take find().
  static constexpr std::uint32_t kSlow = 0xFF000000;
  static std::size_t twoByteIndex(unsigned char lead, unsigned char continuation) {
    return static_cast<std::size_t>((lead & 0x3F) << 6 | (continuation & 0x3F));
  }
  const std::uint32_t* twoByte() const { return twoByte_.data(); }

 private:
  static constexpr std::size_t kLow = 0x800 - 0x80;
  static constexpr std::size_t kSize = kLow + 0x200;

  FoldTable() {
    for (std::size_t k = 0; k < kSize; ++k) {
      const char32_t c = k < kLow ? 0x80 + k : 0x2000 + (k - kLow);
      std::string folded;
      FoldEntry& e = entries_[k];
      if (!foldCodePoint(static_cast<UChar32>(c), folded)) {
        e.length = FoldEntry::kNeighbours;
      } else if (folded.size() > sizeof e.text) {
        e.length = FoldEntry::kLong;
      } else {
        e.length = static_cast<std::uint8_t>(folded.size());
        std::memcpy(e.text, folded.data(), folded.size());
      }
    }
    twoByte_.fill(kSlow);
    for (std::size_t c = 0x80; c < 0x800; ++c) {
      const FoldEntry& e = entries_[c - 0x80];
      if (e.length > 2) continue;
      std::uint32_t t = static_cast<std::uint32_t>(e.length) << 24;
      for (std::size_t m = 0; m < e.length; ++m)
        t |= static_cast<std::uint32_t>(static_cast<unsigned char>(e.text[m])) << (8 * m);
      twoByte_[twoByteIndex(static_cast<unsigned char>(0xC0 | (c >> 6)),
                            static_cast<unsigned char>(0x80 | (c & 0x3F)))] = t;
    }
  }

  std::array<FoldEntry, kSize> entries_;
  std::array<std::uint32_t, 64 * 64> twoByte_;
};

// Where the fold is written: a string that grows when a fold needs more room, or a fixed buffer
// (owner null), in which case the fold gives up instead.
struct FoldOut {
  char* data;
  std::size_t capacity;
  std::string* owner;
};

// One step of the fold off its fast paths: the code point at text[i] folded into out at w.
// Kept out of line so that the hot loop's positions stay in registers.
struct FoldStep {
  std::size_t read = 0;  // 0: the fold depends on neighbours, the text is malformed or no room
  std::size_t written = 0;
};

[[gnu::noinline]] FoldStep foldOtherAt(std::string_view text, std::size_t i, FoldOut& out,
                                       std::size_t w) {
  const CodePoint cp = decodeAt(text, i);
  if (cp.value == kMalformed) return {};
  const FoldEntry* entry = FoldTable::instance().find(cp.value);
  std::string computed;
  std::string_view folded;
  if (entry && entry->length == FoldEntry::kNeighbours) return {};
  if (entry && entry->length != FoldEntry::kLong) {
    folded = std::string_view(entry->text, entry->length);
  } else {
    if (!foldCodePoint(static_cast<UChar32>(cp.value), computed)) return {};
    folded = computed;
  }
  // The fast paths count on room for the rest of the text plus kFoldSlack.
  const std::size_t need = w + folded.size() + (text.size() - i - cp.length) + kFoldSlack;
  if (need > out.capacity) {
    if (!out.owner) return {};
    out.owner->resize(std::max(out.owner->size() * 2, need));
    out.data = out.owner->data();
    out.capacity = out.owner->size();
  }
  std::memcpy(out.data + w, folded.data(), folded.size());
  return {cp.length, folded.size()};
}

// Out of line: it is rare, and inlined it would crowd the fast loop of foldText.
[[gnu::noinline]] std::string foldWithIcu(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString decomposed = nfd->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::u16string kept;
  kept.reserve(static_cast<std::size_t>(decomposed.length()));
  const UChar* units = decomposed.getBuffer();
  for (int32_t k = 0; k < decomposed.length(); ++k)
    if (units[k] < 0x300 || units[k] > 0x36F) kept.push_back(units[k]);
  icu::UnicodeString stripped(kept.data(), static_cast<int32_t>(kept.size()));
  stripped.toLower(icu::Locale::getRoot());
  std::string out;
  stripped.toUTF8String(out);
  return out;
}

#if defined(__SSE2__)
// The widest fast path of the fold, for the long texts that are most of what a cold search
// folds: sixty-four bytes at a time, as long as they hold only ASCII and whole two-byte
// sequences whose fold is in the direct table.
struct Window {
  std::size_t read;
  std::size_t written;
};

// Sixteen bytes with A-Z lower-cased: biased so that A-Z are the 26 smallest signed values.
inline __m128i lowerAscii16(__m128i x) {
  const __m128i biased = _mm_add_epi8(x, _mm_set1_epi8(static_cast<char>(0x80 - 'A')));
  const __m128i upper = _mm_cmplt_epi8(biased, _mm_set1_epi8(static_cast<char>(0x80 + 26)));
  return _mm_or_si128(x, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// Copies at least `length` bytes from `from`, lower-cased, in steps of 32: up to 32 more are
// read and written (the first step is taken even for nothing, which keeps the branch
// predictable: gaps between letters are mostly short).
inline void copyLowered(const char* from, char* to, std::size_t length) {
  std::size_t k = 0;
  do {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k + 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), lowerAscii16(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k + 16), lowerAscii16(b));
    k += 32;
  } while (k < length);
}

// Folds windows of 64 bytes from src while at least 96 bytes are left (so the 32-byte steps
// stay inside the text) and writes them at dst, which has room for the rest of the text plus
// kFoldSlack; a two-byte fold never grows, so the output never overtakes the input. Stops at
// the first window holding anything else, leaving it to the narrower paths.
inline Window foldWindows(const char* src, std::size_t n, char* dst, const std::uint32_t* twoByte) {
  std::size_t i = 0, w = 0;
  while (i + 96 <= n) {
    __m128i v[4];
    std::uint64_t high = 0, leads = 0;
    const __m128i belowLead = _mm_set1_epi8(static_cast<char>(0xBF));  // -65 signed
    for (int k = 0; k < 4; ++k) {
      v[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16 * k));
      // Sign bits: bytes from 0x80 up, and those from 0xC0 up (signed -64..-1), which lead.
      high |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(v[k])))
              << (16 * k);
      leads |= static_cast<std::uint64_t>(static_cast<unsigned>(
                   _mm_movemask_epi8(_mm_and_si128(v[k], _mm_cmpgt_epi8(v[k], belowLead)))))
               << (16 * k);
    }
    if (high == 0) {
      for (int k = 0; k < 4; ++k)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + w + 16 * k), lowerAscii16(v[k]));
      i += 64;
      w += 64;
      continue;
    }
    // Each lead must be followed by exactly one continuation byte, and no other high byte may
    // appear; a lead in the last byte is left for the next window.
    const std::uint64_t continuations = high & ~leads;
    const std::size_t end = 64 - static_cast<std::size_t>(leads >> 63);
    leads &= ~(std::uint64_t{1} << 63);
    if (continuations != leads << 1) break;
    std::size_t pos = 0;  // first byte of the window not yet written
    while (leads != 0) {
      const std::size_t p = static_cast<std::size_t>(std::countr_zero(leads));
      leads &= leads - 1;
      copyLowered(src + i + pos, dst + w, p - pos);
      w += p - pos;
      const std::uint32_t fold = twoByte[FoldTable::twoByteIndex(
          static_cast<unsigned char>(src[i + p]), static_cast<unsigned char>(src[i + p + 1]))];
      if (fold == FoldTable::kSlow) return {i + p, w};
      std::memcpy(dst + w, &fold, 4);
      w += fold >> 24;
      pos = p + 2;
    }
    copyLowered(src + i + pos, dst + w, end - pos);
    w += end - pos;
    i += end;
  }
  return {i, w};
}
#endif

// The fold of text into out, which has room for text.size() + kFoldSlack bytes at least;
// nothing when the text needs the whole-text way (or a fixed buffer is too small).
std::optional<std::size_t> foldInto(std::string_view text, FoldOut& out) {
  // Folding runs over every note when the search cache is cold, so the common cases avoid ICU:
  // sixteen or eight bytes at a time, ASCII is lower-cased in place and two-byte letters come
  // from a direct table; rarer code points come from the wider table or ICU one at a time.
  // Anything that depends on its neighbours sends the whole text through ICU.
  static_assert(std::endian::native == std::endian::little, "byte order of the word tricks");
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
  const std::size_t n = text.size();
  const char* const src = text.data();
  char* dst = out.data;
  std::size_t i = 0, w = 0;
  const std::uint32_t* const twoByte = FoldTable::instance().twoByte();
  auto store8 = [&](std::uint64_t v) { std::memcpy(dst + w, &v, 8); };
  auto store4 = [&](std::uint32_t v) { std::memcpy(dst + w, &v, 4); };
  // Lower-cases the ASCII bytes of a word: with the high bits cleared the sums cannot carry
  // between bytes, and a byte's high bit ends up set in atLeastA when it is >= 'A' and in
  // aboveZ when it is > 'Z'.
  auto lowerAscii = [](std::uint64_t word) {
    const std::uint64_t low = word & kLowBits;
    const std::uint64_t atLeastA = low + 0x3F3F3F3F3F3F3F3FULL;
    const std::uint64_t aboveZ = low + 0x2525252525252525ULL;
    return word | ((atLeastA & ~aboveZ & ~word & kHighBits) >> 2);
  };
  // One bit per byte (bit k for byte k) from a word with only high bits set.
  auto byteMask = [](std::uint64_t highBits) {
    return static_cast<unsigned>((highBits * 0x0002040810204081ULL) >> 56);
  };

  while (i < n) {
#if defined(__SSE2__)
    if (i + 96 <= n) {
      const Window done = foldWindows(src + i, n - i, dst + w, twoByte);
      i += done.read;
      w += done.written;
    }
#endif
    // Sixteen bytes at a time while they last: ASCII and whole two-byte sequences, the last of
    // which may end past the block (it is left for the next one then).
    using Block = unsigned __int128;
    while (i + 16 <= n) {
      std::uint64_t first, second;
      std::memcpy(&first, src + i, 8);
      std::memcpy(&second, src + i + 8, 8);
      const Block lowered = lowerAscii(first) | static_cast<Block>(lowerAscii(second)) << 64;
      auto storeFrom = [&](std::size_t pos) {
        const Block rest = lowered >> (8 * pos);
        std::memcpy(dst + w, &rest, 16);
      };
      const std::uint64_t high1 = first & kHighBits, high2 = second & kHighBits;
      if ((high1 | high2) == 0) {
        storeFrom(0);
        i += 16;
        w += 16;
        continue;
      }
      const unsigned high = byteMask(high1) | byteMask(high2) << 8;
      unsigned leads = byteMask(first & (first << 1) & kHighBits) |
                       byteMask(second & (second << 1) & kHighBits) << 8;
      const unsigned continuations = high & ~leads;
      const std::size_t end = 16 - (leads >> 15);
      leads &= 0x7FFF;
      if (continuations != leads << 1) break;  // something else: the general step below
      std::size_t pos = 0;                     // first byte of the block not yet written
      bool slow = false;
      while (leads != 0) {
        const std::size_t p = static_cast<std::size_t>(std::countr_zero(leads));
        leads &= leads - 1;
        storeFrom(pos);
        w += p - pos;
        const std::uint32_t fold = twoByte[FoldTable::twoByteIndex(
            static_cast<unsigned char>(src[i + p]), static_cast<unsigned char>(src[i + p + 1]))];
        if (fold == FoldTable::kSlow) {
          pos = p;
          slow = true;
          break;
        }
        store4(fold);
        w += fold >> 24;
        pos = p + 2;
      }
      if (slow) {
        i += pos;
        break;
      }
      if (pos < 16) storeFrom(pos);
      w += end - pos;
      i += end;
    }

    if (i == n) break;
    // One step of the general loop: anything the blocks do not take, and the last bytes.
    do {
      if (i + 8 <= n) {
        std::uint64_t word;
        std::memcpy(&word, src + i, 8);
        const std::uint64_t high = word & kHighBits;
        const std::uint64_t lowered = lowerAscii(word);
        if (high == 0) {
          store8(lowered);
          i += 8;
          w += 8;
          continue;
        }
        // Bytes from 0xC0 up lead a sequence; the rest of the high ones continue one. The word
        // takes the fast way when it holds only ASCII and whole two-byte sequences, the last of
        // which may end in the next word (it is left for that word then).
        std::uint64_t leads = word & (word << 1) & kHighBits;
        const std::uint64_t continuations = high & ~leads;
        const std::size_t end = 8 - static_cast<std::size_t>(leads >> 63);
        leads &= ~(1ULL << 63);
        if (continuations == leads << 8) {
          std::size_t pos = 0;  // first byte of the word not yet written
          bool slow = false;
          while (leads != 0) {
            const std::size_t p = static_cast<std::size_t>(std::countr_zero(leads)) >> 3;
            leads &= leads - 1;
            store8(lowered >> (8 * pos));  // pos <= 6 here: a lead came after it
            w += p - pos;
            const std::uint32_t fold =
                twoByte[FoldTable::twoByteIndex(static_cast<unsigned char>(word >> (8 * p)),
                                                static_cast<unsigned char>(word >> (8 * p + 8)))];
            if (fold == FoldTable::kSlow) {
              pos = p;
              slow = true;
              break;
            }
            store4(fold);
            w += fold >> 24;
            pos = p + 2;
          }
          if (!slow) {
            if (pos < 8) store8(lowered >> (8 * pos));
            w += end - pos;
            i += end;
            continue;
          }
          i += pos;  // the sequence at pos needs the general step below
        } else {
          // Take the ASCII before the first high byte, then the general step.
          const std::size_t ascii = static_cast<std::size_t>(std::countr_zero(high)) >> 3;
          store8(lowered);
          i += ascii;
          w += ascii;
        }
      } else {
        const auto b0 = static_cast<unsigned char>(src[i]);
        if (b0 < 0x80) {
          dst[w++] = asciiLower(static_cast<char>(b0));
          ++i;
          continue;
        }
        if (i + 1 < n) {
          const auto b1 = static_cast<unsigned char>(src[i + 1]);
          const std::uint32_t fold = twoByte[FoldTable::twoByteIndex(b0, b1)];
          if ((b1 & 0xC0) == 0x80 && fold != FoldTable::kSlow) {
            store4(fold);
            w += fold >> 24;
            i += 2;
            continue;
          }
        }
      }
      const FoldStep step = foldOtherAt(text, i, out, w);
      if (step.read == 0) return std::nullopt;
      i += step.read;
      w += step.written;
      dst = out.data;
    } while (false);
  }
  return w;
}

}  // namespace

std::string htmlToText(std::string_view html) {
  std::string text = removeScriptAndStyle(html);
  text = breakLines(text);
  text = removeTags(text);
  text = decodeReferences(text);
  text = collapseSpacesAndBreaks(text);
  return std::string(trimWhitespace(text));
}

std::string snippet(std::string_view text, std::size_t maxLength) {
  if (maxLength == 0) return {};
  // Collapsed and measured in one pass that stops at the cut: a card reads the start of a long
  // text, not all of it.
  std::string line;
  line.reserve(std::min(text.size(), maxLength * 4 + 4));
  std::size_t units = 0;
  std::size_t cut = std::string::npos;  // byte offset where maxLength - 1 units end
  // Appends one code point of `width` units; true once the text is cut.
  auto add = [&](std::string_view bytes, std::size_t width) {
    if (cut == std::string::npos && units + width > maxLength - 1) cut = line.size();
    units += width;
    if (units > maxLength) {
      line.resize(cut);
      line.append("\u2026");
      return true;
    }
    line.append(bytes);
    return false;
  };
  bool pendingSpace = false;
  for (std::size_t i = 0; i < text.size();) {
    const CodePoint cp = decodeAt(text, i);
    const std::string_view bytes = text.substr(i, cp.length);
    i += cp.length;
    if (isJsWhitespace(cp.value)) {
      pendingSpace = !line.empty();
      continue;
    }
    if (pendingSpace && add(" ", 1)) return line;
    pendingSpace = false;
    if (add(bytes, cp.value != kMalformed && cp.value > 0xFFFF ? 2 : 1)) return line;
  }
  return line;
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out.append("&amp;");
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      case '"':
        out.append("&quot;");
        break;
      case '\'':
        out.append("&#39;");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

TaskCounts countTasks(std::string_view html) {
  TaskCounts counts;
  std::size_t from = 0;
  while (auto tag = nextTaskTag(html, from, /*wholeWord=*/false)) {
    const std::string_view text = html.substr(tag->begin, tag->end - tag->begin);
    ++(text.find(kCheckedAttr) != std::string_view::npos ? counts.done : counts.open);
    from = tag->end;
  }
  return counts;
}

std::vector<TaskItem> listTaskItems(std::string_view noteId, std::string_view content) {
  std::vector<TaskItem> items;
  ItemTextEnd itemTextEnd(content);
  std::size_t from = 0;
  while (auto tag = nextTaskTag(content, from, /*wholeWord=*/true)) {
    const std::string_view opening = content.substr(tag->begin, tag->end - tag->begin);
    const std::size_t textEnd = itemTextEnd.from(tag->end);
    items.push_back(
        TaskItem{std::string(noteId), static_cast<int>(items.size()),
                 collapseJsSpace(htmlToText(content.substr(tag->end, textEnd - tag->end))),
                 opening.find(kCheckedAttr) != std::string_view::npos});
    from = tag->end;
  }
  return items;
}

std::string setTaskChecked(std::string_view html, int index, bool checked) {
  if (index < 0) return std::string(html);
  std::size_t from = 0;
  for (int i = 0;; ++i) {
    const auto tag = nextTaskTag(html, from, /*wholeWord=*/true);
    if (!tag) return std::string(html);
    if (i < index) {
      from = tag->end;
      continue;
    }
    const std::string_view opening = html.substr(tag->begin, tag->end - tag->begin);
    const std::string_view value = checked ? "\"true\"" : "\"false\"";
    std::string out(html.substr(0, tag->begin));
    // Set the data-checked value whatever it was (an empty value, single quotes or none at all
    // are valid HTML), in the double-quoted form every textual reader of content looks for.
    if (auto attr = findDataChecked(opening)) {
      out.append(opening.substr(0, attr->valueBegin));
      if (attr->valueBegin == attr->valueEnd) out.push_back('=');
      out.append(value);
      out.append(opening.substr(attr->valueEnd));
    } else {
      out.append(opening.substr(0, opening.size() - 1));
      out.append(" data-checked=");
      out.append(value);
      out.push_back('>');
    }
    out.append(html.substr(tag->end));
    return out;
  }
}

std::string foldText(std::string_view text) {
  std::string out(text.size() + kFoldSlack, '\0');
  FoldOut to{out.data(), out.size(), &out};
  const std::optional<std::size_t> length = foldInto(text, to);
  if (!length) return foldWithIcu(text);
  out.resize(*length);
  return out;
}

std::optional<std::size_t> foldTextInto(std::string_view text, char* out, std::size_t capacity) {
  if (capacity < text.size() + kFoldSlack) return std::nullopt;
  FoldOut to{out, capacity, nullptr};
  return foldInto(text, to);
}

std::string displayTitle(std::string_view title) {
  const std::string_view trimmed = trimWhitespace(title);
  return trimmed.empty() ? std::string("Bez nosaukuma") : std::string(trimmed);
}

std::string formatBytes(std::int64_t n) {
  constexpr std::int64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (n < kKiB) return std::to_string(n) + " B";
  // Whole kilobytes, halves up.
  if (n < kMiB) return std::to_string((n + kKiB / 2) / kKiB) + " KB";
  // Tenths, rounded to nearest with exact ties up, on the exact quotient.
  std::int64_t tenths;
  const char* unit;
  if (n < kGiB) {
    tenths = (10 * n + kMiB / 2) / kMiB;
    unit = " MB";
  } else {
    tenths = 10 * (n / kGiB) + (10 * (n % kGiB) + kGiB / 2) / kGiB;
    unit = " GB";
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + unit;
}

std::string pluralize(std::int64_t count, std::string_view singular, std::string_view plural,
                      std::optional<std::string_view> zeroForm) {
  std::string out = std::to_string(count);
  out.push_back(' ');
  // The last digits of the number as written, so -21 reads like 21.
  const std::uint64_t magnitude = count < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(count)
                                            : static_cast<std::uint64_t>(count);
  if (count == 0)
    out.append(zeroForm.value_or(plural));
  else if (magnitude % 10 == 1 && magnitude % 100 != 11)
    out.append(singular);
  else
    out.append(plural);
  return out;
}

}  // namespace qm
