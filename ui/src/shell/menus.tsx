// Drop-down and context menus. A PopupMenu is laid out invisibly at its point, measured, then
// placed inside the window (menu_placement.ts). A transparent layer under it catches the press
// that closes it; Escape closes every open menu at once.
import type { ComponentChildren, JSX } from 'preact';
import { createPortal } from 'preact/compat';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Check } from 'lucide-preact';
import { keyText } from './keys';
import { MENU_GAP, placeMenu } from './menu_placement';
import { keepTypeAhead } from './type_ahead';

export type MenuItem =
  | { separator: true }
  | {
      separator?: false;
      label: string;
      icon?: JSX.Element;
      hint?: string;
      checked?: boolean;
      danger?: boolean;
      disabled?: boolean;
      onSelect: () => void;
      testId?: string;
    };

type ItemSource = MenuItem[] | (() => MenuItem[] | Promise<MenuItem[]>);

function isSeparator(it: MenuItem): it is { separator: true } {
  return (it as { separator?: boolean }).separator === true;
}

export function PopupMenu({
  x,
  y,
  items,
  align = 'left',
  onClose,
}: {
  x: number;
  y: number;
  items: MenuItem[];
  align?: 'left' | 'right';
  onClose: () => void;
}) {
  const menu = useRef<HTMLDivElement>(null);
  const [placed, setPlaced] = useState<{ left: number; top: number } | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useLayoutEffect(() => {
    const m = menu.current;
    if (!m) return;
    const r = m.getBoundingClientRect();
    setPlaced(placeMenu(x, y, r.width, r.height, align, window.innerWidth, window.innerHeight));
  }, [x, y, align]);

  useEffect(() => {
    if (placed) menu.current?.querySelector<HTMLButtonElement>('.menu-item:not(:disabled)')?.focus();
  }, [placed !== null]);

  // Registered in the commit that draws the menu, so an Escape right after it shows closes it.
  useLayoutEffect(() => {
    // Capture on the window, so every open menu and dialog sees the same Escape.
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        closeRef.current();
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        const all = [...(menu.current?.querySelectorAll<HTMLButtonElement>('.menu-item:not(:disabled)') ?? [])];
        if (all.length === 0) return;
        const i = all.indexOf(document.activeElement as HTMLButtonElement);
        const next = e.key === 'ArrowDown' ? all[(i + 1) % all.length] : all[(i - 1 + all.length) % all.length];
        next.focus();
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);

  useLayoutEffect(() => {
    const m = menu.current;
    if (!m) return;
    m.style.left = `${placed ? placed.left : x}px`;
    m.style.top = `${placed ? placed.top : y}px`;
    m.style.visibility = placed ? 'visible' : 'hidden';
  }, [placed, x, y]);

  return createPortal(
    <div
      class="menu-layer"
      data-testid="menu-layer"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div class="menu" role="menu" ref={menu} onMouseDown={(e) => e.stopPropagation()}>
        {items.map((it, i) =>
          isSeparator(it) ? (
            <div class="menu-sep" key={`sep${i}`} role="separator" />
          ) : (
            <button
              key={`${i}:${it.label}`}
              type="button"
              class={`menu-item${it.danger ? ' danger' : ''}${it.checked ? ' checked' : ''}`}
              role={it.checked === undefined ? 'menuitem' : 'menuitemradio'}
              aria-checked={it.checked === undefined ? undefined : it.checked}
              disabled={it.disabled === true}
              data-testid={it.testId}
              onClick={() => {
                if (it.disabled) return;
                // The item may open a dialog: what is typed before it shows belongs there.
                keepTypeAhead();
                onClose();
                it.onSelect();
              }}
            >
              <span class="menu-icon">{it.checked ? <Check class="icon tick" size={15} /> : it.icon}</span>
              <span class="menu-label">{it.label}</span>
              {it.hint && <span class="menu-hint">{keyText(it.hint)}</span>}
            </button>
          ),
        )}
      </div>
    </div>,
    document.body,
  );
}

async function resolveItems(source: ItemSource): Promise<MenuItem[]> {
  return typeof source === 'function' ? await source() : source;
}

// Items that come from the core take a moment. An Escape or a press elsewhere meanwhile cancels
// the opening, as either would have closed the menu had it been drawn already; the returned
// function stops listening.
function cancelWhileLoading(cancel: () => void): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== 'Escape') return;
    e.stopPropagation();
    e.preventDefault();
    cancel();
  };
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('mousedown', cancel, true);
  return () => {
    window.removeEventListener('keydown', onKey, true);
    window.removeEventListener('mousedown', cancel, true);
  };
}

/** The items of one opening, or null when it was cancelled or overtaken by a newer one. */
async function loadItems(source: ItemSource, opening: { current: number }): Promise<MenuItem[] | null> {
  const mine = ++opening.current;
  const stop = cancelWhileLoading(() => {
    if (opening.current === mine) opening.current++;
  });
  try {
    const list = await resolveItems(source);
    return mine === opening.current ? list : null;
  } finally {
    stop();
  }
}

export function DropdownMenu({
  items,
  align = 'left',
  trigger,
}: {
  items: ItemSource;
  align?: 'left' | 'right';
  trigger: (open: () => void, isOpen: boolean) => JSX.Element;
}) {
  const anchor = useRef<HTMLSpanElement>(null);
  const [state, setState] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const opening = useRef(0);

  const open = async () => {
    if (state) {
      setState(null);
      return;
    }
    const list = await loadItems(items, opening);
    if (!list || !anchor.current) return;
    const r = anchor.current.getBoundingClientRect();
    setState({ x: align === 'right' ? r.right : r.left, y: r.bottom + MENU_GAP, items: list });
  };

  return (
    <span class="dd-anchor" ref={anchor}>
      {trigger(() => void open(), state !== null)}
      {state && (
        <PopupMenu
          x={state.x}
          y={state.y}
          items={state.items}
          align={align}
          onClose={() => {
            opening.current++;
            setState(null);
          }}
        />
      )}
    </span>
  );
}

export function ContextMenu({
  items,
  children,
}: {
  items: () => MenuItem[] | Promise<MenuItem[]>;
  children: ComponentChildren;
}) {
  const [state, setState] = useState<{ x: number; y: number; items: MenuItem[] } | null>(null);
  const opening = useRef(0);
  return (
    <div
      class="ctx-wrap"
      onContextMenu={async (e) => {
        e.preventDefault();
        e.stopPropagation();
        const x = e.clientX;
        const y = e.clientY;
        const list = await loadItems(items, opening);
        if (!list || list.length === 0) return;
        setState({ x, y, items: list });
      }}
    >
      {children}
      {state && (
        <PopupMenu
          x={state.x}
          y={state.y}
          items={state.items}
          align="left"
          onClose={() => {
            opening.current++;
            setState(null);
          }}
        />
      )}
    </div>
  );
}

/** A drop-down behind a plain button: the trigger most menus use. */
export function MenuButton({
  items,
  align = 'left',
  class: cls,
  label,
  title = label,
  testId,
  children,
}: {
  items: ItemSource;
  align?: 'left' | 'right';
  class: string;
  label: string;
  title?: string;
  testId?: string;
  children: ComponentChildren;
}) {
  return (
    <DropdownMenu
      items={items}
      align={align}
      trigger={(open, isOpen) => (
        <button
          type="button"
          class={cls}
          aria-label={label}
          title={title}
          aria-haspopup="menu"
          aria-expanded={isOpen}
          data-testid={testId}
          onClick={open}
        >
          {children}
        </button>
      )}
    />
  );
}
