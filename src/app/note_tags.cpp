/*
 * Attaches tags to notes, removes them, and offers matching tags while a name is typed. Every
 * entry point loads the live note first and gives an empty result when it is gone. withTag and
 * removeTagFromNote write tag_ids only when the note's tags actually change. commitTagInput
 * prefers an offered tag, then a typed name, then the highlighted suggestion.
 */
#include "app/note_tags.h"

#include <algorithm>

#include "core/names.h"
#include "core/strings.h"
#include "core/text_utils.h"

namespace qm {

namespace {

RecordPtr liveNote(Repository& repo, std::string_view id) {
  return repo.getLive(Kind::Notes, id);
}

bool carries(const Record& note, std::string_view tagId) {
  const auto ids = note.stringList(field::tag_ids);
  return std::find(ids.begin(), ids.end(), tagId) != ids.end();
}

RecordPtr withTag(Repository& repo, const RecordPtr& note, std::string_view tagId) {
  if (carries(*note, tagId)) return note;
  Value::List ids;
  // A tag_ids value that is missing or not a list starts an empty list. The new id is appended at
  // the end.
  if (const Value* v = note->find(field::tag_ids); v && v->isList()) ids = v->asList();
  ids.emplace_back(std::string(tagId));
  return repo.updateNote(note->id(), {{field::tag_ids, Value(std::move(ids))}});
}

}  // namespace

std::vector<RecordPtr> tagSuggestions(const Snapshot& snapshot, const Record& note,
                                      std::string_view input) {
  // An empty needle after trimming matches every tag. Otherwise a folded substring match is used,
  // in the snapshot's tag order, skipping tags the note already carries, up to
  // MAX_TAG_SUGGESTIONS.
  const std::string needle = foldText(trimWhitespace(input));
  std::vector<RecordPtr> out;
  for (const RecordPtr& tag : snapshot.tags) {
    if (out.size() == MAX_TAG_SUGGESTIONS) break;
    if (carries(note, tag->id())) continue;
    if (!needle.empty() && foldText(tag->str(field::name)).find(needle) == std::string::npos) {
      continue;
    }
    out.push_back(tag);
  }
  return out;
}

TagCommit commitTagName(Repository& repo, std::string_view noteId, std::string_view name) {
  RecordPtr note = liveNote(repo, noteId);
  if (!note) return {};
  std::string_view text = trimWhitespace(name);
  // Only one trailing comma is removed: "rock ," becomes "rock".
  if (!text.empty() && text.back() == ',') text.remove_suffix(1);
  // The name before the comma may end in spaces ("rock ,"): tag names are stored trimmed.
  text = trimWhitespace(text);
  if (text.empty()) return {};
  // getOrCreateTag reuses or makes the tag by name before it is attached.
  RecordPtr tag = repo.getOrCreateTag(text);
  return {true, withTag(repo, note, tag->id())};
}

TagCommit commitTagInput(Repository& repo, std::string_view noteId, std::string_view input,
                         std::optional<std::string> highlightedId) {
  RecordPtr note = liveNote(repo, noteId);
  if (!note) return {};
  const SnapshotPtr snap = repo.getSnapshot();
  const std::string typed = nameKey(input);
  const std::vector<RecordPtr> shown = tagSuggestions(*snap, *note, input);
  // A shown suggestion whose nameKey equals the typed text's is chosen over creating a tag. A
  // blank input falls through to the highlighted suggestion, which is used only if it is among
  // those shown.
  for (const RecordPtr& tag : shown) {
    if (nameKey(tag->str(field::name)) == typed) return addTagToNote(repo, noteId, tag->id());
  }
  if (!trimWhitespace(input).empty()) return commitTagName(repo, noteId, input);
  if (highlightedId) {
    const bool offered = std::any_of(shown.begin(), shown.end(),
                                     [&](const RecordPtr& t) { return t->id() == *highlightedId; });
    if (offered) return addTagToNote(repo, noteId, *highlightedId);
  }
  return {};
}

TagCommit addTagToNote(Repository& repo, std::string_view noteId, std::string_view tagId) {
  RecordPtr note = liveNote(repo, noteId);
  RecordPtr tag = repo.getLive(Kind::Tags, tagId);
  if (!note || !tag) return {};
  return {true, withTag(repo, note, tagId)};
}

RecordPtr removeTagFromNote(Repository& repo, std::string_view noteId, std::string_view tagId) {
  RecordPtr note = liveNote(repo, noteId);
  if (!note) return nullptr;
  if (!carries(*note, tagId)) return note;
  Value::List kept;
  if (const Value* v = note->find(field::tag_ids); v && v->isList()) {
    for (const Value& id : v->asList()) {
      // Entries that are not strings are kept unchanged; every string equal to tagId is dropped.
      if (!(id.isString() && id.asString() == tagId)) kept.push_back(id);
    }
  }
  return repo.updateNote(noteId, {{field::tag_ids, Value(std::move(kept))}});
}

}  // namespace qm
