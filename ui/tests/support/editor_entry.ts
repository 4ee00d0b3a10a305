// Browser entry for the editor tests: the editor module on `window.qm`, with a way to mount the
// toolbar beside an editor.
import { h, render } from 'preact';
import type { NodeViewRenderer } from '@tiptap/core';
import { createNoteEditor, FormatToolbar, isAllowedLink, setLink, type NoteEditorHandle } from '../../editor';
import { pageTexts, setTexts } from '../../src/texts';

setTexts(pageTexts()!);

// A stand-in for the picture and file views: shows which node and attachment it draws.
const testView =
  (kind: string): NodeViewRenderer =>
  ({ node }) => {
    const dom = document.createElement('div');
    dom.className = 'test-view';
    dom.textContent = `${kind}:${node.attrs.attachmentId}`;
    return { dom };
  };

type Mounted = { handle: NoteEditorHandle; changes: number; links: number };

const qm = {
  isAllowedLink,
  current: null as Mounted | null,
  mount(html: string, options: { editable?: boolean; toolbar?: boolean; views?: boolean } = {}) {
    qm.current?.handle.destroy();
    document.body.innerHTML = '<div id="bar"></div><div id="ed"></div>';
    const mounted: Mounted = { handle: null as unknown as NoteEditorHandle, changes: 0, links: 0 };
    mounted.handle = createNoteEditor({
      element: document.getElementById('ed')!,
      html,
      editable: options.editable ?? true,
      onChange: () => mounted.changes++,
      onLinkRequest: () => mounted.links++,
      nodeViews: options.views ? { image: testView('image'), fileAttachment: testView('file') } : undefined,
    });
    if (options.toolbar) render(h(FormatToolbar, { editor: mounted.handle.editor, onLink: () => mounted.links++ }), document.getElementById('bar')!);
    qm.current = mounted;
    return mounted.handle.getHtml();
  },
  html: () => qm.current!.handle.getHtml(),
  setLink: (href: string | null) => setLink(qm.current!.handle.editor, href),
  select: (from: number, to: number) => qm.current!.handle.editor.chain().focus().setTextSelection({ from, to }).run(),
};

(window as unknown as { qm: typeof qm }).qm = qm;
