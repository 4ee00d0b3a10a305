// The note list: header, toolbar and the cards, drawn virtualised from windows the core sends.
import { memo } from 'preact/compat';
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import {
  ArrowDownUp,
  BookOpen,
  Bell,
  Bookmark,
  Circle,
  CircleCheck,
  Ellipsis,
  FileText,
  LayoutTemplate,
  Menu,
  Paperclip,
  Plus,
  Rows2,
  Rows3,
  Star,
} from 'lucide-preact';
import type { NoteCard, NoteList as NoteListModel, SortKey } from '../bridge_api';
import { useApi, useSession } from '../context';
import { useRoute } from '../route';
import { texts } from '../texts';
import { useNoteActions } from './actions';
import { EntityMenuButton, noteCardItems } from './entity_menus';
import { ContextMenu, MenuButton, type MenuItem } from './menus';
import { ViewIcon } from './icons';

const ROW_HEIGHT = { snippet: 104, compact: 64 } as const;
const OVERSCAN = 12;
const FETCH_MARGIN = 60;
const MAX_WINDOW = 500;

// A card whose picture has no bytes on this device (yet) shows no broken picture.
const hideBrokenThumb = (e: Event) => {
  (e.currentTarget as HTMLElement).hidden = true;
};

export function isWide(): boolean {
  return window.innerWidth > 800;
}

// A text with the search words the core found in it marked (start/end pairs, flattened).
function Marked({ text, marks }: { text: string; marks?: number[] }) {
  if (!marks || marks.length === 0) return <>{text}</>;
  const out = [];
  let at = 0;
  for (let k = 0; k + 1 < marks.length; k += 2) {
    if (marks[k] > at) out.push(text.slice(at, marks[k]));
    out.push(<mark key={k}>{text.slice(marks[k], marks[k + 1])}</mark>);
    at = marks[k + 1];
  }
  if (at < text.length) out.push(text.slice(at));
  return <>{out}</>;
}

// A card is drawn again only when its own inputs change (the handlers are stable).
const Card = memo(function Card(props: {
  card: NoteCard;
  /** The name of the card's notebook, where the card shows it. */
  notebook: string | undefined;
  index: number;
  top: number;
  height: number;
  density: 'snippet' | 'compact';
  selected: boolean;
  onOpen: (id: string) => void;
  onToggleDone: (id: string) => void;
}) {
  const t = texts();
  const c = props.card;
  const done = c.reminder?.done === true;
  const el = useRef<HTMLDivElement>(null);
  // Absolute placement comes from the window arithmetic, set on the element (no style markup).
  useLayoutEffect(() => {
    el.current!.style.top = `${props.top}px`;
    el.current!.style.height = `${props.height}px`;
  }, [props.top, props.height]);
  return (
    <ContextMenu items={() => noteCardItems(c.id)}>
    <div
      ref={el}
      class={`card${props.selected ? ' selected' : ''}${done ? ' done' : ''}`}
      role="option"
      aria-selected={props.selected}
      data-note-id={c.id}
      data-index={props.index}
      onClick={() => props.onOpen(c.id)}
    >
      {c.reminder && (
        <button
          class="card-check"
          aria-label={t.markDone}
          title={t.markDone}
          aria-pressed={done}
          onClick={(e) => {
            e.stopPropagation();
            props.onToggleDone(c.id);
          }}
        >
          {done ? <CircleCheck size={19} /> : <Circle size={19} />}
        </button>
      )}
      <div class="card-body">
        <div class="card-title">
          {c.starred && <Star class="icon star" size={13} aria-label={t.shortcut} />}
          <span>
            <Marked text={c.title} marks={c.titleMarks} />
          </span>
        </div>
        {props.density === 'snippet' && (
          <div class={`card-snippet${c.snippet ? '' : ' empty'}`}>
            {c.snippet ? <Marked text={c.snippet} marks={c.snippetMarks} /> : t.noSnippet}
          </div>
        )}
        <div class="card-meta">
          <span class="time">{c.time}</span>
          {props.notebook !== undefined && (
            <span class="notebook">
              <BookOpen class="icon" size={12} />
              {props.notebook}
            </span>
          )}
          {c.attachments !== undefined && c.attachments > 0 && (
            <span class="clips" title={t.attachments}>
              <Paperclip class="icon" size={12} />
              {c.attachments}
            </span>
          )}
          {c.bell && (
            <span class="bell" title={t.reminder}>
              <Bell class="icon" size={12} />
            </span>
          )}
        </div>
      </div>
      {props.density === 'snippet' && c.thumbnail && <img class="card-thumb" src={c.thumbnail} alt="" loading="lazy" data-testid="card-thumb" onError={hideBrokenThumb} />}
    </div>
    </ContextMenu>
  );
});

function routeKey(r: unknown): string {
  return JSON.stringify(r);
}

export function NoteList() {
  const t = texts();
  const api = useApi();
  const ctx = useRoute();
  const { prefs, setPrefs } = useSession();
  const actions = useNoteActions();
  // `noteId`: the open note the window was asked with (its selection fields are for that note).
  const [list, setList] = useState<{ key: string; noteId: string | null; data: NoteListModel } | null>(null);
  const [viewport, setViewport] = useState({ top: 0, height: 600 });
  const scroller = useRef<HTMLDivElement>(null);
  const seq = useRef(0);
  const listRef = useRef(list);
  listRef.current = list;
  const cursor = useRef<{ view: string; id: string; index: number } | null>(null);
  const inflight = useRef(0);

  // Lists are asked per view: opening a note from the loaded cards needs no new window.
  const viewKey = routeKey(ctx.route.view);
  const key = viewKey;
  const density = list?.data.density ?? prefs.noteDensity;
  const rowH = ROW_HEIGHT[density];

  // One window request at a time: while one is on its way, only the latest wanted window waits
  // behind it, so dragging the scrollbar never queues windows that are no longer wanted.
  type WindowRequest = { route: typeof ctx.route; offset: number; limit: number; mine: number; forKey: string };
  const busy = useRef(false);
  const waiting = useRef<WindowRequest | null>(null);
  const send = (req: WindowRequest) => {
    busy.current = true;
    // The version of the window drawn for this view: an answer that says the same comes back
    // as "unchanged" and nothing is drawn again.
    const held = listRef.current;
    const have = held && held.key === req.forKey && held.noteId === (req.route.noteId ?? null) ? held.data.version : null;
    api
      .getNoteList(req.route, req.offset, req.limit, have)
      .then(
        (data) => {
          if (req.mine === seq.current && !('unchanged' in data)) setList({ key: req.forKey, noteId: req.route.noteId ?? null, data });
        },
        (e) => console.error('[ui] note list', e),
      )
      .finally(() => {
        busy.current = false;
        const next = waiting.current;
        waiting.current = null;
        if (next && next.mine === seq.current) send(next);
      });
  };
  const fetchAround = (first: number, last: number) => {
    const offset = Math.max(0, first - FETCH_MARGIN);
    const limit = Math.min(MAX_WINDOW, last - offset + 1 + FETCH_MARGIN);
    const req = { route: ctx.route, offset, limit, mine: ++seq.current, forKey: key };
    if (busy.current) waiting.current = req;
    else send(req);
  };

  const visibleRange = (top = viewport.top, height = viewport.height) => {
    const first = Math.max(0, Math.floor(top / rowH) - OVERSCAN);
    const last = Math.ceil((top + height) / rowH) + OVERSCAN;
    return [first, last] as const;
  };

  // A new view starts at the top; a new open note keeps the scroll position.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setViewport((v) => ({ ...v, top: 0 }));
  }, [viewKey]);

  // After a change the core reports in the lists, the visible window is asked for again.
  const refetch = useRef(() => {});
  refetch.current = () => {
    const [first, last] = visibleRange();
    fetchAround(first, last);
  };
  useEffect(() => api.on('changed', (parts) => (parts === null || parts.list) && refetch.current()), []);

  // A new view or order asks for its window. Another open note in the same view asks only when
  // the note is not among the loaded cards (its place and the automatic selection come with the
  // window) or when no note is open.
  const asked = useRef<{ key: string; sort: string; density: string } | null>(null);
  useEffect(() => {
    const before = asked.current;
    asked.current = { key, sort: prefs.noteSort, density: prefs.noteDensity };
    const sameList = before && before.key === key && before.sort === prefs.noteSort && before.density === prefs.noteDensity;
    const l = listRef.current;
    const id = ctx.route.noteId;
    if (sameList && l && l.key === key && id != null && l.data.items.some((c) => c.id === id)) return;
    refetch.current();
  }, [key, prefs.noteSort, prefs.noteDensity, ctx.route.noteId]);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () => setViewport({ top: el.scrollTop, height: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [list !== null && !list.data.empty]);

  // Fetch another window when the visible rows leave the loaded one.
  useEffect(() => {
    const l = listRef.current;
    if (!l || l.key !== key) return;
    const [first, lastWanted] = visibleRange();
    const last = Math.min(lastWanted, l.data.total - 1);
    if (last < first) return;
    const lo = l.data.offset;
    const hi = l.data.offset + l.data.items.length - 1;
    if (first < lo || last > hi) fetchAround(first, lastWanted);
  }, [viewport, list]);

  useEffect(() => {
    const c = cursor.current;
    if (c && list && list.key === key && ctx.route.noteId === c.id) cursor.current = null;
  }, [list]);
  useEffect(() => {
    if (inflight.current === 0 && cursor.current && cursor.current.id !== ctx.route.noteId) cursor.current = null;
  }, [ctx.route.noteId]);

  // Automatic selection on wide windows, as the core computes it for the listed notes.
  useEffect(() => {
    // A navigation the user started wins over a selection computed for the route it leaves.
    if (!list || list.key !== key || list.noteId !== (ctx.route.noteId ?? null) || !ctx.isNoteView || !ctx.settled()) return;
    if (isWide() && list.data.autoSelect !== ctx.route.noteId) void ctx.openNote(list.data.autoSelect, true);
  }, [list]);

  const data = list?.data ?? null;
  const view = ctx.route.view;

  const live = useRef({ ctx, actions });
  live.current = { ctx, actions };
  const openCard = useCallback((id: string) => {
    live.current.ctx.setMobilePane('editor');
    void live.current.ctx.openNote(id, true);
  }, []);
  const toggleDone = useCallback((id: string) => void live.current.actions.toggleReminderDone(id), []);

  const scrollToIndex = (n: number) => {
    const el = scroller.current;
    if (!el) return;
    const top = n * rowH;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + rowH > el.scrollTop + el.clientHeight) el.scrollTop = top + rowH - el.clientHeight;
  };

  // Keys pressed faster than the route and the list come back continue from the last target,
  // not from the list's (older) selection.
  const onKeyDown = async (e: KeyboardEvent) => {
    if (!data || (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') || e.metaKey || e.ctrlKey || e.altKey) return;
    e.preventDefault();
    if (data.total === 0) return;
    const c = cursor.current;
    // The list may still be the one drawn for the previous open note: find the open one in it.
    const at = ctx.route.noteId ? data.items.findIndex((it) => it.id === ctx.route.noteId) : -1;
    const i = c && c.view === viewKey ? c.index : at >= 0 ? data.offset + at : list?.key === key && list.noteId === (ctx.route.noteId ?? null) ? data.selectedIndex : -1;
    const n = e.key === 'ArrowDown' ? Math.min(i + 1, data.total - 1) : Math.max(i - 1, 0);
    const inWindow = n - data.offset;
    let id = inWindow >= 0 && inWindow < data.items.length ? data.items[inWindow].id : null;
    if (!id) {
      const one = await api.getNoteList(ctx.route, n, 1);
      id = 'unchanged' in one ? null : (one.items[0]?.id ?? null);
    }
    if (!id) return;
    cursor.current = { view: viewKey, id, index: n };
    scrollToIndex(n);
    inflight.current++;
    try {
      await ctx.openNote(id, true);
    } finally {
      inflight.current--;
    }
  };

  const sortItems: MenuItem[] = (data?.toolbar.sort?.options ?? []).map((o) => ({
    label: o.label,
    checked: o.checked,
    onSelect: async () => setPrefs(await api.setNoteSort(o.key as SortKey)),
  }));

  const templateMenu: MenuItem[] = [
    { label: t.newTemplate, icon: <LayoutTemplate class="icon" size={16} />, onSelect: () => void actions.newTemplate() },
    {
      label: t.newNoteFromTemplateMenu,
      icon: <FileText class="icon" size={16} />,
      onSelect: () => void actions.newNoteFromTemplate().catch((e) => console.error('[actions]', e)),
    },
  ];
  // The header's "Darbības" menu: the core decides the notebook, stack and tag items.
  let headerMenu = null;
  const menuKind = data?.header.menu ?? null;
  if (menuKind === 'templates') {
    headerMenu = (
      <MenuButton items={templateMenu} align="right" class="icon-btn" label={t.actions}>
        <Ellipsis size={18} />
      </MenuButton>
    );
  } else if (menuKind === 'notebook' && view.kind === 'notebook') {
    headerMenu = <EntityMenuButton key={`nb:${view.id}`} where="listHeader" kind="notebook" target={view.id} align="right" />;
  } else if (menuKind === 'stack' && view.kind === 'stack') {
    headerMenu = <EntityMenuButton key={`st:${view.name}`} where="listHeader" kind="stack" target={view.name} align="right" />;
  } else if (menuKind === 'tag' && view.kind === 'tag') {
    headerMenu = <EntityMenuButton key={`tg:${view.id}`} where="listHeader" kind="tag" target={view.id} align="right" />;
  }

  const cards = [];
  if (data && data.items.length > 0) {
    const [first, last] = visibleRange();
    for (let n = Math.max(first, data.offset); n <= Math.min(last, data.offset + data.items.length - 1, data.total - 1); n++) {
      const c = data.items[n - data.offset];
      cards.push(
        <Card
          key={c.id}
          card={c}
          notebook={c.notebook === undefined ? undefined : data.notebooks[c.notebook]}
          index={n}
          top={n * rowH}
          height={rowH}
          density={density}
          selected={c.id === ctx.route.noteId}
          onOpen={openCard}
          onToggleDone={toggleDone}
        />,
      );
    }
  }

  return (
    <section class="list-pane" aria-label={t.noteList}>
      <header class="pane-header">
        <button class="icon-btn menu-toggle" aria-label={t.menu} title={t.menu} onClick={() => ctx.setMobilePane('sidebar')}>
          <Menu size={18} />
        </button>
        <ViewIcon kind={data?.header.icon ?? view.kind} size={18} />
        <h1 class="pane-title" title={data?.header.title} data-testid="list-title">
          {data?.header.title ?? ''}
        </h1>
        {headerMenu}
      </header>
      <div class="toolbar">
        <span class="count" data-testid="list-count">
          {data?.countText ?? ''}
        </span>
        {data?.toolbar.save && view.kind === 'search' && (
          <button class="btn" data-testid="save-search" onClick={() => void actions.saveSearch(view.query)}>
            <Bookmark size={14} />
            {t.save}
          </button>
        )}
        {data?.toolbar.emptyTrash && (
          <button
            class="btn danger"
            disabled={!data.toolbar.emptyTrash.enabled}
            data-testid="empty-trash"
            onClick={() => void actions.emptyTrash()}
          >
            {data.toolbar.emptyTrash.label}
          </button>
        )}
        {data?.toolbar.sort && (
          <MenuButton items={sortItems} align="right" class="icon-btn" label={data.toolbar.sort.label} testId="sort-menu">
            <ArrowDownUp size={16} />
          </MenuButton>
        )}
        {data?.toolbar.density && (
          <button
            class="icon-btn"
            data-testid="density"
            aria-label={data.toolbar.density.title}
            title={data.toolbar.density.title}
            onClick={async () => setPrefs(await api.setNoteDensity(density === 'snippet' ? 'compact' : 'snippet'))}
          >
            {density === 'snippet' ? <Rows3 size={16} /> : <Rows2 size={16} />}
          </button>
        )}
      </div>
      {/* Keyed apart: the empty state must not take over the list's elements, whose inline
          height is set from the window arithmetic. */}
      {data && data.empty ? (
        <div class="empty-state" key="empty" data-testid="list-empty">
          <ViewIcon kind={view.kind} size={30} />
          <div>{data.empty.text}</div>
          {data.empty.button && (
            <button
              class="btn primary"
              onClick={() => void (data.empty!.button!.action === 'newTemplate' ? actions.newTemplate() : actions.newNote())}
            >
              <Plus size={15} />
              {data.empty.button.label}
            </button>
          )}
        </div>
      ) : (
        <div
          class="list-scroll"
          key="list"
          ref={scroller}
          tabIndex={0}
          role="listbox"
          aria-label={t.notes}
          data-testid="note-list"
          onKeyDown={onKeyDown}
          onScroll={(e) => {
            const el = e.currentTarget;
            setViewport({ top: el.scrollTop, height: el.clientHeight });
          }}
        >
          <div
            class="list-inner"
            ref={(el) => {
              if (el) el.style.height = `${(data?.total ?? 0) * rowH}px`;
            }}
          >
            {cards}
          </div>
        </div>
      )}
      {view.kind !== 'trash' && (
        <button class="fab" aria-label={t.newNote} title={t.newNote} onClick={() => void actions.newNote()}>
          <Plus size={24} />
        </button>
      )}
    </section>
  );
}
