// The note editor: saving and reading what it shows.
#include <nlohmann/json.hpp>

#include "app/bridge_support.h"
#include "app/note_info.h"
#include "app/note_pane.h"
#include "app/note_save.h"
#include "app/note_tags.h"
#include "app/page.h"
#include "content/note_body.h"
#include "interchange/note_export.h"

namespace qm {

namespace {

using Json = nlohmann::json;

// The live note of params.id, or null.
Result<RecordPtr> noteParam(Repository& repo, const Json& params) {
  // Only a missing or non-string id is an error. A note that does not exist or is not live gives a
  // successful null, and callers turn that into a null or empty reply.
  auto id = stringParam(params, "id");
  if (!id) return Error{id.message()};
  return repo.getLive(Kind::Notes, *id);
}

Json commitJson(const TagCommit& c) {
  return {{"committed", c.committed}, {"note", noteJson(c.note)}};
}

// Requires a JSON integer of zero or more. For example 12 passes, while -1, 12.0 (a float) and
// "12" (text) are all refused with the same message.
Result<std::int64_t> countParam(const Json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) {
    return Error{std::string("params.") + name + " must be a non-negative integer"};
  }
  return it->get<std::int64_t>();
}

}  // namespace

void addEditorMethods(BridgeRegistry& r) {
  r.add("getEditorNote",
        withRepo([](Page& page, Repository& repo, const Json& params) -> Result<Json> {
          // A bad id is an error, but a vanished note answers null. The pane model uses the page's
          // clock and time zone.
          auto note = noteParam(repo, params);
          if (!note) return Error{note.message()};
          if (!*note) return Json(nullptr);
          return notePaneModel(*repo.getSnapshot(), **note, page.scheduler().now(), page.zone());
        }));

  // The one link rule: the address the link prompt stores, or null when a note may not hold it.
  r.add("normalizeLink", BridgeRegistry::SyncHandler([](Page&, const Json& params) -> Result<Json> {
          // Needs no repository. It answers the stored form of the address, or null when
          // content::normalizeLink gives none.
          auto address = stringParam(params, "address");
          if (!address) return Error{address.message()};
          auto stored = content::normalizeLink(*address);
          return stored ? Json(*stored) : Json(nullptr);
        }));

  r.add("saveNote", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          NoteSaveRequest req;
          auto id = stringParam(params, "id");
          if (!id) return Error{id.message()};
          req.id = *id;
          // The base is the title and content the editor last loaded. Both must be strings inside
          // an object, and one message covers every way this can fail.
          const Json base = params.value("base", Json());
          auto baseTitle = stringParam(base, "title");
          auto baseContent = stringParam(base, "content");
          if (!base.is_object() || !baseTitle || !baseContent) {
            return Error{"params.base must be {title, content} strings"};
          }
          req.baseTitle = *baseTitle;
          req.baseContent = *baseContent;
          // unconfirmed is optional, but when present every element must be a string. The first
          // non-string refuses the whole save.
          if (const auto u = base.find("unconfirmed"); u != base.end()) {
            if (!u->is_array()) return Error{"params.base.unconfirmed must be a list of strings"};
            for (const Json& c : *u) {
              if (!c.is_string()) return Error{"params.base.unconfirmed must be a list of strings"};
              req.unconfirmedContents.push_back(c.get<std::string>());
            }
          }
          // title and content may each be absent. They are handed to saveNoteFromEditor as read,
          // and it decides what absence means.
          auto title = optionalStringParam(params, "title");
          if (!title) return Error{title.message()};
          auto content = optionalStringParam(params, "content");
          if (!content) return Error{content.message()};
          req.title = *title;
          req.content = *content;
          const NoteSaveResult saved = saveNoteFromEditor(repo, req);
          // conflictCopy and stored report what saveNoteFromEditor actually kept, so the editor
          // can compare them with what it shows.
          return Json{{"note", noteJson(saved.note)},
                      {"conflictCopy", noteJson(saved.conflictCopy)},
                      {"deleted", saved.deleted},
                      {"stored", {{"title", saved.storedTitle}, {"content", saved.storedContent}}}};
        }));

  r.add("getTagSuggestions",
        withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto note = noteParam(repo, params);
          if (!note) return Error{note.message()};
          // Both params are checked before the note, so a vanished note with valid input answers
          // an empty list rather than null.
          auto input = stringParam(params, "input");
          if (!input) return Error{input.message()};
          Json out = Json::array();
          if (!*note) return out;
          for (const RecordPtr& tag : tagSuggestions(*repo.getSnapshot(), **note, *input)) {
            out.push_back({{"id", tag->id()}, {"name", tag->str(field::name)}});
          }
          return out;
        }));

  r.add("commitNoteTag", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto id = stringParam(params, "id");
          if (!id) return Error{id.message()};
          auto input = stringParam(params, "input");
          if (!input) return Error{input.message()};
          auto highlighted = optionalStringParam(params, "highlightedId");
          if (!highlighted) return Error{highlighted.message()};
          // enter defaults to false. With enter, commitTagInput also receives the highlighted
          // suggestion's id; without it, commitTagName commits the typed name.
          const Json enter = params.value("enter", Json(false));
          if (!enter.is_boolean()) return Error{"params.enter must be a boolean"};
          return commitJson(enter.get<bool>() ? commitTagInput(repo, *id, *input, *highlighted)
                                              : commitTagName(repo, *id, *input));
        }));

  r.add("addNoteTag", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto id = stringParam(params, "id");
          if (!id) return Error{id.message()};
          auto tagId = stringParam(params, "tagId");
          if (!tagId) return Error{tagId.message()};
          return commitJson(addTagToNote(repo, *id, *tagId));
        }));

  r.add("removeNoteTag", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto id = stringParam(params, "id");
          if (!id) return Error{id.message()};
          auto tagId = stringParam(params, "tagId");
          if (!tagId) return Error{tagId.message()};
          // Answers the note itself rather than a commit object, unlike commitNoteTag and
          // addNoteTag.
          return noteJson(removeTagFromNote(repo, *id, *tagId));
        }));

  r.add("getNoteInfo",
        withRepo([](Page& page, Repository& repo, const Json& params) -> Result<Json> {
          auto note = noteParam(repo, params);
          if (!note) return Error{note.message()};
          // words and characters are counts the editor measured. They are validated even when the
          // note has vanished, so bad counts fail before the null answer.
          auto words = countParam(params, "words");
          if (!words) return Error{words.message()};
          auto characters = countParam(params, "characters");
          if (!characters) return Error{characters.message()};
          if (!*note) return Json(nullptr);
          return noteInfoModel(*repo.getSnapshot(), **note, {*words, *characters}, page.zone());
        }));

  // The note as a stand-alone HTML file; the view downloads it. Null when the note is gone.
  r.add("exportNote", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto note = noteParam(repo, params);
          if (!note) return Error{note.message()};
          if (!*note) return Json(nullptr);
          const ExportedFile file = exportNote(**note);
          return Json{{"fileName", file.fileName}, {"mime", file.mime}, {"text", file.text}};
        }));

  r.add("setSourceUrl", withRepo([](Page&, Repository& repo, const Json& params) -> Result<Json> {
          auto id = stringParam(params, "id");
          if (!id) return Error{id.message()};
          auto text = stringParam(params, "text");
          if (!text) return Error{text.message()};
          // The text goes to setSourceUrl unchanged, and the reply is the note as noteJson gives
          // it back.
          return noteJson(setSourceUrl(repo, *id, *text));
        }));
}

}  // namespace qm
