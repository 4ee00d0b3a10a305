#pragma once
// Two encodings of records: a compact binary form for the local database (fast to load at
// 100,000 notes), and JSON for the edges (bridge, backend wire).
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/record.h"
#include "core/result.h"

namespace qm {

std::string encodeRecord(const Record& record);
Result<RecordPtr> decodeRecord(std::string_view bytes);

nlohmann::json toJson(const Value& value);
nlohmann::json toJson(const Record& record);
Value valueFromJson(const nlohmann::json& json);
// A JSON object as a record; anything else gives an empty record.
RecordPtr recordFromJson(const nlohmann::json& object);

}  // namespace qm
