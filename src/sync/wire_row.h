#pragma once
// Records on their way to and from the backend's tables.
#include <cstdint>
#include <string_view>

#include "core/record.h"

namespace qm::sync {

// A record as sync_push takes it: no bookkeeping fields and no server_seq; `writer` is this
// device, `base_seq` the version the change builds on (_base_seq, else server_seq, else 0).
RecordPtr encodePushRow(const Record& record, std::string_view deviceId);

// A pulled row as the engine hands it to the Repository: a note's body in the stored canonical
// form (and its text read from that form), everything else as the backend sent it.
RecordPtr decodePulledRow(Kind kind, const RecordPtr& row);

// A row's server_seq, which may arrive as a number or as decimal text; 0 when absent or unreadable.
std::int64_t serverSeqOf(const Record& row);

}  // namespace qm::sync
