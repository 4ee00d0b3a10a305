// The editor pane: the empty state without a note (or for an id the core does not know), and
// otherwise one NoteEditor per open note, fed with the core's model of it after every change.
import { useEffect, useRef, useState } from 'preact/hooks';
import { NotebookPen } from 'lucide-preact';
import { useApi } from '../context';
import { useRoute } from '../route';
import type { EditorNote } from '../bridge_api';
import { NoteEditor } from '../editor_pane/NoteEditor';
import { keyText } from './keys';
import { texts } from '../texts';

function EmptyState() {
  return (
    <main class="editor-pane" data-testid="editor-empty">
      <div class="editor-empty">
        <div class="big-icon">
          <NotebookPen size={34} />
        </div>
        <div>{texts().noNoteOpen}</div>
        <div class="hint">
          <span class="keycap">{keyText('⌘ N')}</span>
          <span>{texts().newNoteKeyHint}</span>
        </div>
      </div>
    </main>
  );
}

export function EditorPane() {
  const api = useApi();
  const { route } = useRoute();
  const noteId = route.noteId;
  // The model of the note asked for last; `model` null = the core knows no such note.
  const [loaded, setLoaded] = useState<{ id: string; model: EditorNote | null } | null>(null);
  const asked = useRef(0);
  const idRef = useRef(noteId);
  idRef.current = noteId;

  const reload = () => {
    const id = idRef.current;
    const mine = ++asked.current;
    if (!id) {
      setLoaded(null);
      return;
    }
    api.getEditorNote(id).then(
      (model) => {
        if (mine === asked.current) setLoaded({ id, model });
      },
      (e) => console.error('[editor] note request failed', e),
    );
  };
  useEffect(reload, [noteId]);
  // Only a change that may concern the open note asks for it again.
  useEffect(
    () =>
      api.on('changed', (parts) => {
        const id = idRef.current;
        if (parts === null || parts.notes === null || (id != null && parts.notes.includes(id))) reload();
      }),
    [],
  );

  if (!noteId) return <EmptyState />;
  if (!loaded || loaded.id !== noteId) {
    // Asking for the newly chosen note: the previous one is already closed (and saved).
    return <main class="editor-pane" data-testid="editor-loading" />;
  }
  if (!loaded.model) return <EmptyState />;
  return <NoteEditor key={noteId} model={loaded.model} api={api} reload={reload} />;
}
