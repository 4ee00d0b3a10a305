// The note action set. The core decides each action: `planAction` says what to ask the user
// (a prompt, a confirmation, the notebook chooser, or nothing), `runAction` applies it with the
// answer and says what follows (a toast, where the window goes, what to copy). This file only
// shows those dialogs and carries out the answer.
import type { ActionArgs, ActionAsk, ActionName, ActionOutcome, Api, NewNote, NewNoteOptions, NoteRecord } from '../bridge_api';
import { useApi, useSession } from '../context';
import { useRoute, type RouteContextValue } from '../route';
import { dialogs, showToast } from './dialogs';
import { chooseNotebook } from './NotebookChooser';
import { downloadFile } from './download';
import { copyText, showShareDialog } from './ShareDialog';
import { texts } from '../texts';
import { useTemplateActions } from '../views/template_actions';

export type NoteActions = {
  userId: string | null;
  newNote(options?: NewNoteOptions): Promise<NoteRecord | null>;
  newNoteFromTemplate(): Promise<unknown>;
  newTemplate(): Promise<unknown>;
  saveAsTemplate(noteId: string): Promise<unknown>;
  moveNote(id: string): Promise<void>;
  /** The move with the notebook already chosen (the editor's notebook button). */
  moveNoteTo(id: string, notebookId: string): Promise<void>;
  trashNote(id: string): Promise<void>;
  restoreNote(id: string): Promise<void>;
  deleteForever(id: string): Promise<void>;
  emptyTrash(): Promise<void>;
  duplicateNote(id: string): Promise<void>;
  toggleShortcut(id: string): Promise<void>;
  saveSearch(query: string): Promise<void>;
  copyNoteLink(id: string): Promise<void>;
  shareNote(id: string): Promise<void>;
  stopSharing(id: string): Promise<void>;
  exportNote(id: string): Promise<void>;
  createNotebook(stack?: string): Promise<{ id: string; name: string } | null>;
  renameNotebook(id: string): Promise<void>;
  moveNotebookToStack(id: string): Promise<void>;
  removeFromStack(id: string): Promise<void>;
  setDefaultNotebook(id: string): Promise<void>;
  deleteNotebook(id: string): Promise<void>;
  renameStack(name: string): Promise<void>;
  dissolveStack(name: string): Promise<void>;
  createTag(): Promise<{ id: string; name: string } | null>;
  renameTag(id: string): Promise<void>;
  deleteTag(id: string): Promise<void>;
  deleteSavedSearch(id: string): Promise<void>;
  toggleReminderDone(id: string): Promise<void>;
  clearReminder(id: string): Promise<void>;
};

async function ask(a: ActionAsk): Promise<{ answer: string | boolean | null } | null> {
  switch (a.kind) {
    case 'prompt': {
      const text = await dialogs.prompt(a);
      return text === null ? null : { answer: text };
    }
    case 'confirm':
      return (await dialogs.confirm(a)) ? { answer: true } : null;
    case 'chooser': {
      const id = await chooseNotebook(a.title, a.currentId);
      return id === null ? null : { answer: id };
    }
  }
}

/** Plans, asks and runs one action; resolves with the record it made or changed, if any. */
export async function performAction(api: Api, ctx: RouteContextValue, action: ActionName, args: ActionArgs): Promise<unknown> {
  const plan = await api.planAction(action, args, ctx.current());
  if (plan.skip) return null;
  let answer: string | boolean | null = null;
  if (plan.ask) {
    const got = await ask(plan.ask);
    if (!got) return null; // cancelling never changes data
    answer = got.answer;
  }
  // The route may have changed while the dialog was open: the core decides against the current one.
  return runAnswered(api, ctx, action, args, answer);
}

/** Runs an action whose answer the view already has (its own dialog asked), and follows it. */
export async function runAnswered(
  api: Api,
  ctx: RouteContextValue,
  action: ActionName,
  args: ActionArgs,
  answer: string | boolean | null,
): Promise<unknown> {
  const out = await api.runAction(action, args, ctx.current(), answer);
  await follow(api, ctx, out);
  return out.record;
}

async function follow(api: Api, ctx: RouteContextValue, out: ActionOutcome): Promise<void> {
  // The clipboard write is not awaited; its failure is not reported.
  if (out.clipboard !== null) void navigator.clipboard?.writeText(out.clipboard).catch(() => {});
  if (out.navigate) await ctx.navigate(out.navigate.route, out.navigate.replace);
  if (out.pane) ctx.setMobilePane(out.pane);
  if (out.toast) {
    const t = out.toast;
    showToast(
      t.message,
      t.action ? { label: t.action.label, run: () => void performAction(api, ctx, t.action!.action, t.action!.args) } : undefined,
    );
  }
}

// The action set of the running application, for code that runs outside a component's render
// (menus built when they open). The API and the route context it closes over live as long as
// the application, so the latest one is as good as any.
let latest: { api: Api; actions: NoteActions } | null = null;
export function currentActions(): { api: Api; actions: NoteActions } {
  if (!latest) throw new Error('note actions used before the application is drawn');
  return latest;
}

export function useNoteActions(): NoteActions {
  const api = useApi();
  const ctx = useRoute();
  const { session } = useSession();
  const run = (action: ActionName, args: ActionArgs = {}) => performAction(api, ctx, action, args);
  const none = async (action: ActionName, args: ActionArgs = {}) => {
    await run(action, args);
  };

  // The core places a new note by the current view and says where to go; the narrow layout then
  // shows the editor, and the focus leaves the element that held it so the editor can take it.
  const opened = async (made: NewNote) => {
    await ctx.navigate(made.route);
    ctx.setMobilePane('editor');
    (document.activeElement as HTMLElement | null)?.blur?.();
    return made.note;
  };
  const templates = useTemplateActions(opened);

  const actions: NoteActions = {
    userId: session.user?.id ?? null,
    newNote: async (options?: NewNoteOptions) => opened(await api.newNote(ctx.current(), options)),
    ...templates,
    moveNote: (id) => none('moveNote', { id }),
    moveNoteTo: async (id, notebookId) => {
      await runAnswered(api, ctx, 'moveNote', { id }, notebookId);
    },
    trashNote: (id) => none('trashNote', { id }),
    restoreNote: (id) => none('restoreNote', { id }),
    deleteForever: (id) => none('deleteForever', { id }),
    emptyTrash: () => none('emptyTrash'),
    duplicateNote: (id) => none('duplicateNote', { id }),
    toggleShortcut: (id) => none('toggleShortcut', { id }),
    saveSearch: (query) => none('saveSearch', { query }),
    copyNoteLink: (id) => none('copyNoteLink', { id, origin: location.origin }),
    // The core checks, syncs and makes the link; the link is copied and shown here, and the
    // dialog's stop request stops sharing.
    shareNote: async (id) => {
      const out = await api.shareNote(id, location.origin).catch(() => ({ link: null, toast: texts().shareFailed }));
      if (out.link === null) {
        if (out.toast) showToast(out.toast);
        return;
      }
      copyText(out.link);
      if (await showShareDialog(out.link)) await actions.stopSharing(id);
    },
    stopSharing: async (id) => {
      const out = await api.stopSharing(id).catch(() => ({ toast: texts().stopSharingFailed }));
      if (out.toast) showToast(out.toast);
    },
    // A note that no longer exists exports nothing.
    exportNote: async (id) => {
      const file = await api.exportNote(id);
      if (file) downloadFile(file.fileName, file.text, file.mime);
    },
    createNotebook: (stack?: string) => run('createNotebook', { stack: stack ?? null }) as Promise<{ id: string; name: string } | null>,
    renameNotebook: (id) => none('renameNotebook', { id }),
    moveNotebookToStack: (id) => none('moveNotebookToStack', { id }),
    removeFromStack: (id) => none('removeFromStack', { id }),
    setDefaultNotebook: (id) => none('setDefaultNotebook', { id }),
    deleteNotebook: (id) => none('deleteNotebook', { id }),
    renameStack: (name) => none('renameStack', { name }),
    dissolveStack: (name) => none('dissolveStack', { name }),
    createTag: () => run('createTag') as Promise<{ id: string; name: string } | null>,
    renameTag: (id) => none('renameTag', { id }),
    deleteTag: (id) => none('deleteTag', { id }),
    deleteSavedSearch: (id) => none('deleteSavedSearch', { id }),
    toggleReminderDone: async (id) => {
      await api.toggleReminderDone(id);
    },
    clearReminder: async (id) => {
      await api.clearReminder(id);
    },
  };
  latest = { api, actions };
  return actions;
}
