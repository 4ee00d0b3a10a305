#pragma once
// The item files of a Joplin archive: a title line, an empty line, the body and its empty line
// when there is one, then "key: value" metadata lines. Also the id and time forms the archive
// uses: ids are UUIDs without hyphens, times are ISO texts or milliseconds since 1970.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm::jex {

// Item types (metadata `type_`).
inline constexpr std::string_view kNote = "1";
inline constexpr std::string_view kFolder = "2";
inline constexpr std::string_view kResource = "4";
inline constexpr std::string_view kTag = "5";
inline constexpr std::string_view kNoteTag = "6";

struct Item {
  std::string title;
  std::string body;
  std::vector<std::pair<std::string, std::string>> meta;  // in file order
  // The value of a key ("" when absent; the last one wins when a key repeats).
  std::string_view get(std::string_view key) const;
  bool has(std::string_view key) const;
};

// Reads an item file: CR LF read as LF, the metadata taken from the end for as long as lines have
// the "key: value" shape, the rest split into the title (first line, trimmed) and the body.
Item parseItem(std::string_view text);

using MetaList = std::vector<std::pair<std::string_view, std::string_view>>;
// Appends an item file (no final line break): the title with its line breaks made spaces.
void appendItem(std::string& out, std::string_view title, std::string_view body,
                const MetaList& meta);

// The id without its hyphens.
std::string compactId(std::string_view id);
// 32 lower-case hexadecimal digits back in the 8-4-4-4-12 form; any other id as it is.
std::string expandId(std::string_view id);

// A time value of an item as a record timestamp: digits only are milliseconds since 1970,
// anything else a date text. Empty, unreadable and the time 0 are nothing.
std::optional<std::string> readTime(std::string_view value);
// A record timestamp as milliseconds since 1970; "0" when absent or unreadable.
std::string millisText(std::optional<std::string_view> timestamp);

}  // namespace qm::jex
