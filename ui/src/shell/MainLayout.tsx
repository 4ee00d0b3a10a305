// The main window: sidebar, then note list and editor (note views) or one management view;
// one pane at a time on narrow windows. Also owns the global keyboard shortcuts.
import { useEffect, useRef } from 'preact/hooks';
import { Menu } from 'lucide-preact';
import { useRoute, type RouteContextValue } from '../route';
import { texts } from '../texts';
import { showToast } from './dialogs';
import { offerUpdateOnce } from '../host';
import { useApi } from '../context';
import { useNoteActions } from './actions';
import { EditorPane } from './EditorPane';
import { ViewIcon } from './icons';
import { NoteList } from './NoteList';
import { Sidebar } from './Sidebar';
import { TasksView } from './TasksView';
import { NotebooksView } from '../views/NotebooksView';
import { TagsView } from '../views/TagsView';
import { AdminView } from '../views/admin/AdminView';
import { SettingsView } from '../views/SettingsView';
import { offerPendingClip } from '../clip';

const managementTitle = (kind: string): string => {
  const t = texts();
  return ({ notebooks: t.notebooks, tags: t.tags, settings: t.settings, admin: t.admin } as Record<string, string>)[kind] ?? '';
};

// Management views whose content lands with their own features show their header only.
function ManagementHeaderOnly({ kind }: { kind: string }) {
  const ctx = useRoute();
  return (
    <section class="mgmt" data-testid={`view-${kind}`}>
      <header class="pane-header">
        <button class="icon-btn menu-toggle" aria-label={texts().menu} title={texts().menu} onClick={() => ctx.setMobilePane('sidebar')}>
          <Menu size={18} />
        </button>
        <ViewIcon kind={kind} size={18} />
        <h1 class="pane-title">{managementTitle(kind)}</h1>
      </header>
    </section>
  );
}

function isEditable(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  if (!el || !el.tagName) return false;
  return el.isContentEditable || el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT';
}

function inNoteText(t: EventTarget | null): boolean {
  const el = t as HTMLElement | null;
  return !!el?.closest?.('.ProseMirror, [data-note-text]');
}

export function MainLayout() {
  const ctx = useRoute();
  const actions = useNoteActions();
  const api = useApi();
  const live = useRef<{ ctx: RouteContextValue; actions: typeof actions }>({ ctx, actions });
  live.current = { ctx, actions };

  // Inside the desktop host every finished download is told (the host saves it to Downloads).
  useEffect(() => {
    const onDownload = (e: Event) => {
      const t = texts();
      showToast((e as CustomEvent<boolean>).detail ? t.downloadSaved : t.downloadFailed);
    };
    window.addEventListener('quillmark:download', onDownload);
    offerUpdateOnce(api);
    // A page clipped in this tab (kept since the tab opened) is offered now, once.
    void offerPendingClip(api, live.current.ctx);
    return () => window.removeEventListener('quillmark:download', onDownload);
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey) return;
      const { ctx, actions } = live.current;
      const k = e.key.toLowerCase();
      if (k === 'n' && !e.shiftKey) {
        e.preventDefault();
        void actions.newNote();
      } else if (k === 'k' && !inNoteText(e.target)) {
        e.preventDefault();
        ctx.setMobilePane('sidebar');
        // The sidebar may only now be shown on a narrow window; focus once it is drawn.
        requestAnimationFrame(() => document.getElementById('global-search')?.focus());
      } else if (k === 'f' && e.shiftKey) {
        e.preventDefault();
        ctx.setFocusMode(!ctx.focusMode);
      } else if (e.key === 'Backspace' && ctx.route.noteId && !isEditable(e.target)) {
        e.preventDefault();
        // The action closes the note and offers the undo toast.
        void actions.trashNote(ctx.route.noteId);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const kind = ctx.route.view.kind;
  const noteView = ctx.isNoteView;
  // Narrow windows show one pane; the editor pane without a note falls back to the list.
  let pane: string = ctx.mobilePane;
  if (noteView && pane === 'editor' && !ctx.route.noteId) pane = 'list';
  if (!noteView && pane !== 'sidebar') pane = 'view';

  const cls = ['app', noteView ? 'notes' : 'management', `pane-${pane}`];
  if (noteView && ctx.focusMode) cls.push('focus');

  return (
    <div class={cls.join(' ')} data-testid="app" data-pane={pane}>
      <div class="drag-strip" />
      <Sidebar />
      {noteView ? (
        <>
          <NoteList />
          <EditorPane />
        </>
      ) : kind === 'tasks' ? (
        <TasksView />
      ) : kind === 'notebooks' ? (
        <NotebooksView />
      ) : kind === 'tags' ? (
        <TagsView />
      ) : kind === 'admin' ? (
        <AdminView />
      ) : kind === 'settings' ? (
        <SettingsView />
      ) : (
        <ManagementHeaderOnly kind={kind} />
      )}
    </div>
  );
}
