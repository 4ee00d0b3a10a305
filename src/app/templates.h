#pragma once
// Templates for new notes: the seven built-in ones and the picker that offers them after the
// user's own templates.
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/snapshot.h"

namespace qm {

struct BuiltinTemplate {
  std::string id;
  std::string name;         // shown in the picker
  std::string description;  // shown under the name
  std::string title;        // of the note it creates
  std::string content;      // canonical HTML of the note content
};

// The local date as DD.MM.YYYY.
std::string dateStamp(const LocalFields& date);

// The built-in templates in picker order, titles stamped with the given local date.
std::vector<BuiltinTemplate> builtinTemplates(const LocalFields& date);

// The first `units` UTF-16 code units of a UTF-8 text; a character that would be split is left
// out whole.
std::string utf16Prefix(std::string_view text, std::size_t units);

// {mine: [{id, title, preview, previewEmpty, choice}], builtin: [{id, name, description, choice}]}
// where choice is {title, content, tag_ids}: the user's templates in the snapshot's order, then
// the built-ins dated by `now` in `zone`.
nlohmann::json templatePickerModel(const Snapshot& snapshot, TimePoint now, const TimeZone& zone);

}  // namespace qm
