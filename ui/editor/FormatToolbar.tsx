// The formatting toolbar above a note body. Pressing a button never takes the focus from the
// body; every command first puts the focus back into the body with its selection, then acts.
import type { Editor } from '@tiptap/core';
import type { ComponentChildren, RefObject } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  AlignCenter,
  AlignLeft,
  AlignRight,
  Baseline,
  Bold,
  ChevronDown,
  ChevronLeft,
  ChevronRight,
  Code,
  Highlighter,
  Italic,
  Link,
  List,
  ListOrdered,
  ListTodo,
  Minus,
  Paperclip,
  Quote,
  Redo2,
  SquareCode,
  Strikethrough,
  Table,
  Underline,
  Undo2,
} from 'lucide-preact';
import { keyText } from '../src/shell/keys';
import { DropdownMenu, type MenuItem } from '../src/shell/menus';
import { fill, texts, type Texts } from '../src/texts';

export const TEXT_COLOURS: { label: keyof Texts; color: string | null }[] = [
  { label: 'colourDefault', color: null },
  { label: 'colourGrey', color: '#6b7280' },
  { label: 'colourRed', color: '#dc2626' },
  { label: 'colourOrange', color: '#ea580c' },
  { label: 'colourGreen', color: '#16a34a' },
  { label: 'colourBlue', color: '#2563eb' },
  { label: 'colourViolet', color: '#7c3aed' },
];

export const HIGHLIGHT_COLOURS: { label: keyof Texts; color: string }[] = [
  { label: 'highlightYellow', color: '#fde68a' },
  { label: 'highlightGreen', color: '#bbf7d0' },
  { label: 'highlightBlue', color: '#bfdbfe' },
  { label: 'highlightPink', color: '#fbcfe8' },
];

const ICON = 17;

type Props = {
  editor: Editor;
  onLink: () => void;
  /** Files chosen with "Pievienot failu"; the button is disabled without a receiver. */
  onFiles?: (files: File[]) => void;
};

// Redraws on every editor transaction so active and disabled states follow the cursor.
function useEditorState(editor: Editor): void {
  const [, setTick] = useState(0);
  useEffect(() => {
    const redraw = () => setTick((n) => n + 1);
    editor.on('transaction', redraw);
    editor.on('focus', redraw);
    editor.on('blur', redraw);
    return () => {
      editor.off('transaction', redraw);
      editor.off('focus', redraw);
      editor.off('blur', redraw);
    };
  }, [editor]);
}

const keepFocus = (e: MouseEvent) => e.preventDefault();

function Btn(props: { title: string; active?: boolean; disabled?: boolean; onRun: () => void; children: ComponentChildren; testId?: string }) {
  const title = keyText(props.title);
  return (
    <button
      type="button"
      class={`fmt-btn${props.active ? ' active' : ''}`}
      title={title}
      aria-label={title}
      aria-pressed={props.active === undefined ? undefined : props.active}
      disabled={props.disabled}
      data-testid={props.testId}
      onMouseDown={keepFocus}
      onClick={props.onRun}
    >
      {props.children}
    </button>
  );
}

function MenuBtn(props: {
  title?: string;
  label?: string;
  active?: boolean;
  items: () => MenuItem[];
  align?: 'left' | 'right';
  children: ComponentChildren;
  testId?: string;
  wide?: boolean;
}) {
  return (
    <DropdownMenu
      items={props.items}
      align={props.align}
      trigger={(open, isOpen) => (
        <button
          type="button"
          class={`fmt-btn fmt-menu-btn${props.wide ? ' wide' : ''}${props.active ? ' active' : ''}${isOpen ? ' open' : ''}`}
          title={props.title}
          aria-label={props.title ?? props.label}
          aria-pressed={props.active === undefined ? undefined : props.active}
          aria-haspopup="menu"
          aria-expanded={isOpen}
          data-testid={props.testId}
          onMouseDown={keepFocus}
          onClick={open}
        >
          {props.children}
          <ChevronDown size={12} class="fmt-caret" />
        </button>
      )}
    />
  );
}

const Sep = () => <span class="fmt-sep" role="separator" aria-orientation="vertical" />;

const swatch = (color: string | null, kind: 'text' | 'mark') => (
  <span class={`fmt-swatch ${kind}${color ? '' : ' none'}`} style={color ? { background: color } : undefined} aria-hidden="true" />
);

// Which ends of the scrolling row hide buttons, following scrolls and size changes.
function useHiddenEnds(row: RefObject<HTMLDivElement | null>): { start: boolean; end: boolean } {
  const [ends, setEnds] = useState({ start: false, end: false });
  useLayoutEffect(() => {
    const el = row.current;
    if (!el) return;
    const measure = () => {
      const start = el.scrollLeft > 1;
      const end = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
      setEnds((e) => (e.start === start && e.end === end ? e : { start, end }));
    };
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    for (const child of el.children) ro.observe(child);
    el.addEventListener('scroll', measure, { passive: true });
    return () => {
      ro.disconnect();
      el.removeEventListener('scroll', measure);
    };
  }, []);
  return ends;
}

export function FormatToolbar({ editor, onLink, onFiles }: Props) {
  useEditorState(editor);
  const t = texts();
  const fileInput = useRef<HTMLInputElement>(null);
  const row = useRef<HTMLDivElement>(null);
  const hidden = useHiddenEnds(row);
  if (editor.isDestroyed) return null;
  const run = () => editor.chain().focus();

  const heading = [1, 2, 3].find((level) => editor.isActive('heading', { level }));
  const blockLabel = heading ? fill(t.headingLevel, { level: heading }) : t.paragraphStyle;
  const centred = editor.isActive({ textAlign: 'center' });
  const right = editor.isActive({ textAlign: 'right' });
  const inTable = editor.isActive('table');

  const blockItems = (): MenuItem[] => [
    { label: t.paragraphStyle, checked: !editor.isActive('heading'), onSelect: () => run().setParagraph().run() },
    ...[1, 2, 3].map((level) => ({
      label: fill(t.headingLevel, { level }),
      hint: `⌥⌘${level}`,
      checked: editor.isActive('heading', { level }),
      onSelect: () => run().toggleHeading({ level: level as 1 | 2 | 3 }).run(),
    })),
  ];

  const colourItems = (): MenuItem[] =>
    TEXT_COLOURS.map(({ label, color }) => ({
      label: t[label],
      icon: swatch(color, 'text'),
      onSelect: () => (color ? run().setColor(color).run() : run().unsetColor().run()),
    }));

  const highlightItems = (): MenuItem[] => [
    ...HIGHLIGHT_COLOURS.map(({ label, color }) => ({
      label: t[label],
      icon: swatch(color, 'mark'),
      onSelect: () => run().setHighlight({ color }).run(),
    })),
    { label: t.removeHighlight, onSelect: () => run().unsetHighlight().run() },
  ];

  const tableItems = (): MenuItem[] =>
    editor.isActive('table')
      ? [
          { label: t.addRowBelow, onSelect: () => run().addRowAfter().run() },
          { label: t.addColumnRight, onSelect: () => run().addColumnAfter().run() },
          { label: t.deleteRow, onSelect: () => run().deleteRow().run() },
          { label: t.deleteColumn, onSelect: () => run().deleteColumn().run() },
          { label: t.toggleHeaderRow, onSelect: () => run().toggleHeaderRow().run() },
          { separator: true },
          { label: t.deleteTable, danger: true, onSelect: () => run().deleteTable().run() },
        ]
      : [
          { label: t.insertTable3x3, onSelect: () => run().insertTable({ rows: 3, cols: 3, withHeaderRow: true }).run() },
          { label: t.insertTable2x4, onSelect: () => run().insertTable({ rows: 4, cols: 2, withHeaderRow: true }).run() },
        ];

  const alignItems = (): MenuItem[] => [
    { label: t.alignLeft, icon: <AlignLeft size={15} />, onSelect: () => run().setTextAlign('left').run() },
    { label: t.alignCentre, icon: <AlignCenter size={15} />, onSelect: () => run().setTextAlign('center').run() },
    { label: t.alignRight, icon: <AlignRight size={15} />, onSelect: () => run().setTextAlign('right').run() },
  ];

  // A row wider than the pane scrolls sideways. Each end that hides buttons fades out under an
  // arrow, which also scrolls that way for a pointer without a sideways wheel.
  const scrollRow = (direction: 1 | -1) => {
    const el = row.current;
    if (el) el.scrollBy({ left: direction * Math.max(120, el.clientWidth * 0.6), behavior: 'smooth' });
  };
  const moreButton = (side: 'start' | 'end') => (
    <button
      type="button"
      class={`fmt-more ${side}`}
      tabIndex={-1}
      aria-hidden="true"
      data-testid={`fmt-more-${side}`}
      onMouseDown={keepFocus}
      onClick={() => scrollRow(side === 'end' ? 1 : -1)}
    >
      {side === 'end' ? <ChevronRight size={16} /> : <ChevronLeft size={16} />}
    </button>
  );

  return (
    <div class="fmt-frame">
    {hidden.start && moreButton('start')}
    {hidden.end && moreButton('end')}
    <div class="fmt-toolbar" role="toolbar" aria-label={t.formatting} data-testid="format-toolbar" ref={row}>
      <Btn title={t.undoKey} disabled={!editor.can().undo()} onRun={() => run().undo().run()}>
        <Undo2 size={ICON} />
      </Btn>
      <Btn title={t.redoKey} disabled={!editor.can().redo()} onRun={() => run().redo().run()}>
        <Redo2 size={ICON} />
      </Btn>
      <Sep />
      <MenuBtn label={blockLabel} items={blockItems} wide testId="fmt-block-type">
        <span class="fmt-block-label">{blockLabel}</span>
      </MenuBtn>
      <Sep />
      <Btn title={t.bold} active={editor.isActive('bold')} onRun={() => run().toggleBold().run()}>
        <Bold size={ICON} />
      </Btn>
      <Btn title={t.italic} active={editor.isActive('italic')} onRun={() => run().toggleItalic().run()}>
        <Italic size={ICON} />
      </Btn>
      <Btn title={t.underline} active={editor.isActive('underline')} onRun={() => run().toggleUnderline().run()}>
        <Underline size={ICON} />
      </Btn>
      <Btn title={t.strike} active={editor.isActive('strike')} onRun={() => run().toggleStrike().run()}>
        <Strikethrough size={ICON} />
      </Btn>
      <MenuBtn title={t.textColour} items={colourItems}>
        <Baseline size={ICON} />
      </MenuBtn>
      <MenuBtn title={t.highlight} active={editor.isActive('highlight')} items={highlightItems}>
        <Highlighter size={ICON} />
      </MenuBtn>
      <Sep />
      <Btn title={t.bulletList} active={editor.isActive('bulletList')} onRun={() => run().toggleBulletList().run()}>
        <List size={ICON} />
      </Btn>
      <Btn title={t.orderedList} active={editor.isActive('orderedList')} onRun={() => run().toggleOrderedList().run()}>
        <ListOrdered size={ICON} />
      </Btn>
      <Btn title={t.checklist} active={editor.isActive('taskList')} onRun={() => run().toggleTaskList().run()}>
        <ListTodo size={ICON} />
      </Btn>
      <Sep />
      <Btn
        title={t.link}
        active={editor.isActive('link')}
        onRun={() => {
          editor.commands.focus();
          onLink();
        }}
      >
        <Link size={ICON} />
      </Btn>
      <Btn title={t.attachFile} disabled={!onFiles} onRun={() => fileInput.current?.click()}>
        <Paperclip size={ICON} />
      </Btn>
      <input
        ref={fileInput}
        type="file"
        multiple
        hidden
        tabIndex={-1}
        onChange={(e) => {
          const input = e.currentTarget;
          const files = Array.from(input.files ?? []);
          input.value = '';
          if (files.length > 0 && onFiles) {
            editor.commands.focus();
            onFiles(files);
          }
        }}
      />
      <MenuBtn title={t.table} active={inTable} items={tableItems}>
        <Table size={ICON} />
      </MenuBtn>
      <Sep />
      <Btn title={t.quote} active={editor.isActive('blockquote')} onRun={() => run().toggleBlockquote().run()}>
        <Quote size={ICON} />
      </Btn>
      <Btn title={t.code} active={editor.isActive('code')} onRun={() => run().toggleCode().run()}>
        <Code size={ICON} />
      </Btn>
      <Btn title={t.codeBlock} active={editor.isActive('codeBlock')} onRun={() => run().toggleCodeBlock().run()}>
        <SquareCode size={ICON} />
      </Btn>
      <Btn title={t.horizontalRule} onRun={() => run().setHorizontalRule().run()}>
        <Minus size={ICON} />
      </Btn>
      <Sep />
      <MenuBtn title={t.alignment} active={centred || right} items={alignItems} align="right">
        {centred ? <AlignCenter size={ICON} /> : right ? <AlignRight size={ICON} /> : <AlignLeft size={ICON} />}
      </MenuBtn>
    </div>
    </div>
  );
}
