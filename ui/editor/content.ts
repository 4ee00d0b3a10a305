// Reading stored or foreign HTML into a document of the note schema. The schema's parse rules
// are the filter: anything without a rule contributes only its content.
import type { Node as PMNode, Schema } from '@tiptap/pm/model';
import { DOMParser as PMDOMParser } from '@tiptap/pm/model';

// Elements that become a block other than a paragraph. A list item must begin with a
// paragraph; left alone, the parser would move such a block out of the item.
const NON_PARAGRAPH_BLOCKS = new Set(['UL', 'OL', 'BLOCKQUOTE', 'PRE', 'TABLE', 'HR', 'H1', 'H2', 'H3', 'IMG']);

function startsWithBlock(container: Element): Element | null {
  for (const child of Array.from(container.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      if (/[^ \t\n\r\f]/.test(child.nodeValue ?? '')) return null;
      continue;
    }
    if (child.nodeType !== Node.ELEMENT_NODE) continue;
    const el = child as Element;
    if (NON_PARAGRAPH_BLOCKS.has(el.tagName) || (el.tagName === 'DIV' && el.getAttribute('data-type') === 'attachment')) return el;
    return null;
  }
  return null;
}

// An item that begins with a nested list (or another non-paragraph block) gets an empty
// paragraph first, so the block stays inside the item.
function leadItemsWithParagraph(root: Element): void {
  for (const li of Array.from(root.querySelectorAll('li'))) {
    const container = li.getAttribute('data-type') === 'taskItem' ? (li.querySelector('div') ?? li) : li;
    const first = startsWithBlock(container);
    if (first) container.insertBefore(root.ownerDocument.createElement('p'), first);
  }
}

/** Pasted HTML gets the same preparation as stored content before the parser sees it. */
export function preparePastedHtml(html: string): string {
  const doc = new window.DOMParser().parseFromString(html, 'text/html');
  leadItemsWithParagraph(doc.body);
  return doc.body.innerHTML;
}

export function parseContent(html: string, schema: Schema): PMNode {
  // An inert document: nothing in it loads or runs.
  const body = new window.DOMParser().parseFromString(`<!doctype html><html><body>${html}</body></html>`, 'text/html').body;
  leadItemsWithParagraph(body);
  return PMDOMParser.fromSchema(schema).parse(body);
}
