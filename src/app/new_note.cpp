/*
 * Creates a note placed by the view the user is in and returns it with the route that opens it.
 * newNote builds a Fields list from the options and the view, then calls createNote once.
 * newTemplate makes a bare template and opens it in the templates view.
 */
#include "app/new_note.h"

namespace qm {

NewNoteResult newNote(Repository& repo, const View& current, const NewNoteOptions& options) {
  std::optional<std::string> notebook = options.notebookId;
  if (!notebook && current.kind == ViewKind::Notebook) notebook = current.param;
  // A stack has no record of its own: its notebooks carry its name in field::stack. The first
  // notebook in snapshot order whose stack equals the view's param is taken. When none matches,
  // notebook_id is left out and createNote decides where the note goes.
  if (!notebook && current.kind == ViewKind::Stack) {
    const SnapshotPtr snap = repo.getSnapshot();
    for (const RecordPtr& nb : snap->notebooks) {
      if (auto s = nb->optStr(field::stack); s && *s == current.param) {
        notebook = std::string(nb->id());
        break;
      }
    }
  }
  std::vector<std::string> tags;
  if (options.tagIds)
    tags = *options.tagIds;
  else if (current.kind == ViewKind::Tag)
    tags.push_back(current.param);

  Fields fields;
  if (notebook) fields.push_back({field::notebook_id, *notebook});
  if (options.title) fields.push_back({field::title, *options.title});
  if (options.content) fields.push_back({field::content, *options.content});
  // tag_ids is always written, as an empty list when neither the option nor a tag view gives tags.
  fields.push_back({field::tag_ids, Value::strings(tags)});
  if (options.sourceUrl) fields.push_back({field::source_url, *options.sourceUrl});
  if (options.isTemplate) fields.push_back({field::is_template, *options.isTemplate});

  NewNoteResult out;
  out.note = repo.createNote(fields);
  // Any other view, such as templates, falls back to all notes with the new note open.
  const bool staysInView = current.kind == ViewKind::All || current.kind == ViewKind::Notebook ||
                           current.kind == ViewKind::Tag || current.kind == ViewKind::Stack;
  out.route.view = staysInView ? current : View{ViewKind::All, {}};
  out.route.noteId = std::string(out.note->id());
  return out;
}

NewNoteResult newTemplate(Repository& repo) {
  NewNoteResult out;
  out.note = repo.createNote({{field::is_template, true}});
  out.route = Route{View{ViewKind::Templates, {}}, std::string(out.note->id())};
  return out;
}

}  // namespace qm
