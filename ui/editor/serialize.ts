// The canonical HTML of a note body. Written by hand rather than through the DOM so that the
// stored form does not depend on the browser's serialiser: attribute order, quoting, escaping
// and the nesting of marks are fixed here. The core writes the same form for every body it
// stores (src/content), and its textual readers (checklist counting) rely on it; the shared
// golden corpus (tests/content/golden) holds the two writers together.
import { isNodeEmpty } from '@tiptap/core';
import type { Mark, Node as PMNode } from '@tiptap/pm/model';
import { isAllowedLink } from './links';
import { FILE_MARK } from './file_attachment';

/** Narrowest column width, in pixels, and the width assumed for a column without one. */
export const MIN_COLUMN_WIDTH = 25;

// Marks from the outside in.
const MARK_ORDER = ['link', 'textStyle', 'bold', 'code', 'italic', 'strike', 'underline', 'highlight'];
const TEXT_ALIGNS = new Set(['left', 'center', 'right', 'justify']);
const CELL_ALIGNS = new Set(['left', 'center', 'right']);

export function escapeText(s: string): string {
  return s.replace(/[&<>\u00a0]/g, (c) => (c === '&' ? '&amp;' : c === '<' ? '&lt;' : c === '>' ? '&gt;' : '&nbsp;'));
}

export function escapeAttr(s: string): string {
  return s.replace(/[&"\u00a0]/g, (c) => (c === '&' ? '&amp;' : c === '"' ? '&quot;' : '&nbsp;'));
}

const attr = (name: string, value: string) => ` ${name}="${escapeAttr(value)}"`;

// A CSS value that cannot leave its declaration.
const isStyleValue = (v: unknown): v is string => typeof v === 'string' && v.trim() !== '' && !/[;{}]/.test(v);

/** '' for a document with no text and no leaf node, else its canonical HTML. */
export function serializeDocument(doc: PMNode): string {
  if (isNodeEmpty(doc)) return '';
  let out = '';
  doc.forEach((block) => (out += serializeBlock(block)));
  return out;
}

function children(node: PMNode): string {
  let out = '';
  node.forEach((child) => (out += serializeBlock(child)));
  return out;
}

function alignStyle(value: unknown, allowed: Set<string>): string {
  return typeof value === 'string' && allowed.has(value) ? attr('style', `text-align: ${value}`) : '';
}

function serializeBlock(node: PMNode): string {
  const a = node.attrs;
  switch (node.type.name) {
    case 'paragraph':
      return `<p${alignStyle(a.textAlign, TEXT_ALIGNS)}>${serializeInline(node)}</p>`;
    case 'heading': {
      const level = Math.min(3, Math.max(1, Number(a.level) || 1));
      return `<h${level}${alignStyle(a.textAlign, TEXT_ALIGNS)}>${serializeInline(node)}</h${level}>`;
    }
    case 'blockquote':
      return `<blockquote>${children(node)}</blockquote>`;
    case 'bulletList':
      return `<ul>${children(node)}</ul>`;
    case 'orderedList': {
      const start = Number(a.start);
      let open = '<ol';
      if (Number.isInteger(start) && start !== 1) open += attr('start', String(start));
      if (typeof a.type === 'string' && a.type !== '' && a.type !== '1') open += attr('type', a.type);
      return `${open}>${children(node)}</ol>`;
    }
    case 'listItem':
      return `<li>${children(node)}</li>`;
    case 'taskList':
      return `<ul data-type="taskList">${children(node)}</ul>`;
    case 'taskItem': {
      const checked = a.checked === true;
      return (
        `<li data-checked="${checked}" data-type="taskItem"><label><input type="checkbox"${checked ? ' checked="checked"' : ''}>` +
        `<span></span></label><div>${children(node)}</div></li>`
      );
    }
    case 'codeBlock': {
      const lang = typeof a.language === 'string' && a.language !== '' ? attr('class', `language-${a.language}`) : '';
      return `<pre><code${lang}>${escapeText(node.textContent)}</code></pre>`;
    }
    case 'horizontalRule':
      return '<hr>';
    case 'table':
      return serializeTable(node);
    case 'tableRow':
      return `<tr>${children(node)}</tr>`;
    case 'tableHeader':
    case 'tableCell': {
      const tag = node.type.name === 'tableHeader' ? 'th' : 'td';
      let open = `<${tag}`;
      const colspan = Number(a.colspan) || 1;
      const rowspan = Number(a.rowspan) || 1;
      if (colspan !== 1) open += attr('colspan', String(colspan));
      if (rowspan !== 1) open += attr('rowspan', String(rowspan));
      if (Array.isArray(a.colwidth) && a.colwidth.length > 0) open += attr('colwidth', a.colwidth.map((w: unknown) => Number(w) || 0).join(','));
      open += alignStyle(a.align, CELL_ALIGNS);
      return `${open}>${children(node)}</${tag}>`;
    }
    case 'image': {
      let out = '<img';
      const bound = typeof a.attachmentId === 'string' && a.attachmentId !== '';
      if (!bound && a.src) out += attr('src', String(a.src));
      for (const name of ['alt', 'title', 'width', 'height']) {
        if (a[name] !== null && a[name] !== undefined && a[name] !== '') out += attr(name, String(a[name]));
      }
      if (bound) out += attr('data-attachment-id', a.attachmentId);
      return `${out}>`;
    }
    case 'fileAttachment': {
      let out = '<div data-type="attachment"';
      if (a.attachmentId) out += attr('data-attachment-id', String(a.attachmentId));
      if (a.name) out += attr('data-name', String(a.name));
      if (a.size !== null && a.size !== undefined && a.size !== '') out += attr('data-size', String(a.size));
      if (a.mime) out += attr('data-mime', String(a.mime));
      return `${out}>${escapeText(`${FILE_MARK} ${a.name ?? ''}`)}</div>`;
    }
    default:
      // Not part of the note schema; keep its text rather than lose it.
      return node.isTextblock ? `<p>${serializeInline(node)}</p>` : children(node);
  }
}

function serializeTable(table: PMNode): string {
  const cols: string[] = [];
  let total = 0;
  let allFixed = true;
  const first = table.firstChild;
  first?.forEach((cell) => {
    const span = Number(cell.attrs.colspan) || 1;
    const widths: unknown[] = Array.isArray(cell.attrs.colwidth) ? cell.attrs.colwidth : [];
    for (let i = 0; i < span; i++) {
      const w = Number(widths[i]) || 0;
      if (w > 0) {
        cols.push(`<col style="width: ${Math.max(w, MIN_COLUMN_WIDTH)}px">`);
        total += w;
      } else {
        cols.push(`<col style="min-width: ${MIN_COLUMN_WIDTH}px">`);
        total += MIN_COLUMN_WIDTH;
        allFixed = false;
      }
    }
  });
  const style = allFixed ? `width: ${total}px` : `min-width: ${total}px`;
  return `<table style="${style}"><colgroup>${cols.join('')}</colgroup><tbody>${children(table)}</tbody></table>`;
}

function markTags(mark: Mark): [string, string] | null {
  const a = mark.attrs;
  switch (mark.type.name) {
    case 'link': {
      const href = typeof a.href === 'string' && isAllowedLink(a.href) ? a.href : '';
      const title = typeof a.title === 'string' && a.title !== '' ? attr('title', a.title) : '';
      return [`<a target="_blank" rel="noopener noreferrer nofollow"${attr('href', href)}${title}>`, '</a>'];
    }
    case 'textStyle':
      return isStyleValue(a.color) ? [`<span${attr('style', `color: ${a.color}`)}>`, '</span>'] : null;
    case 'bold':
      return ['<strong>', '</strong>'];
    case 'code':
      return ['<code>', '</code>'];
    case 'italic':
      return ['<em>', '</em>'];
    case 'strike':
      return ['<s>', '</s>'];
    case 'underline':
      return ['<u>', '</u>'];
    case 'highlight':
      return isStyleValue(a.color)
        ? [`<mark${attr('data-color', a.color)}${attr('style', `background-color: ${a.color}; color: inherit`)}>`, '</mark>']
        : ['<mark>', '</mark>'];
    default:
      return null;
  }
}

// Marks that write a tag, outermost first.
function orderedMarks(marks: readonly Mark[]): Mark[] {
  return marks
    .filter((m) => markTags(m) !== null)
    .slice()
    .sort((x, y) => rank(x) - rank(y));
}

function rank(m: Mark): number {
  const i = MARK_ORDER.indexOf(m.type.name);
  return i < 0 ? MARK_ORDER.length : i;
}

function serializeInline(node: PMNode): string {
  let out = '';
  const open: Mark[] = [];
  const closeTo = (depth: number) => {
    while (open.length > depth) out += markTags(open.pop()!)![1];
  };
  node.forEach((child) => {
    const marks = orderedMarks(child.marks);
    let keep = 0;
    while (keep < open.length && keep < marks.length && open[keep].eq(marks[keep])) keep++;
    closeTo(keep);
    for (let i = keep; i < marks.length; i++) {
      out += markTags(marks[i])![0];
      open.push(marks[i]);
    }
    if (child.isText) out += escapeText(child.text ?? '');
    else if (child.type.name === 'hardBreak') out += '<br>';
    else out += escapeText(child.textContent);
  });
  closeTo(0);
  return out;
}
