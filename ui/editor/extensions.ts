// The editor configuration of a note body: exactly the node and mark set of note content, with
// the editing facilities (history, cursors, links, checklists, tables, colours, alignment,
// pictures, files, counting) configured as the note editor needs them.
import { Extension, type AnyExtension, type NodeViewRenderer } from '@tiptap/core';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { StarterKit } from '@tiptap/starter-kit';
import { Link } from '@tiptap/extension-link';
import { TaskItem, TaskList } from '@tiptap/extension-list';
import { Table, TableRow } from '@tiptap/extension-table';
import { Highlight } from '@tiptap/extension-highlight';
import { Color, TextStyle } from '@tiptap/extension-text-style';
import { TextAlign } from '@tiptap/extension-text-align';
import { CharacterCount, Placeholder } from '@tiptap/extensions';
import { FileAttachment } from './file_attachment';
import { NoteImage } from './image';
import { isAllowedLink } from './links';
import { MIN_COLUMN_WIDTH } from './serialize';
import { NoteTableCell, NoteTableHeader } from './table_cells';
import { fill, texts } from '../src/texts';


/** Transactions carrying this meta put a stored version in place: they are not an edit. */
export const APPLY_STORED = 'quillmarkApplyStored';

/** What the picture and file views need (the Repository, once attachments are drawn). */
export type QuillmarkStorage = { [key: string]: unknown };

declare module '@tiptap/core' {
  interface Storage {
    quillmark: QuillmarkStorage;
  }
}

export type NoteExtensionOptions = {
  nodeViews?: { image?: NodeViewRenderer; fileAttachment?: NodeViewRenderer };
  storage?: QuillmarkStorage;
  onLinkRequest?: () => void;
};

// After an edit the document ends with a paragraph, so there is always a place to type below
// a table or a picture. Applying a stored version is not an edit and leaves it as it is.
const TrailingParagraph = Extension.create({
  name: 'trailingParagraph',
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('trailingParagraph'),
        appendTransaction(transactions, _old, state) {
          if (!transactions.some((tr) => tr.docChanged && !tr.getMeta(APPLY_STORED))) return null;
          const last = state.doc.lastChild;
          if (last && last.type.name === 'paragraph') return null;
          return state.tr.insert(state.doc.content.size, state.schema.nodes.paragraph.create());
        },
      }),
    ];
  },
});

function keepLinkClosed(view: EditorView, event: MouseEvent): boolean {
  const anchor = (event.target as Element | null)?.closest?.('a');
  if (anchor && view.dom.contains(anchor)) event.preventDefault();
  return false;
}

// Links never open from the body, editable or not; ⌘K asks for the link prompt.
const LinkBehaviour = Extension.create<{ onLinkRequest?: () => void }>({
  name: 'linkBehaviour',
  addOptions() {
    return { onLinkRequest: undefined };
  },
  addKeyboardShortcuts(): Record<string, () => boolean> {
    const request = this.options.onLinkRequest;
    if (!request) return {};
    return {
      'Mod-k': () => {
        if (this.editor.isEditable) request();
        return true;
      },
    };
  },
  addProseMirrorPlugins() {
    return [
      new Plugin({
        key: new PluginKey('linkNoOpen'),
        props: {
          handleDOMEvents: { click: keepLinkClosed, auxclick: keepLinkClosed },
        },
      }),
    ];
  },
});

export function noteExtensions(options: NoteExtensionOptions = {}): AnyExtension[] {
  const storage = options.storage ?? {};
  const Quillmark = Extension.create({
    name: 'quillmark',
    addStorage() {
      return storage;
    },
  });
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      undoRedo: { depth: 100, newGroupDelay: 500 },
      link: false,
      trailingNode: false,
    }),
    Link.configure({
      openOnClick: false,
      autolink: true,
      linkOnPaste: true,
      defaultProtocol: 'https',
      isAllowedUri: (url) => isAllowedLink(url),
      // Autolinked and pasted addresses obey the same rule as typed ones.
      shouldAutoLink: (url) => isAllowedLink(url) && autoLinkable(url),
    }),
    TaskList,
    TaskItem.configure({
      nested: true,
      a11y: { checkboxLabel: (node) => fill(texts().checklistItem, { text: node.textContent }) },
    }),
    Table.configure({ resizable: true, cellMinWidth: MIN_COLUMN_WIDTH }),
    TableRow,
    NoteTableHeader,
    NoteTableCell,
    Highlight.configure({ multicolor: true }),
    // A colour ends with its line: Enter at its end starts the next line in the default colour.
    TextStyle.extend({ keepOnSplit: false }),
    Color,
    TextAlign.configure({ types: ['heading', 'paragraph'], alignments: ['left', 'center', 'right', 'justify'] }),
    NoteImage.configure({ nodeView: options.nodeViews?.image ?? null }),
    FileAttachment.configure({ nodeView: options.nodeViews?.fileAttachment ?? null }),
    Placeholder.configure({ placeholder: ({ editor }) => (editor.isEmpty ? texts().editorPlaceholder : '') }),
    CharacterCount,
    Quillmark,
    TrailingParagraph,
    LinkBehaviour.configure({ onLinkRequest: options.onLinkRequest }),
  ];
}

// The link extension's own test: explicit schemes link, bare hosts need a dot and must not be
// plain IP addresses.
function autoLinkable(url: string): boolean {
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(url)) return true;
  if (/^[a-z][a-z0-9+.-]*:/i.test(url) && !url.includes('@')) return true;
  const host = (url.includes('@') ? url.split('@').pop()! : url).split(/[/?#:]/)[0];
  if (/^\d{1,3}(\.\d{1,3}){3}$/.test(host)) return false;
  return host.includes('.');
}
