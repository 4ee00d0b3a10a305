#include "app/note_save.h"

#include <algorithm>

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
  if (request.content && *request.content != request.baseContent) {
    const std::string_view now = stored->str(field::content);
    // Somebody else (synchronisation, the tasks view, an import) changed the body since the
    // editor loaded it, and differently from what the editor holds: keep theirs as a copy.
    const bool ownUnconfirmed =
        std::find(request.unconfirmedContents.begin(), request.unconfirmedContents.end(), now) !=
        request.unconfirmedContents.end();
    if (now != request.baseContent && now != *request.content && !ownUnconfirmed) {
      Fields copy;
      copy.push_back({field::notebook_id, stored->str(field::notebook_id)});
      copy.push_back({field::title, conflictCopyTitle(stored->str(field::title))});
      copy.push_back({field::content, now});
      if (const Value* tags = stored->find(field::tag_ids)) copy.push_back({field::tag_ids, *tags});
      out.conflictCopy = repo.createNote(copy);
    }
    changes.push_back({field::content, *request.content});
    out.storedContent = *request.content;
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
