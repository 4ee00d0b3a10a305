// Typed calls of the core's editor methods (docs/bridge.md, "Note editor").
import type { Api, NoteRecord } from '../api';

export type PaneMenuItem =
  | { separator: true }
  | { separator?: false; id: string; label: string; hint?: string; danger: boolean; enabled: boolean; save: boolean };

export type EditorNote = {
  note: NoteRecord & { source_url?: string | null };
  state: 'normal' | 'template' | 'trashed';
  readOnly: boolean;
  notebook: { id: string; name: string; title: string; chooserTitle: string; enabled: boolean };
  edited: string;
  star: null | { on: boolean; title: string };
  reminder: null | { set: boolean; title: string };
  banner: null | { text: string; restore: string; deleteForever: string };
  menu: PaneMenuItem[];
  tags: { items: { id: string; name: string }[]; removable: boolean; input: boolean; placeholder: string };
  focusTitle: boolean;
};

export type SaveResult = {
  note: NoteRecord | null;
  conflictCopy: NoteRecord | null;
  deleted: boolean;
  stored: { title: string; content: string };
};

export type TagRef = { id: string; name: string };
export type TagCommit = { committed: boolean; note: NoteRecord | null };

export type NoteInfo = {
  title: string;
  rows: { label: string; value: string }[];
  sourceUrl: { label: string; value: string | null; placeholder: string };
  close: string;
};

export function editorApi(api: Api) {
  const call = <T>(method: string, params: Record<string, unknown>) => api.bridge.call<T>(method, params);
  return {
    getEditorNote: (id: string) => call<EditorNote | null>('getEditorNote', { id }),
    // A save cut off by a lost connection goes out again after the reconnect: the core's conflict
    // rule makes a second arrival of the same save harmless.
    saveNote: (
      id: string,
      base: { title: string; content: string; unconfirmed?: string[] },
      changes: { title?: string; content?: string },
    ) => api.bridge.call<SaveResult>('saveNote', { id, base, ...changes }, { resend: true }),
    normalizeLink: (address: string) => call<string | null>('normalizeLink', { address }),
    getTagSuggestions: (id: string, input: string) => call<TagRef[]>('getTagSuggestions', { id, input }),
    commitNoteTag: (id: string, input: string, enter: boolean, highlightedId: string | null) =>
      call<TagCommit>('commitNoteTag', { id, input, enter, highlightedId }),
    addNoteTag: (id: string, tagId: string) => call<TagCommit>('addNoteTag', { id, tagId }),
    removeNoteTag: (id: string, tagId: string) => call<NoteRecord | null>('removeNoteTag', { id, tagId }),
    getNoteInfo: (id: string, words: number, characters: number) =>
      call<NoteInfo | null>('getNoteInfo', { id, words, characters }),
    setSourceUrl: (id: string, text: string) => call<NoteRecord | null>('setSourceUrl', { id, text }),
    moveToNotebook: (id: string, notebookId: string) =>
      call<NoteRecord | null>('updateNote', { id, changes: { notebook_id: notebookId } }),
    clearReminder: (id: string) =>
      call<NoteRecord | null>('updateNote', { id, changes: { reminder_at: null, reminder_done_at: null } }),
  };
}
export type EditorApi = ReturnType<typeof editorApi>;
