// The picture block. A picture bound to an attachment carries its id and never stores its
// address: the address shown is made at run time from the attachment's bytes by the picture
// view, which a caller plugs in through `nodeView`.
import { InputRule, type NodeViewRenderer } from '@tiptap/core';
import { Image, inputRegex, type ImageOptions } from '@tiptap/extension-image';
import { TextSelection } from '@tiptap/pm/state';

// Picture addresses the core keeps when it stores a body (web, inline data); a picture with any
// other address is dropped on reading, as the core drops it, so both read a body alike.
const PICTURE_PREFIXES = ['http:', 'https:', 'mailto:', 'tel:', '#/', 'data:'];
export function isPictureSource(src: string): boolean {
  const stripped = src.replace(/[\u0000-\u0020\u00a0\u1680\u180e\u2000-\u2029\u202f\u205f\u3000\ufeff]/g, '').toLowerCase();
  return PICTURE_PREFIXES.some((p) => stripped.startsWith(p));
}

export type NoteImageOptions = ImageOptions & {
  nodeView: NodeViewRenderer | null;
};

const plainAttr = (name: string) => ({
  default: null,
  parseHTML: (el: HTMLElement) => {
    const v = el.getAttribute(name);
    return v === null || v === '' ? null : v;
  },
});

export const NoteImage = Image.extend<NoteImageOptions>({
  addOptions() {
    return { ...this.parent!(), inline: false, allowBase64: true, resize: false, nodeView: null };
  },

  addAttributes() {
    return {
      src: plainAttr('src'),
      alt: plainAttr('alt'),
      title: plainAttr('title'),
      width: plainAttr('width'),
      height: plainAttr('height'),
      attachmentId: { ...plainAttr('data-attachment-id'), renderHTML: (a: Record<string, unknown>) => (a.attachmentId ? { 'data-attachment-id': a.attachmentId } : {}) },
    };
  },

  parseHTML() {
    // A bound picture first; an img with neither an id nor an address has no rule and is dropped.
    return [
      { tag: 'img[data-attachment-id]', priority: 60, getAttrs: (el) => ((el as HTMLElement).getAttribute('data-attachment-id') ? null : false) },
      { tag: 'img[src]', getAttrs: (el) => (isPictureSource((el as HTMLElement).getAttribute('src') ?? '') ? null : false) },
    ];
  },

  // "![alt](address "title")" makes a picture. It is a block, so it takes the place of the
  // paragraph it was typed in when nothing else is left there, else goes below it.
  addInputRules() {
    return [
      new InputRule({
        find: inputRegex,
        handler: ({ state, range, match }) => {
          const [whole, markup, alt, src, title] = match;
          const { tr } = state;
          const from = range.from + whole.lastIndexOf(markup);
          const paraStart = tr.doc.resolve(from).before();
          tr.delete(from, range.to);
          const para = tr.doc.nodeAt(paraStart)!;
          const picture = this.type.create({ src, alt: alt || null, title: title || null });
          let after: number;
          if (para.content.size === 0) {
            tr.replaceWith(paraStart, paraStart + para.nodeSize, picture);
            after = paraStart + picture.nodeSize;
          } else {
            after = paraStart + para.nodeSize;
            tr.insert(after, picture);
            after += picture.nodeSize;
          }
          const next = tr.doc.nodeAt(after);
          if (!next || !next.isTextblock) tr.insert(after, state.schema.nodes.paragraph.create());
          tr.setSelection(TextSelection.create(tr.doc, after + 1));
          tr.scrollIntoView();
        },
      }),
    ];
  },

  addNodeView() {
    return this.options.nodeView;
  },
});
