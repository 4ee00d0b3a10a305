#include "attachments/ocr_text.h"

#include <unicode/uchar.h>

#include <vector>

#include "core/strings.h"

namespace qm {

namespace {

bool isLetter(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0;
}

// Runs of three or more letters in the line.
int longLetterRuns(std::string_view line) {
  int runs = 0;
  int length = 0;
  for (std::size_t i = 0; i < line.size();) {
    if (isLetter(decodeUtf8(line, i))) {
      if (++length == 3) ++runs;
    } else {
      length = 0;
    }
  }
  return runs;
}

// Every run of spaces and tabs becomes one space; the ends are trimmed.
std::string collapseBlanks(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  bool inRun = false;
  for (char c : line) {
    if (c == ' ' || c == '\t') {
      if (!inRun) out += ' ';
      inRun = true;
    } else {
      out += c;
      inRun = false;
    }
  }
  return std::string(trimWhitespace(out));
}

}  // namespace

std::string cleanOcrText(std::string_view text) {
  std::vector<std::string> kept;
  int runs = 0;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line = collapseBlanks(text.substr(start, end - start));
    // A run of three letters is also "at least one letter".
    if (const int n = longLetterRuns(line); n > 0) {
      runs += n;
      kept.push_back(std::move(line));
    }
    start = end + 1;
  }
  if (runs < 2) return {};
  std::string out;
  for (std::size_t k = 0; k < kept.size(); ++k) {
    if (k) out += '\n';
    out += kept[k];
  }
  return out;
}

std::string ocrTextToStore(std::string_view text, int confidence) {
  return confidence > OCR_MIN_CONFIDENCE ? cleanOcrText(text) : std::string();
}

}  // namespace qm
