// Table cells that also take their column widths from the table's <col width> elements, the
// way other writers give widths, counting spanned columns so a cell finds its own cols.
import { TableCell, TableHeader } from '@tiptap/extension-table';

function widthsFromColgroup(cell: HTMLElement): number[] | null {
  const row = cell.parentElement;
  const table = cell.closest('table');
  if (!row || !table) return null;
  let column = 0;
  for (const sibling of Array.from(row.children)) {
    if (sibling === cell) break;
    if (sibling.tagName === 'TD' || sibling.tagName === 'TH') column += spanOf(sibling, 'colspan');
  }
  const colWidths: (number | null)[] = [];
  for (const group of Array.from(table.children).filter((c) => c.tagName === 'COLGROUP')) {
    for (const col of Array.from(group.children).filter((c) => c.tagName === 'COL')) {
      const w = parseInt(col.getAttribute('width') ?? '', 10);
      for (let i = spanOf(col, 'span'); i > 0; i--) colWidths.push(Number.isFinite(w) && w > 0 ? w : null);
    }
  }
  const span = spanOf(cell, 'colspan');
  const mine = colWidths.slice(column, column + span);
  if (!mine.some((w) => w !== null)) return null;
  return Array.from({ length: span }, (_, i) => mine[i] ?? 0);
}

function spanOf(el: Element, name: string): number {
  const n = parseInt(el.getAttribute(name) ?? '', 10);
  return Number.isFinite(n) && n > 0 ? n : 1;
}

export function parseColwidth(cell: HTMLElement): number[] | null {
  const own = cell.getAttribute('colwidth');
  if (own) {
    const widths = own.split(',').map((w) => {
      const n = parseInt(w, 10);
      return Number.isFinite(n) && n > 0 ? n : 0;
    });
    if (widths.some((w) => w > 0)) return widths;
  }
  return widthsFromColgroup(cell);
}

const withColwidth = {
  addAttributes(this: { parent?: () => Record<string, unknown> }) {
    return { ...this.parent!(), colwidth: { default: null, parseHTML: parseColwidth } };
  },
};

export const NoteTableCell = TableCell.extend(withColwidth);
export const NoteTableHeader = TableHeader.extend(withColwidth);
