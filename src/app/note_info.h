#pragma once
// The note information dialog ("Informācija par piezīmi") and its editable source address.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/local_time.h"
#include "core/repository.h"
#include "core/snapshot.h"

namespace qm {

// Word and character counts of the editor's document, as its counter reports them.
struct DocumentCounts {
  std::int64_t words = 0;
  std::int64_t characters = 0;
};

// {title, rows: [{label, value}], sourceUrl: {label, value, placeholder}, close}
nlohmann::json noteInfoModel(const Snapshot& snapshot, const Record& note, DocumentCounts counts,
                             const TimeZone& zone);

// The byte size of the content's UTF-8 form plus the sizes of the note's live attachments.
std::int64_t noteByteSize(const Snapshot& snapshot, const Record& note);

// The source field lost the focus: a text different from the stored value is stored, an empty
// one as null. Answers the note (unchanged when nothing differs), null when it is gone.
RecordPtr setSourceUrl(Repository& repo, std::string_view noteId, std::string_view text);

}  // namespace qm
