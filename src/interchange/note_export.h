#pragma once
// One note as a stand-alone HTML page. The views hand the result to the download path of the
// browser or the desktop host.
#include <optional>
#include <string>
#include <string_view>

#include "core/record.h"
#include "core/snapshot.h"

namespace qm {

struct ExportedFile {
  std::string fileName;  // the display title made safe for file systems, plus ".html"
  std::string mime;      // "text/html"
  std::string text;
};

// The page: the display title as page title and heading, then the sanitised content.
ExportedFile exportNote(const Record& note);

// The note of that id from the snapshot; nothing when there is no such note.
std::optional<ExportedFile> exportNote(const Snapshot& snapshot, std::string_view noteId);

// The display title with \ / : * ? " < > | replaced by "_", plus ".html".
std::string exportFileName(std::string_view title);

}  // namespace qm
