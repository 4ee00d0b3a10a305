/*
 * Supplies a note's info dialog. noteByteSize sums the note's stored bytes. noteInfoModel lays out
 * a JSON model with labelled rows, the source URL field and the close label. setSourceUrl writes
 * the URL the user edits in that field.
 */
#include "app/note_info.h"

#include <nlohmann/json.hpp>

#include "content/messages.h"
#include "core/text_utils.h"

namespace qm {

using Json = nlohmann::json;

// The content's byte length plus each attachment's size field. For example, 1,200 bytes of content
// and attachments of 2,048 and 500 give 3,748.
std::int64_t noteByteSize(const Snapshot& snapshot, const Record& note) {
  std::int64_t total = static_cast<std::int64_t>(note.str(field::content).size());
  for (const RecordPtr& a : snapshot.attachmentsOf(note.id())) total += a->integer(field::size);
  return total;
}

Json noteInfoModel(const Snapshot& snapshot, const Record& note, DocumentCounts counts,
                   const TimeZone& zone) {
  const Record* notebook = snapshot.notebook(note.str(field::notebook_id));
  std::string attachments;
  for (const RecordPtr& a : snapshot.attachmentsOf(note.id())) {
    // Attachments are joined as "name (size)" with a comma between them; with none, the row shows
    // a dash.
    if (!attachments.empty()) attachments += ", ";
    attachments +=
        std::string(a->str(field::file_name)) + " (" + formatBytes(a->integer(field::size)) + ")";
  }
  auto row = [](std::string_view label, std::string value) {
    return Json{{"label", label}, {"value", std::move(value)}};
  };
  const auto source = note.optStr(field::source_url);
  return {
      {"title", msg::noteInfo},
      {"rows", Json::array({
                   row(msg::notebook, notebook ? std::string(notebook->str(field::name)) : "—"),
                   row(msg::created, formatDateTime(note.str(field::created_at), zone)),
                   row(msg::updated, formatDateTime(note.str(field::modified_at), zone)),
                   row(msg::wordsCharacters,
                       std::to_string(counts.words) + " / " + std::to_string(counts.characters)),
                   row(msg::size, formatBytes(noteByteSize(snapshot, note))),
                   row(msg::attachments, attachments.empty() ? "—" : attachments),
               })},
      {"sourceUrl",
       {{"label", msg::sourceUrl},
        {"value", source ? Json(*source) : Json(nullptr)},
        {"placeholder", "https://…"}}},
      {"close", msg::close},
  };
}

RecordPtr setSourceUrl(Repository& repo, std::string_view noteId, std::string_view text) {
  RecordPtr note = repo.getLive(Kind::Notes, noteId);
  // Returns null when the note is not live.
  if (!note) return nullptr;
  const std::string_view stored = note->optStr(field::source_url).value_or("");
  // An unchanged value returns the note without an update; this includes empty text when no URL
  // was stored. Empty text otherwise stores a null value, which clears the field.
  if (text == stored) return note;
  return repo.updateNote(noteId, {{field::source_url, text.empty() ? Value() : Value(text)}});
}

}  // namespace qm
