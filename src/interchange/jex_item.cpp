/*
 * Reads and writes the item text files of a Joplin archive and converts the id and time forms
 * those files use. parseItem turns CR LF into LF and splits the text into lines. It then takes
 * metadata from the end for as long as lines match metaLine, puts it back into file order, and
 * reads the first remaining line as the title and the rest as the body. appendItem writes that
 * same layout, so a parseItem of its output gives back the title, the body and the metadata.
 * compactId and expandId move ids between the hyphenated and the 32-digit forms. readTime and
 * millisText move times between item values and ISO record timestamps.
 */
#include "interchange/jex_item.h"

#include <algorithm>
#include <chrono>

#include "core/ids.h"
#include "core/strings.h"

namespace qm::jex {
namespace {

bool isLowerHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// "key: value" with a key of lower-case letters and underscores and an optional space.
std::optional<std::pair<std::string_view, std::string_view>> metaLine(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && ((line[i] >= 'a' && line[i] <= 'z') || line[i] == '_')) ++i;
  // The key must be at least one character, and a colon must follow it. A line made only of
  // letters (such as a bare word of the body) fails here. For example, "type_: 1" gives the key
  // "type_" and the value "1".
  if (i == 0 || i >= line.size() || line[i] != ':') return std::nullopt;
  std::string_view value = line.substr(i + 1);
  if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return std::pair{line.substr(0, i), value};
}

}  // namespace

std::string_view Item::get(std::string_view key) const {
  // Searching from the back makes the last of repeated keys win.
  for (auto it = meta.rbegin(); it != meta.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return {};
}

bool Item::has(std::string_view key) const {
  for (const auto& [k, v] : meta) {
    if (k == key) return true;
  }
  return false;
}

Item parseItem(std::string_view text) {
  std::vector<std::string_view> lines;
  std::string normalised;
  // A copy is made only when a CR occurs. A lone CR that has no LF after it is kept.
  if (text.find('\r') != std::string_view::npos) {
    normalised.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      normalised += text[i];
    }
    // The line views below point into `normalised`, which lives until the return. Every field of
    // the item is copied into its own string.
    text = normalised;
  }
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    // A final LF leaves an empty last line, which the trimming loop below removes.
    lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();

  Item item;
  std::size_t end = lines.size();
  // The scan stops at the first line that is not a metadata line. Usually that is the empty line
  // between the body and the metadata, because an empty line has no key.
  while (end > 0) {
    auto field = metaLine(lines[end - 1]);
    if (!field) break;
    item.meta.emplace_back(std::string(field->first), std::string(field->second));
    --end;
  }
  // The fields were collected last first. Reversing them restores file order, which get's
  // last-wins rule depends on.
  std::reverse(item.meta.begin(), item.meta.end());
  while (end > 0 && lines[end - 1].empty()) --end;
  // An item with only metadata has an empty title and an empty body.
  if (end == 0) return item;
  item.title = std::string(trimWhitespace(lines[0]));
  std::size_t first = 1;
  // Only the single empty line after the title is skipped. Any further blank lines stay in the
  // body.
  if (first < end && lines[first].empty()) ++first;
  for (std::size_t i = first; i < end; ++i) {
    if (i > first) item.body += '\n';
    item.body += lines[i];
  }
  return item;
}

void appendItem(std::string& out, std::string_view title, std::string_view body,
                const MetaList& meta) {
  // The title must stay on one line, because parseItem reads only the first line as the title.
  for (char c : title) out += (c == '\n' || c == '\r') ? ' ' : c;
  out += "\n\n";
  // When the body is empty its block is left out, so the output is "title", an empty line, then
  // the metadata. parseItem reads that back with an empty body.
  if (!body.empty()) {
    out += body;
    out += "\n\n";
  }
  bool first = true;
  for (const auto& [key, value] : meta) {
    if (!first) out += '\n';
    first = false;
    out += key;
    out += ": ";
    out += value;
  }
}

std::string compactId(std::string_view id) {
  std::string out;
  out.reserve(32);
  for (char c : id) {
    if (c != '-') out += c;
  }
  return out;
}

std::string expandId(std::string_view id) {
  // Only exactly 32 lower-case hex digits are expanded. Upper-case ids and ids of other lengths
  // come back unchanged.
  if (id.size() != 32) return std::string(id);
  for (char c : id) {
    if (!isLowerHex(c)) return std::string(id);
  }
  std::string out;
  out.reserve(36);
  out.append(id.substr(0, 8)).append("-").append(id.substr(8, 4)).append("-");
  out.append(id.substr(12, 4)).append("-").append(id.substr(16, 4)).append("-");
  out.append(id.substr(20));
  return out;
}

std::optional<std::string> readTime(std::string_view value) {
  value = trimWhitespace(value);
  if (value.empty()) return std::nullopt;
  // The limit of 15 digits keeps the number inside stoll's range. Longer runs of digits, and any
  // value with other characters, are parsed as an ISO text instead.
  bool digits = value.size() <= 15;  // beyond any date a timestamp can show
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) {
    const std::int64_t ms = std::stoll(std::string(value));
    // A millisecond value of 0 counts as no time at all, the same as an epoch ISO text does below.
    if (ms == 0) return std::nullopt;
    return formatIso(TimePoint(std::chrono::milliseconds(ms)));
  }
  auto t = parseIso(value);
  if (!t || t->time_since_epoch().count() == 0) return std::nullopt;
  return formatIso(*t);
}

std::string millisText(std::optional<std::string_view> timestamp) {
  // "0" here matches readTime, which reads 0 as absent, so an absent time round-trips as absent.
  if (!timestamp) return "0";
  auto t = parseIso(*timestamp);
  if (!t) return "0";
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(t->time_since_epoch()).count());
}

}  // namespace qm::jex
