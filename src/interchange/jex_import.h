#pragma once
// Reading Joplin archives (made by Joplin or by this application's backup) into imported notes:
// folders become notebooks (the top folder of a deeper path a stack), tags and to-dos come along,
// Markdown and HTML bodies become note content with their resources as attachments, and links
// between notes of the archive keep pointing at each other (by the archive's ids, which the
// merge replaces).
#include <filesystem>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "interchange/imported_note.h"

namespace qm {

struct JexFile {
  std::string name;  // as the user chose it: names the notebook of notes without a folder
  std::filesystem::path path;
};

// The notes of one archive, in archive order. `importTime` stands in for missing dates. Fails with
// "<name>: nederīgs .jex fails" when the stream holds no tar member.
Result<std::vector<ImportedNote>> readJex(std::istream& in, std::string_view fileName,
                                          std::string_view importTime);

// The notes of every file, file after file; the first file that fails fails the whole import.
Result<std::vector<ImportedNote>> importJexFiles(const std::vector<JexFile>& files,
                                                 std::string_view importTime);

// A Markdown body as HTML: GFM, soft line breaks kept, task items as checkbox inputs.
std::string renderMarkdown(std::string_view markdown);

}  // namespace qm
