// The note editor: saving and reading what it shows.
#include <nlohmann/json.hpp>

#include "app/note_info.h"
#include "app/note_pane.h"
#include "app/note_save.h"
#include "app/note_tags.h"
#include "app/page.h"
#include "bridge/generated/bridge_api.h"
#include "bridge/support.h"
#include "content/note_body.h"
#include "interchange/note_export.h"

namespace qm::api {

namespace {

// The committed flag is paired with the note as it stands after the attempt.
Json commitJson(const TagCommit& c) {
  return {{"committed", c.committed}, {"note", noteJson(c.note)}};
}

}  // namespace

// Null when the note is no longer live, so the view can treat a deleted note as gone.
Result<Json> getEditorNote(Page& page, Repository& repo, const GetEditorNoteParams& p) {
  RecordPtr note = repo.getLive(Kind::Notes, p.id);
  if (!note) return Json(nullptr);
  return notePaneModel(*repo.getSnapshot(), *note, page.scheduler().now(), page.zone());
}

// The base must hold string title and content, and may hold a list of unconfirmed contents. The
// request pairs that base with the edited title and content.
Result<Json> saveNote(Page&, Repository& repo, const SaveNoteParams& p) {
  NoteSaveRequest req;
  req.id = p.id;
  req.baseTitle = p.base.at("title").get<std::string>();
  req.baseContent = p.base.at("content").get<std::string>();
  if (auto u = p.base.find("unconfirmed"); u != p.base.end()) {
    req.unconfirmedContents = u->get<std::vector<std::string>>();
  }
  req.title = p.title;
  req.content = p.content;
  const NoteSaveResult saved = saveNoteFromEditor(repo, req);
  // Sends the note, any conflict copy, the deleted flag and the title and content that were
  // stored, as nested fields.
  return Json{{"note", noteJson(saved.note)},
              {"conflictCopy", noteJson(saved.conflictCopy)},
              {"deleted", saved.deleted},
              {"stored", {{"title", saved.storedTitle}, {"content", saved.storedContent}}}};
}

// An empty array, not null, when the note is gone. Each suggestion carries only its id and name.
Result<Json> getTagSuggestions(Page&, Repository& repo, const GetTagSuggestionsParams& p) {
  Json out = Json::array();
  RecordPtr note = repo.getLive(Kind::Notes, p.id);
  if (!note) return out;
  for (const RecordPtr& tag : tagSuggestions(*repo.getSnapshot(), *note, p.input)) {
    out.push_back({{"id", tag->id()}, {"name", tag->str(field::name)}});
  }
  return out;
}

// Pressing enter commits through commitTagInput, which also receives the highlighted suggestion.
// Otherwise the typed text alone goes to commitTagName.
Result<Json> commitNoteTag(Page&, Repository& repo, const CommitNoteTagParams& p) {
  return commitJson(p.enter ? commitTagInput(repo, p.id, p.input, p.highlightedId)
                            : commitTagName(repo, p.id, p.input));
}

Result<Json> addNoteTag(Page&, Repository& repo, const AddNoteTagParams& p) {
  return commitJson(addTagToNote(repo, p.id, p.tagId));
}

// Unlike adding, removal returns only the note's JSON, without a committed flag.
Result<Json> removeNoteTag(Page&, Repository& repo, const RemoveNoteTagParams& p) {
  return noteJson(removeTagFromNote(repo, p.id, p.tagId));
}

// The word and character counts come from the caller; they are passed into the model, not computed
// here.
Result<Json> getNoteInfo(Page& page, Repository& repo, const GetNoteInfoParams& p) {
  RecordPtr note = repo.getLive(Kind::Notes, p.id);
  if (!note) return Json(nullptr);
  return noteInfoModel(*repo.getSnapshot(), *note, {p.words, p.characters}, page.zone());
}

// The note as a stand-alone HTML file; the view downloads it. Null when the note is gone.
Result<Json> exportNote(Page&, Repository& repo, const ExportNoteParams& p) {
  RecordPtr note = repo.getLive(Kind::Notes, p.id);
  if (!note) return Json(nullptr);
  const ExportedFile file = qm::exportNote(*note);
  return Json{{"fileName", file.fileName}, {"mime", file.mime}, {"text", file.text}};
}

// Returns the note as it stands after the source address is set from the given text.
Result<Json> setSourceUrl(Page&, Repository& repo, const SetSourceUrlParams& p) {
  return noteJson(qm::setSourceUrl(repo, p.id, p.text));
}

// The one link rule: the address the link prompt stores, or null when a note may not hold it.
Result<Json> normalizeLink(Page&, const NormalizeLinkParams& p) {
  auto stored = content::normalizeLink(p.address);
  return stored ? Json(*stored) : Json(nullptr);
}

}  // namespace qm::api
