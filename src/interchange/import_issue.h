#pragma once
// What an import could not bring over, with the reason, for the report the user can open after
// the import. Nothing an importer drops goes unmentioned.
#include <string>

namespace qm {

struct ImportIssue {
  std::string file;    // the name of the file it came from
  std::string note;    // the note's display title
  std::string reason;  // a user text (Latvian)
  bool operator==(const ImportIssue&) const = default;
};

}  // namespace qm
