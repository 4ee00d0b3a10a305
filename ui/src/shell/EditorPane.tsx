// The editor pane: the empty state without a note; with one, the note read-only until the
// rich-text editor is in place.
import { ArrowLeft, Maximize2, Minimize2, NotebookPen, Trash2 } from 'lucide-preact';
import type { NoteRecord } from '../api';
import { useApi, useRemote } from '../context';
import { useRoute } from '../route';
import { useNoteActions } from './actions';

export function EditorPane() {
  const api = useApi();
  const ctx = useRoute();
  const actions = useNoteActions();
  const noteId = ctx.route.noteId;
  const { data: note } = useRemote<NoteRecord | null>(() => (noteId ? api.getNote(noteId) : Promise.resolve(null)), [noteId]);

  const shown = noteId && note && note.id === noteId ? note : null;
  if (!shown) {
    return (
      <main class="editor-pane" data-testid="editor-empty">
        <div class="editor-empty">
          <div class="big-icon">
            <NotebookPen size={34} />
          </div>
          <div>Izvēlies piezīmi vai izveido jaunu</div>
          <div class="hint">
            <span class="keycap">⌘ N</span>
            <span>— jauna piezīme</span>
          </div>
        </div>
      </main>
    );
  }

  return (
    <main class="editor-pane" data-testid="editor" data-note-id={shown.id}>
      <div class="editor-top">
        <button class="icon-btn back-btn" aria-label="Atpakaļ" title="Atpakaļ" onClick={() => ctx.setMobilePane('list')}>
          <ArrowLeft size={18} />
        </button>
        <div class="spacer" />
        {!shown.trashed_at && (
          <button
            class="icon-btn"
            aria-label="Pārvietot uz atkritni"
            title="Pārvietot uz atkritni"
            onClick={async () => {
              await actions.trashNote(shown.id);
              await ctx.openNote(null, true);
            }}
          >
            <Trash2 size={17} />
          </button>
        )}
        <button
          class={`icon-btn${ctx.focusMode ? ' active' : ''}`}
          aria-label="Fokusa režīms"
          title="Fokusa režīms"
          aria-pressed={ctx.focusMode}
          onClick={() => ctx.setFocusMode(!ctx.focusMode)}
        >
          {ctx.focusMode ? <Minimize2 size={17} /> : <Maximize2 size={17} />}
        </button>
      </div>
      <article class="note-open">
        <h1 data-placeholder="Bez nosaukuma">{shown.title.trim()}</h1>
        <div class="note-text">{shown.content_text}</div>
      </article>
    </main>
  );
}
