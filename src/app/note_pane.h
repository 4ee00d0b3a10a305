#pragma once
// What the note editor pane draws around the body: the top bar (notebook, edit time, star,
// reminder), the "Vairāk" menu by the note's state, the trash banner and the tag chips.
#include <nlohmann/json_fwd.hpp>

#include "core/clock.h"
#include "core/local_time.h"
#include "core/snapshot.h"

namespace qm {

// A note younger than this, with empty title and body, opens with the focus in its title.
inline constexpr Millis NEW_NOTE_WINDOW{3000};

enum class NoteState { Normal, Template, Trashed };
NoteState noteState(const Record& note);

// The "Vairāk" items: [{id, label, hint?, danger, enabled, save}] with {separator: true}
// between groups; `save` = the editor saves before the action runs.
nlohmann::json noteMenuItems(const Record& note);

// The pane's model of one live note (see docs/bridge.md, getEditorNote).
nlohmann::json notePaneModel(const Snapshot& snapshot, const Record& note, TimePoint now,
                             const TimeZone& zone);

}  // namespace qm
