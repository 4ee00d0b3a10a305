// The picture and file blocks of the note body as the editor draws them. Both load attachment
// bytes only through their display address, and both are the drag handle of their node.
import type { Editor, NodeViewRenderer } from '@tiptap/core';
import type { Node as PmNode } from '@tiptap/pm/model';
import { Download, Eye, EyeOff, File as FileIcon, FileText, Image as ImageIcon } from 'lucide-preact';
import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import type { Api } from '../bridge_api';
import { texts } from '../texts';
import { displayAddress, downloadAttachment } from './attachment_addresses';

const ICON = 16;
const MIN_PICTURE_WIDTH = 32;

/** The display address of `id` once it is ready; null before, and for ever when it cannot be had.
 *  A result for an id the view no longer shows (or after the view went away) is ignored. */
export function useDisplayAddress(id: string | null): string | null {
  const [address, setAddress] = useState<{ id: string; address: string } | null>(null);
  useEffect(() => {
    if (!id) return;
    let current = true;
    void displayAddress(id).then((a) => {
      if (current && a) setAddress({ id, address: a });
    });
    return () => {
      current = false;
    };
  }, [id]);
  return address && address.id === id ? address.address : null;
}

// A bare number is pixels; anything else is a CSS length as written.
function cssWidth(width: unknown): string | undefined {
  if (width === null || width === undefined || width === '') return undefined;
  const w = String(width).trim();
  return /^\d+(\.\d+)?$/.test(w) ? `${w}px` : w;
}

function Picture({ node, editor, getPos }: { node: PmNode; editor: Editor; getPos: () => number | undefined }) {
  const id = (node.attrs.attachmentId as string | null) ?? null;
  const bound = useDisplayAddress(id);
  const src = id ? bound : ((node.attrs.src as string | null) ?? null);
  const [dragWidth, setDragWidth] = useState<number | null>(null);

  // The corner handle sets the picture's width in pixels, at most the pane's width.
  const startResize = (e: MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const img = (e.currentTarget as HTMLElement).parentElement?.querySelector('img');
    if (!img) return;
    const startX = e.clientX;
    const startWidth = img.getBoundingClientRect().width;
    const pane = editor.view.dom.getBoundingClientRect().width;
    let width = startWidth;
    const move = (ev: MouseEvent) => {
      width = Math.round(Math.min(pane, Math.max(MIN_PICTURE_WIDTH, startWidth + ev.clientX - startX)));
      setDragWidth(width);
    };
    const up = () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', up);
      setDragWidth(null);
      const pos = getPos();
      if (pos === undefined || !editor.isEditable) return;
      editor.view.dispatch(editor.state.tr.setNodeMarkup(pos, undefined, { ...node.attrs, width: String(width) }));
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', up);
  };

  if (!src) {
    return (
      <div class="qm-picture-placeholder" data-testid="picture-placeholder">
        <ImageIcon size={ICON} aria-hidden="true" />
        {texts().loadingPicture}
      </div>
    );
  }
  return (
    <>
      <img
        src={src}
        alt={(node.attrs.alt as string | null) ?? ''}
        title={(node.attrs.title as string | null) ?? undefined}
        draggable={false}
        style={{ width: dragWidth !== null ? `${dragWidth}px` : cssWidth(node.attrs.width) }}
      />
      {editor.isEditable && <span class="qm-picture-resize" data-testid="picture-resize" onMouseDown={startResize} />}
    </>
  );
}

function FileChip({ node, api }: { node: PmNode; api: Api }) {
  const id = (node.attrs.attachmentId as string | null) ?? null;
  const name = String(node.attrs.name ?? '');
  const mime = String(node.attrs.mime ?? '');
  const bytes = typeof node.attrs.size === 'number' && Number.isFinite(node.attrs.size) ? Math.max(0, Math.floor(node.attrs.size)) : 0;
  const pdf = mime.toLowerCase() === 'application/pdf';
  const [size, setSize] = useState('');
  const [previewOpen, setPreviewOpen] = useState(false);
  // The address is asked for only while the preview is open.
  const previewAddress = useDisplayAddress(previewOpen && id ? id : null);
  useEffect(() => {
    let current = true;
    api.formatBytes(bytes).then(
      (s) => current && setSize(s),
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [bytes]);
  const t = texts();
  return (
    <>
      <div class="qm-file-chip">
        {pdf ? <FileText size={ICON} aria-hidden="true" /> : <FileIcon size={ICON} aria-hidden="true" />}
        <span class="qm-file-name" data-testid="file-name">
          {name}
        </span>
        <span class="qm-file-size" data-testid="file-size">
          {size}
        </span>
        {pdf && (
          <button
            type="button"
            class="qm-file-button"
            title={previewOpen ? t.hidePreview : t.previewFile}
            aria-label={previewOpen ? t.hidePreview : t.previewFile}
            data-testid="file-preview"
            onClick={() => setPreviewOpen(!previewOpen)}
          >
            {previewOpen ? <EyeOff size={ICON} /> : <Eye size={ICON} />}
          </button>
        )}
        <button
          type="button"
          class="qm-file-button"
          title={t.downloadFile}
          aria-label={t.downloadFile}
          data-testid="file-download"
          onClick={() => id && void downloadAttachment(id, name)}
        >
          <Download size={ICON} />
        </button>
      </div>
      {pdf && previewOpen && previewAddress && <iframe class="qm-file-preview" src={previewAddress} title={name} data-testid="file-preview-frame" />}
    </>
  );
}

type Draw = (node: PmNode) => preact.ComponentChild;

// A ProseMirror node view whose inside is drawn by Preact; the outer element is the node's drag
// handle and shows the selection.
function preactView(className: string, typeName: string, draw: (node: PmNode, props: { editor: Editor; getPos: () => number | undefined }) => preact.ComponentChild): NodeViewRenderer {
  return ({ node, editor, getPos }) => {
    const dom = document.createElement('div');
    dom.className = className;
    dom.contentEditable = 'false';
    dom.setAttribute('data-drag-handle', '');
    dom.draggable = true;
    let current = node;
    const paint: Draw = (n) => draw(n, { editor, getPos: getPos as () => number | undefined });
    render(paint(current), dom);
    return {
      dom,
      update(next) {
        if (next.type.name !== typeName) return false;
        current = next;
        render(paint(current), dom);
        return true;
      },
      selectNode() {
        dom.classList.add('is-selected');
      },
      deselectNode() {
        dom.classList.remove('is-selected');
      },
      // Buttons, the resize handle and the preview work as themselves, not as editor input.
      stopEvent(event) {
        const target = event.target as HTMLElement | null;
        return !!target?.closest?.('button, iframe, .qm-picture-resize');
      },
      ignoreMutation: () => true,
      destroy() {
        render(null, dom);
      },
    };
  };
}

export function attachmentNodeViews(api: Api): { image: NodeViewRenderer; fileAttachment: NodeViewRenderer } {
  return {
    image: preactView('qm-picture', 'image', (node, p) => <Picture node={node} editor={p.editor} getPos={p.getPos} />),
    fileAttachment: preactView('qm-file', 'fileAttachment', (node) => <FileChip node={node} api={api} />),
  };
}
