#include "search/query_parser.h"

#include "core/strings.h"

namespace qm {
namespace {

// Byte length of the white-space character at text[i], 0 when there is none.
std::size_t spaceAt(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  std::size_t next = i;
  return isJsWhitespace(decodeUtf8(text, next)) ? next - i : 0;
}

bool endOrSpace(std::string_view text, std::size_t i) {
  return i >= text.size() || spaceAt(text, i) > 0;
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Removes the first stand-alone "any:" (with the white space before it), reporting whether one
// was found. Later ones stay and are read as plain words.
std::string takeAnyKeyword(std::string_view text, bool& any) {
  any = false;
  std::size_t prevStart = std::string_view::npos;  // the white space just before i, if any
  for (std::size_t i = 0; i < text.size();) {
    const bool atBoundary = i == 0 || prevStart != std::string_view::npos;
    if (atBoundary && i + 4 <= text.size() && asciiLower(text[i]) == 'a' &&
        asciiLower(text[i + 1]) == 'n' && asciiLower(text[i + 2]) == 'y' && text[i + 3] == ':' &&
        endOrSpace(text, i + 4)) {
      any = true;
      const std::size_t cut = i == 0 ? 0 : prevStart;
      std::string out(text.substr(0, cut));
      out += ' ';
      out += text.substr(i + 4);
      return out;
    }
    const std::size_t len = spaceAt(text, i);
    if (len > 0) {
      prevStart = i;
      i += len;
    } else {
      prevStart = std::string_view::npos;
      std::size_t next = i;
      decodeUtf8(text, next);
      i = next;
    }
  }
  return std::string(text);
}

}  // namespace

Query parseQuery(std::string_view input) {
  Query query;
  const std::string text = takeAnyKeyword(input, query.any);
  const std::string_view s = text;
  std::size_t i = 0;
  while (true) {
    while (std::size_t len = spaceAt(s, i)) i += len;
    if (i >= s.size()) break;

    Term term;
    if (s[i] == '-') {
      if (endOrSpace(s, i + 1)) {   // a lone "-" is a word of its own
        term.value.push_back('-');  // (not = "-": GCC 12 warns falsely on that)
        query.terms.push_back(std::move(term));
        ++i;
        continue;
      }
      term.negate = true;
      ++i;
    }

    std::size_t nameEnd = i;
    while (nameEnd < s.size() && isAsciiLetter(s[nameEnd])) ++nameEnd;
    // "name:" with nothing after it is no field term: the run stays a plain word below.
    if (nameEnd > i && nameEnd < s.size() && s[nameEnd] == ':' && !endOrSpace(s, nameEnd + 1)) {
      std::string name(s.substr(i, nameEnd - i));
      for (char& c : name) c = asciiLower(c);
      term.field = std::move(name);
      i = nameEnd + 1;
    }

    std::size_t close;
    if (s[i] == '"' && (close = s.find('"', i + 1)) != std::string_view::npos) {
      term.value = std::string(s.substr(i + 1, close - i - 1));
      i = close + 1;
    } else {
      // A quote without its partner is an ordinary character of the run.
      const std::size_t start = i;
      while (i < s.size() && !spaceAt(s, i)) {
        std::size_t next = i;
        decodeUtf8(s, next);
        i = next;
      }
      term.value = std::string(s.substr(start, i - start));
    }

    if (!term.field && term.value.empty()) continue;  // a bare pair of quotes
    query.terms.push_back(std::move(term));
  }
  return query;
}

}  // namespace qm
