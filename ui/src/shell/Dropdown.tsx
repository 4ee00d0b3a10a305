// A drop-down menu anchored to its button; closes on a choice, Escape or a click elsewhere.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Check } from 'lucide-preact';

export type DropdownItem =
  | { separator: true }
  | {
      separator?: false;
      id: string;
      label: string;
      icon?: JSX.Element;
      enabled?: boolean;
      checked?: boolean;
      danger?: boolean;
      onSelect: () => void;
    };

type Props = {
  items: DropdownItem[];
  buttonClass: string;
  label: string;
  title?: string;
  align?: 'left' | 'right';
  testId?: string;
  children: ComponentChildren;
};

export function Dropdown({ items, buttonClass, label, title, align = 'left', testId, children }: Props) {
  const [open, setOpen] = useState(false);
  const btn = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);

  useLayoutEffect(() => {
    if (!open || !btn.current || !menu.current) return;
    const r = btn.current.getBoundingClientRect();
    const m = menu.current;
    const w = m.offsetWidth;
    let left = align === 'right' ? r.right - w : r.left;
    left = Math.max(8, Math.min(left, window.innerWidth - w - 8));
    let top = r.bottom + 4;
    if (top + m.offsetHeight > window.innerHeight - 8) top = Math.max(8, r.top - m.offsetHeight - 4);
    m.style.left = `${left}px`;
    m.style.top = `${top}px`;
    m.querySelector<HTMLButtonElement>('.menu-item:not(:disabled)')?.focus();
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!menu.current?.contains(t) && !btn.current?.contains(t)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        setOpen(false);
        btn.current?.focus();
      } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        const all = [...(menu.current?.querySelectorAll<HTMLButtonElement>('.menu-item:not(:disabled)') ?? [])];
        const i = all.indexOf(document.activeElement as HTMLButtonElement);
        const next = all[(i + (e.key === 'ArrowDown' ? 1 : all.length - 1)) % all.length];
        next?.focus();
        e.preventDefault();
        e.stopPropagation();
      }
    };
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey, true);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      document.removeEventListener('keydown', onKey, true);
    };
  }, [open]);

  return (
    <>
      <button
        ref={btn}
        class={buttonClass}
        aria-label={label}
        title={title ?? label}
        aria-haspopup="menu"
        aria-expanded={open}
        data-testid={testId}
        onClick={() => setOpen(!open)}
      >
        {children}
      </button>
      {open && (
        <div class="menu" role="menu" ref={menu}>
          {items.map((it, i) =>
            it.separator ? (
              <div class="menu-sep" key={`sep${i}`} role="separator" />
            ) : (
              <button
                key={it.id}
                class={`menu-item${it.danger ? ' danger' : ''}`}
                role={it.checked === undefined ? 'menuitem' : 'menuitemradio'}
                aria-checked={it.checked === undefined ? undefined : it.checked}
                disabled={it.enabled === false}
                onClick={() => {
                  setOpen(false);
                  it.onSelect();
                }}
              >
                {it.icon}
                <span>{it.label}</span>
                {it.checked && <Check class="icon tick" size={15} />}
              </button>
            ),
          )}
        </div>
      )}
    </>
  );
}
