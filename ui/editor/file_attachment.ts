// A file embedded in a note: an atom block bound to an attachment record by id. Its stored text
// ("📎 NAME") is written by the serialiser; on reading, whatever text it holds is ignored.
import { Node, type NodeViewRenderer } from '@tiptap/core';

export type FileAttachmentOptions = {
  /** Draws the block on screen; without one, a plain "📎 NAME" block is shown. */
  nodeView: NodeViewRenderer | null;
};

export const FILE_MARK = '📎';

const textAttr = (name: string) => ({
  default: null,
  parseHTML: (el: HTMLElement) => {
    const v = el.getAttribute(name);
    return v === null || v === '' ? null : v;
  },
  rendered: false,
});

export const FileAttachment = Node.create<FileAttachmentOptions>({
  name: 'fileAttachment',
  group: 'block',
  atom: true,
  draggable: true,
  selectable: true,

  addOptions() {
    return { nodeView: null };
  },

  addAttributes() {
    return {
      attachmentId: textAttr('data-attachment-id'),
      name: textAttr('data-name'),
      size: {
        default: null,
        parseHTML: (el: HTMLElement) => {
          const v = el.getAttribute('data-size');
          if (v === null || !/^\d+$/.test(v.trim())) return null;
          return Number(v.trim());
        },
        rendered: false,
      },
      mime: textAttr('data-mime'),
    };
  },

  parseHTML() {
    // Atom: the element's own text is not read.
    return [{ tag: 'div[data-type="attachment"]', priority: 60 }];
  },

  renderHTML({ node }) {
    const a = node.attrs;
    const attrs: Record<string, string> = { 'data-type': 'attachment' };
    if (a.attachmentId) attrs['data-attachment-id'] = String(a.attachmentId);
    if (a.name) attrs['data-name'] = String(a.name);
    if (a.size !== null && a.size !== undefined) attrs['data-size'] = String(a.size);
    if (a.mime) attrs['data-mime'] = String(a.mime);
    return ['div', attrs, `${FILE_MARK} ${a.name ?? ''}`];
  },

  renderText({ node }) {
    return `${FILE_MARK} ${node.attrs.name ?? ''}`;
  },

  addNodeView() {
    return this.options.nodeView;
  },
});
