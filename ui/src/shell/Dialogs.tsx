// Modal dialogs: the confirmation (title, muted message, two buttons) and the prompt (title and
// one text field).
import { render } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

type Options = { title: string; message?: string; confirm?: string; danger?: boolean };

function ConfirmDialog({ opts, done }: { opts: Options; done: (ok: boolean) => void }) {
  const ok = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    ok.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        done(false);
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);
  return (
    <div class="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && done(false)}>
      <div class="modal" role="dialog" aria-modal="true" aria-labelledby="confirm-title">
        <h2 id="confirm-title">{opts.title}</h2>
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
          <button class="btn" onClick={() => done(false)}>
            Atcelt
          </button>
          <button ref={ok} class={`btn ${opts.danger ? 'danger-solid' : 'primary'}`} onClick={() => done(true)}>
            {opts.confirm ?? 'Labi'}
          </button>
        </div>
      </div>
    </div>
  );
}

// Resolves true only when the confirm button is pressed.
export function confirmDialog(opts: Options): Promise<boolean> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const previous = document.activeElement as HTMLElement | null;
    const done = (v: boolean) => {
      render(null, host);
      host.remove();
      previous?.focus?.();
      resolve(v);
    };
    render(<ConfirmDialog opts={opts} done={done} />, host);
  });
}

type PromptOptions = { title: string; label?: string; initial?: string; placeholder?: string; confirm?: string };

function PromptDialog({ opts, done }: { opts: PromptOptions; done: (v: string | null) => void }) {
  const [text, setText] = useState(opts.initial ?? '');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    field.current?.focus();
    field.current?.select();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        done(null);
      }
    };
    document.addEventListener('keydown', onKey, true);
    return () => document.removeEventListener('keydown', onKey, true);
  }, []);
  const value = text.trim();
  return (
    <div class="modal-layer" onMouseDown={(e) => e.target === e.currentTarget && done(null)}>
      <div class="modal" role="dialog" aria-modal="true" aria-labelledby="prompt-title">
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (value) done(value);
        }}
      >
        <h2 id="prompt-title">{opts.title}</h2>
        {opts.label && <label class="modal-label" for="prompt-field">{opts.label}</label>}
        <input
          id="prompt-field"
          ref={field}
          class="modal-field"
          value={text}
          placeholder={opts.placeholder}
          onInput={(e) => setText(e.currentTarget.value)}
        />
        <div class="modal-buttons">
          <button type="button" class="btn" onClick={() => done(null)}>
            Atcelt
          </button>
          <button type="submit" class="btn primary" disabled={!value}>
            {opts.confirm ?? 'Saglabāt'}
          </button>
        </div>
      </form>
      </div>
    </div>
  );
}

// Resolves with the trimmed text, or null when cancelled.
export function promptDialog(opts: PromptOptions): Promise<string | null> {
  return new Promise((resolve) => {
    const host = document.createElement('div');
    document.body.appendChild(host);
    const previous = document.activeElement as HTMLElement | null;
    const done = (v: string | null) => {
      render(null, host);
      host.remove();
      previous?.focus?.();
      resolve(v);
    };
    render(<PromptDialog opts={opts} done={done} />, host);
  });
}
