#pragma once
// SQLite reads a write-ahead log only up to its first frame whose checksum fails, and silently
// ignores everything after it: committed changes in a damaged log would vanish without a word.
// This looks at the log before the database is opened, tells damage apart from the ordinary
// torn tail of a crash, and reads the rows back out of the frames SQLite would drop.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/record.h"

namespace qm {

struct WalRow {
  std::string id;
  RecordPtr record;  // decoded; rows of meta and blobs are not records and are left out
};

struct WalInspection {
  bool damaged = false;            // a frame of the current log failed its checksum
  std::size_t lostFrames = 0;      // frames of the current log from the damaged one on
  std::vector<WalRow> rows;        // table rows found in those frames, the newest copy of each
  std::size_t unreadableRows = 0;  // cells that could not be read (spilled to overflow pages)
};

// Reads `<database>-wal` if there is one; a missing or empty log is not damaged.
WalInspection inspectWal(const std::filesystem::path& database);

}  // namespace qm
