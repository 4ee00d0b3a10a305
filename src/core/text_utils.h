#pragma once
// Pure text helpers over note content: plain text, snippets, checklist items, folding for
// comparison, and the Latvian forms of titles, sizes and counts. Their output is stored
// (content_text) and compared, so every rule here is exact. Texts are UTF-8; lengths that users
// see are counted in UTF-16 code units, as the interface does everywhere.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Plain text of an HTML fragment: the value of a note's content_text. Block ends and plain
// <br> become line breaks, tags go, the known character references are decoded (after tag
// removal, so escaped markup stays text), runs of spaces/tabs and of 3+ line breaks collapse.
std::string htmlToText(std::string_view html);

// One line of at most maxLength UTF-16 code units: white space collapsed and trimmed, and a
// longer text cut to maxLength - 1 units followed by "…". A cut that would split a surrogate
// pair falls before the pair, so that result is one unit shorter.
std::string snippet(std::string_view text, std::size_t maxLength);

// & < > " ' escaped for HTML text and attribute values; nothing else changes.
std::string escapeHtml(std::string_view text);

struct TaskCounts {
  int done = 0;
  int open = 0;
  bool operator==(const TaskCounts&) const = default;
};
// Checklist items in content: done when the tag carries data-checked="true".
TaskCounts countTasks(std::string_view html);

struct TaskItem {
  std::string noteId;
  int index = 0;  // position among the note's checklist items, in document order
  std::string text;
  bool checked = false;
  bool operator==(const TaskItem&) const = default;
};
// Every checklist item of a note, empty ones included. An item's text stops at the next item,
// so a nested checklist is not part of its parent's text.
std::vector<TaskItem> listTaskItems(std::string_view noteId, std::string_view content);

// The content with the index-th checklist item set to checked; all other text unchanged. An
// index with no item returns the content as it is.
std::string setTaskChecked(std::string_view html, int index, bool checked);

// Text for accent- and case-insensitive comparison: NFD, marks U+0300–U+036F removed, Unicode
// default lower case.
std::string foldText(std::string_view text);

// Room foldTextInto needs past the length of the text: it may write that far.
inline constexpr std::size_t kFoldTextSlack = 16;

// foldText written straight into out, which has `capacity` bytes, at least text.size() +
// kFoldTextSlack. Returns the length of the fold, or nothing when the text takes the slower way
// (its fold depends on neighbouring characters, it is malformed, or it grows past the room):
// use foldText then. Bytes past the returned length may have been written.
std::optional<std::size_t> foldTextInto(std::string_view text, char* out, std::size_t capacity);

// The title trimmed, or "Bez nosaukuma" when nothing is left.
std::string displayTitle(std::string_view title);

// "512 B", "2 KB", "1.3 MB", "2.0 GB".
std::string formatBytes(std::int64_t n);

// Count and the Latvian noun form: "1 piezīme", "11 piezīmes", "21 piezīme"; 0 takes the zero
// form (by default the plural).
std::string pluralize(std::int64_t count, std::string_view singular, std::string_view plural,
                      std::optional<std::string_view> zeroForm = std::nullopt);

}  // namespace qm
