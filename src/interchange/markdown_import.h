#pragma once
// Importing a folder of Markdown files (Apple Notes' own Markdown export, or any such folder):
// each .md file becomes a note in the notebook of its directory, the pictures and files it links
// to become its attachments, and its Markdown becomes note content through a renderer of our own
// (md4c's tokens, rendered the way the note editor's content needs them).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "interchange/attachment_spool.h"
#include "interchange/imported_note.h"

namespace qm {

inline constexpr std::string_view MARKDOWN_DEFAULT_NOTEBOOK = "Apple Notes";

// One file of the chosen folder.
struct MarkdownFolderEntry {
  // Relative to the chosen folder's parent: the first segment is the chosen folder's own name.
  std::string path;
  std::int64_t size = 0;
  std::function<Result<std::string>()> read;  // the file's bytes
};

// What a link or picture address of one note resolves to: the attachment made for it (the same
// one for every address of the note that names the same file).
struct MarkdownAttachmentRef {
  std::string id;
  std::string name;
  std::string mime;
  std::int64_t size = 0;
};
using MarkdownResolver =
    std::function<std::optional<MarkdownAttachmentRef>(std::string_view address)>;

struct MarkdownContent {
  std::string title;
  std::string content;  // not yet sanitised
};

// Rewrites list lines so that nesting follows the Markdown rules (Apple Notes indents nested
// items unevenly) and drops list items that hold nothing but an empty task box.
std::string normalizeListIndentation(std::string_view text);

// The note of one Markdown file: its title and content HTML.
MarkdownContent markdownToContent(std::string_view path, std::string_view text,
                                  const MarkdownResolver& resolve);

// The MIME type of a file of a Markdown folder, by its extension.
std::string markdownFolderMime(std::string_view name);

// True for a path the folder import ignores entirely (a segment beginning with "." or named
// __MACOSX).
bool isHiddenFolderPath(std::string_view path);
// True for a path ending in .md or .markdown, in any case.
bool isMarkdownPath(std::string_view path);

struct MarkdownFolderOptions {
  std::string defaultNotebook = std::string(MARKDOWN_DEFAULT_NOTEBOOK);
  std::string importTime;  // created_at and modified_at of every note
  // Where attachment bytes wait (each file's bytes once, however many notes use it); in the
  // notes themselves when none.
  std::shared_ptr<AttachmentSpool> spool;
};

// One note per Markdown file, in the entries' order; content not yet sanitised. Fails when a
// file cannot be read.
Result<std::vector<ImportedNote>> importMarkdownFolder(
    const std::vector<MarkdownFolderEntry>& entries, const MarkdownFolderOptions& options);

}  // namespace qm
