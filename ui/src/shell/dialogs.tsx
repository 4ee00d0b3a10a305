// Modal dialogs and the toast line. Both live in module-level stores so that any code can open a
// dialog or show a toast (the `dialogs` and `showToast` singletons); DialogHost and ToastHost,
// mounted once by the application, draw them.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { texts } from '../texts';
import { takeTypeAhead } from './type_ahead';

export const TOAST_LIFETIME_MS = 5000;

// ---- Dialog stack ----

type Entry = { n: number; draw: () => JSX.Element; discard: () => void };

let entries: Entry[] = [];
let counter = 0;
const listeners = new Set<() => void>();

function publish(): void {
  for (const fn of [...listeners]) fn();
}

export type PromptOptions = {
  title: string;
  label?: string;
  initial?: string;
  placeholder?: string;
  confirm?: string;
  suggestions?: string[];
};
export type ConfirmOptions = { title: string; message?: string; confirm?: string; danger?: boolean };

export type DialogService = {
  custom<T>(draw: (done: (value?: T) => void) => JSX.Element): Promise<T | undefined>;
  prompt(opts: PromptOptions): Promise<string | null>;
  confirm(opts: ConfirmOptions): Promise<boolean>;
};

function custom<T>(draw: (done: (value?: T) => void) => JSX.Element): Promise<T | undefined> {
  return new Promise<T | undefined>((resolve) => {
    const n = ++counter;
    const previous = document.activeElement as HTMLElement | null;
    let finished = false;
    const done = (value?: T) => {
      if (finished) return;
      finished = true;
      entries = entries.filter((e) => e.n !== n);
      publish();
      // Give the focus back to where the dialog was opened from, once nothing else holds it.
      if (previous && previous.isConnected && entries.length === 0) previous.focus?.();
      resolve(value);
    };
    // Dialogs dropped with their host are discarded without resolving.
    const discard = () => {
      finished = true;
    };
    entries = [...entries, { n, draw: () => draw(done), discard }];
    publish();
  });
}

export const dialogs: DialogService = {
  custom,
  prompt: (opts) =>
    custom<string>((done) => <PromptDialog opts={opts} done={done} />).then((v) => (v === undefined ? null : v)),
  confirm: (opts) => custom<boolean>((done) => <ConfirmDialog opts={opts} done={done} />).then((v) => v === true),
};

/** The frame every dialog draws: a dimmed layer with the box, titled, closed by Escape. */
export function Modal({
  title,
  wide,
  onClose,
  children,
}: {
  title: string;
  wide?: boolean;
  onClose: () => void;
  children: ComponentChildren;
}) {
  const titleId = useId();
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  // Listening and focusing happen in the same commit that draws the dialog (not after the
  // paint), so no key pressed once it is visible goes elsewhere.
  useLayoutEffect(() => {
    // Every open dialog listens on the window: one Escape closes all of them.
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape') return;
      e.stopPropagation();
      e.preventDefault();
      closeRef.current();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, []);
  return (
    <div
      class="modal-layer"
      data-testid="modal-layer"
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose();
      }}
    >
      <div
        class={`modal${wide ? ' wide' : ''}`}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onMouseDown={(e) => e.stopPropagation()}
      >
        <h2 class="modal-title" id={titleId}>
          {title}
        </h2>
        {children}
      </div>
    </div>
  );
}

function PromptDialog({ opts, done }: { opts: PromptOptions; done: (v?: string) => void }) {
  // Keys typed while the prompt was on its way replace the initial text, as they would have
  // replaced its selection.
  const [typedAhead] = useState(takeTypeAhead);
  const [text, setText] = useState(typedAhead || (opts.initial ?? ''));
  const field = useRef<HTMLInputElement>(null);
  const fieldId = useId();
  const listId = useId();
  useLayoutEffect(() => {
    const f = field.current;
    if (!f) return;
    f.focus();
    if (typedAhead) f.setSelectionRange(f.value.length, f.value.length);
    else f.select();
  }, []);
  const value = text.trim();
  const suggestions = opts.suggestions ?? [];
  return (
    <Modal title={opts.title} onClose={() => done(undefined)}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (value) done(value);
        }}
      >
        {opts.label && (
          <label class="modal-label" for={fieldId}>
            {opts.label}
          </label>
        )}
        <input
          id={fieldId}
          ref={field}
          class="modal-field"
          value={text}
          placeholder={opts.placeholder}
          autocomplete="off"
          list={suggestions.length > 0 ? listId : undefined}
          aria-label={opts.label ? undefined : opts.title}
          onFocus={(e) => e.currentTarget.select()}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        {suggestions.length > 0 && (
          <datalist id={listId}>
            {suggestions.map((s) => (
              <option key={s} value={s} />
            ))}
          </datalist>
        )}
        <div class="modal-buttons">
          <button type="button" class="btn" onClick={() => done(undefined)}>
            {texts().cancel}
          </button>
          <button type="submit" class="btn primary" disabled={!value}>
            {opts.confirm ?? texts().save}
          </button>
        </div>
      </form>
    </Modal>
  );
}

function ConfirmDialog({ opts, done }: { opts: ConfirmOptions; done: (v?: boolean) => void }) {
  const ok = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => ok.current?.focus(), []);
  return (
    <Modal title={opts.title} onClose={() => done(false)}>
      {opts.message && (
        <p class="modal-message">
          {opts.message.split('\n').map((line, i) => (
            <span key={i}>
              {i > 0 && <br />}
              {line}
            </span>
          ))}
        </p>
      )}
      <div class="modal-buttons">
        <button type="button" class="btn" onClick={() => done(false)}>
          {texts().cancel}
        </button>
        <button
          type="button"
          ref={ok}
          class={`btn ${opts.danger ? 'danger-solid' : 'primary'}`}
          onClick={() => done(true)}
        >
          {opts.confirm ?? texts().ok}
        </button>
      </div>
    </Modal>
  );
}

export function DialogHost() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const fn = () => setTick((t) => t + 1);
    listeners.add(fn);
    return () => {
      listeners.delete(fn);
      if (listeners.size === 0) {
        for (const e of entries) e.discard();
        entries = [];
      }
    };
  }, []);
  return (
    <div class="dialog-host">
      {entries.map((e) => (
        <div class="dialog-slot" key={e.n} data-dialog={e.n} ref={(el) => {
            if (el) el.style.zIndex = String(1000 + e.n);
          }}>
          {e.draw()}
        </div>
      ))}
    </div>
  );
}

// ---- Toast slot ----

export type ToastAction = { label: string; run: () => void };
type Toast = { id: number; message: string; action?: ToastAction };

let toast: Toast | null = null;
let lastToastId = 0;
const toastListeners = new Set<() => void>();

function publishToast(): void {
  for (const fn of [...toastListeners]) fn();
}

function removeToast(id: number): void {
  if (toast?.id !== id) return;
  toast = null;
  publishToast();
}

/** Replaces the shown toast; it goes after 5000 ms unless another one replaced it meanwhile. */
export function showToast(message: string, action?: ToastAction): void {
  // The id is the time it was shown, kept unique for two toasts within one millisecond.
  const id = Math.max(Date.now(), lastToastId + 1);
  lastToastId = id;
  toast = { id, message, action };
  publishToast();
  setTimeout(() => removeToast(id), TOAST_LIFETIME_MS);
}

const TOAST_BOTTOM = 24;
const TOAST_GAP = 12;

// The toast sits 24 px above the window's bottom edge, or above a bar drawn along that edge.
function placeToast(el: HTMLElement): void {
  let bottom = TOAST_BOTTOM;
  // Bars marked data-toast-avoid (the open note's tags) are not covered.
  for (const bar of document.querySelectorAll<HTMLElement>('[data-toast-avoid]')) {
    const r = bar.getBoundingClientRect();
    if (r.height === 0 || r.bottom < window.innerHeight - 1) continue;
    bottom = Math.max(bottom, window.innerHeight - r.top + TOAST_GAP);
  }
  el.style.bottom = `${bottom}px`;
}

export function ToastHost() {
  const [, setTick] = useState(0);
  const el = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const fn = () => setTick((t) => t + 1);
    toastListeners.add(fn);
    return () => {
      toastListeners.delete(fn);
    };
  }, []);
  const t = toast;
  useLayoutEffect(() => {
    if (!t || !el.current) return;
    const place = () => el.current && placeToast(el.current);
    place();
    window.addEventListener('resize', place);
    return () => window.removeEventListener('resize', place);
  }, [t?.id]);
  if (!t) return null;
  return (
    <div class="toast" role="status" aria-live="polite" data-testid="toast" data-toast-id={t.id} key={t.id} ref={el}>
      <span class="toast-message">{t.message}</span>
      {t.action && (
        <button
          type="button"
          class="toast-action"
          onClick={() => {
            const run = t.action!.run;
            removeToast(t.id);
            run();
          }}
        >
          {t.action.label}
        </button>
      )}
    </div>
  );
}
