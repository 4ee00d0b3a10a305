// The rich-text editor of a note body: creation, canonical reading and writing, the formatting
// toolbar and the link rule.
import { Editor, type NodeViewRenderer } from '@tiptap/core';
import { Selection, TextSelection } from '@tiptap/pm/state';
import { parseContent, preparePastedHtml } from './content';
import { APPLY_STORED, noteExtensions, type QuillmarkStorage } from './extensions';
import { serializeDocument } from './serialize';
import './editor.css';

export { FormatToolbar } from './FormatToolbar';
export { applyLinkAnswer, isAllowedLink, setLink, EMPTY_LINK_ANSWER, type NormalizeLink } from './links';
export { serializeDocument } from './serialize';
export { type QuillmarkStorage } from './extensions';
export { FILE_MARK } from './file_attachment';

export type NoteEditorOptions = {
  element: HTMLElement;
  html: string;
  editable: boolean;
  /** Every change of the document made by the user (not by `setHtml`). */
  onChange: () => void;
  /** ⌘K in the body: the pane runs the link prompt. */
  onLinkRequest: () => void;
  /** Views drawing pictures and file blocks; plain ones are used without them. */
  nodeViews?: { image?: NodeViewRenderer; fileAttachment?: NodeViewRenderer };
  /** Initial storage of the `quillmark` extension, read by the node views. */
  storage?: QuillmarkStorage;
  /** Files pasted (at the cursor: `at` null) or dropped (at the document position under the
   *  pointer). Without a receiver, files are left to the browser's own handling. */
  onFiles?: (files: File[], at: number | null) => void;
};

export type NoteEditorHandle = {
  editor: Editor;
  /** Canonical HTML; '' for a document without text or leaf nodes. */
  getHtml(): string;
  /** Replaces the document keeping the selection where possible, without onChange. */
  setHtml(html: string): void;
  setEditable(on: boolean): void;
  focus(where?: 'start' | 'end'): void;
  isEmpty(): boolean;
  /** Word and character counts of the note information. */
  counts(): { words: number; characters: number };
  destroy(): void;
};

export function createNoteEditor(opts: NoteEditorOptions): NoteEditorHandle {
  const editor = new Editor({
    element: opts.element,
    extensions: noteExtensions({ nodeViews: opts.nodeViews, storage: opts.storage, onLinkRequest: opts.onLinkRequest }),
    content: '',
    // Created editable so that column resizing is installed; switched off below when asked.
    editable: true,
    injectCSS: false,
    editorProps: {
      attributes: { spellcheck: 'true', class: 'qm-body' },
      transformPastedHTML: preparePastedHtml,
      handlePaste: (view, event) => {
        const files = Array.from(event.clipboardData?.files ?? []);
        if (files.length === 0 || !opts.onFiles || !view.editable) return false;
        opts.onFiles(files, null);
        return true;
      },
      handleDrop: (view, event, _slice, moved) => {
        const files = Array.from(event.dataTransfer?.files ?? []);
        if (moved || files.length === 0 || !opts.onFiles || !view.editable) return false;
        event.preventDefault();
        const at = view.posAtCoords({ left: event.clientX, top: event.clientY });
        opts.onFiles(files, at ? at.pos : null);
        return true;
      },
    },
    onUpdate: () => opts.onChange(),
  });

  const apply = (html: string, keepSelection: boolean) => {
    const { state } = editor;
    const doc = parseContent(html, editor.schema);
    const { from, to } = state.selection;
    const tr = state.tr.replaceWith(0, state.doc.content.size, doc.content);
    tr.setMeta('addToHistory', false).setMeta('preventUpdate', true).setMeta('preventAutolink', true).setMeta(APPLY_STORED, true);
    const size = tr.doc.content.size;
    if (keepSelection && from <= size && to <= size) {
      tr.setSelection(TextSelection.between(tr.doc.resolve(from), tr.doc.resolve(to)));
    } else {
      tr.setSelection(Selection.atStart(tr.doc));
    }
    editor.view.dispatch(tr);
  };

  apply(opts.html, false);
  if (!opts.editable) editor.setEditable(false, false);

  return {
    editor,
    getHtml: () => serializeDocument(editor.state.doc),
    setHtml: (html) => {
      if (!editor.isDestroyed) apply(html, true);
    },
    setEditable: (on) => {
      if (!editor.isDestroyed && editor.isEditable !== on) editor.setEditable(on, false);
    },
    focus: (where) => {
      if (editor.isDestroyed) return;
      editor.commands.focus(where ?? null);
      // The command focuses a frame later; keys pressed meanwhile belong in the body already.
      editor.view.focus();
    },
    isEmpty: () => editor.isEmpty,
    counts: () => ({ words: editor.storage.characterCount.words(), characters: editor.storage.characterCount.characters() }),
    destroy: () => {
      if (!editor.isDestroyed) editor.destroy();
    },
  };
}
