/*
 * Builds the tasks view from the snapshot's notes. Per-note tallies in snapshot.facts let notes
 * with no items, or with none of the filtered kind, be skipped without parsing, while their
 * tallies still feed the counts. Every other note's content is parsed with listTaskItems, blank
 * items are dropped, and the items that pass the filter are grouped under their note. Groups are
 * ordered by modification time, newest first.
 */
#include "app/tasks_view.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "content/messages.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

using nlohmann::json;

// Any other name yields nullopt.
std::optional<TaskFilter> taskFilterFromName(std::string_view name) {
  if (name == "open") return TaskFilter::Open;
  if (name == "done") return TaskFilter::Done;
  if (name == "all") return TaskFilter::All;
  return std::nullopt;
}

json tasksModel(const Snapshot& snapshot, TaskFilter filter, TimePoint now, const TimeZone& zone) {
  struct Group {
    RecordPtr note;
    std::vector<TaskItem> items;
  };
  std::vector<Group> groups;
  std::size_t open = 0, done = 0;
  const NoteColumns& facts = snapshot.facts;
  for (std::size_t i = 0; i < snapshot.notes.size(); ++i) {
    // The snapshot's notes hold no live templates; notes without items are known by their tally.
    if (facts.has(i, note_flag::trashed)) continue;
    const TaskTally tally = facts.tasks[i];
    if (tally.open + tally.done == 0) continue;
    // With the Open filter, a note holding only done items adds its tally to `done` and is never
    // parsed, so the counts always cover both kinds whatever the filter.
    if (filter == TaskFilter::Open && tally.open == 0) {
      done += tally.done;
      continue;
    }
    if (filter == TaskFilter::Done && tally.done == 0) {
      open += tally.open;
      continue;
    }
    const RecordPtr& p = snapshot.notes[i];
    Group g{p, {}};
    for (TaskItem& item : listTaskItems(p->id(), p->str(field::content))) {
      // Blank items are neither counted nor listed.
      if (trimWhitespace(item.text).empty()) continue;
      (item.checked ? done : open)++;
      // All keeps every item, Done keeps checked items and Open keeps unchecked ones.
      const bool passes = filter == TaskFilter::All || (filter == TaskFilter::Done) == item.checked;
      if (passes) g.items.push_back(std::move(item));
    }
    // A note whose items are all blank or all filtered out gets no group.
    if (!g.items.empty()) groups.push_back(std::move(g));
  }
  // Timestamps compare as bytes, and the stable sort keeps snapshot order for equal modification
  // times.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return a.note->str(field::modified_at) > b.note->str(field::modified_at);
  });

  json out;
  out["counts"] = {{"open", open}, {"done", done}};
  json list = json::array();
  for (const Group& g : groups) {
    json items = json::array();
    for (const TaskItem& item : g.items) {
      items.push_back({{"index", item.index}, {"text", item.text}, {"checked", item.checked}});
    }
    list.push_back({{"noteId", g.note->id()},
                    {"title", displayTitle(g.note->str(field::title))},
                    {"time", relativeTime(g.note->str(field::modified_at), now, zone)},
                    {"items", std::move(items)}});
  }
  out["groups"] = std::move(list);
  if (groups.empty()) {
    // When nothing is listed, the Open filter shows the all-done text and the other filters show
    // the no-tasks text.
    out["empty"] = {{"text", filter == TaskFilter::Open ? msg::allTasksDone : msg::noTasks},
                    {"hint", msg::tasksHint}};
  } else {
    out["empty"] = nullptr;
  }
  return out;
}

}  // namespace qm
