#include "app/note_save.h"

#include <algorithm>

#include "content/note_body.h"

namespace qm {

std::string conflictCopyTitle(std::string_view title) {
  return std::string(title.empty() ? EMPTY_NAME : title) + std::string(CONFLICT_SUFFIX);
}

NoteSaveResult saveNoteFromEditor(Repository& repo, const NoteSaveRequest& request) {
  NoteSaveResult out;
  out.storedTitle = request.baseTitle;
  out.storedContent = request.baseContent;

  RecordPtr stored = repo.getLive(Kind::Notes, request.id);
  if (!stored) {
    // A deleted note is never written again: no copy, no resurrection.
    out.deleted = true;
    return out;
  }

  Fields changes;
  // The body is stored canonical; what the editor sent earlier was stored the same way.
  const std::optional<std::string> body =
      request.content ? std::optional(content::canonicalBody(*request.content)) : std::nullopt;
  if (request.content && *request.content != request.baseContent) {
    const std::string_view now = stored->str(field::content);
    // Somebody else (synchronisation, the tasks view, an import) changed the body since the
    // editor loaded it, and differently from what the editor holds: keep theirs as a copy.
    const bool ownUnconfirmed =
        std::any_of(request.unconfirmedContents.begin(), request.unconfirmedContents.end(),
                    [&](const std::string& sent) {
                      return sent == now || content::canonicalBody(sent) == now;
                    });
    // The base is the editor's own writing of what it last saved or loaded; stored, it may
    // have been canonicalised (white space the editor keeps until it reads the body again).
    const bool base =
        now == request.baseContent || now == content::canonicalBody(request.baseContent);
    if (!base && now != *body && !ownUnconfirmed) {
      Fields copy;
      copy.push_back({field::notebook_id, stored->str(field::notebook_id)});
      copy.push_back({field::title, conflictCopyTitle(stored->str(field::title))});
      copy.push_back({field::content, now});
      if (const Value* tags = stored->find(field::tag_ids)) copy.push_back({field::tag_ids, *tags});
      out.conflictCopy = repo.createNote(copy);
    }
    if (*body != now) changes.push_back({field::content, *body});
    out.storedContent = *body;
  }
  // Titles are overwritten without a copy.
  if (request.title && *request.title != request.baseTitle) {
    changes.push_back({field::title, *request.title});
    out.storedTitle = *request.title;
  }
  out.note = changes.empty() ? stored : repo.updateNote(request.id, changes);
  return out;
}

}  // namespace qm
