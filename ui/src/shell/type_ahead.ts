// Keys typed between choosing a menu item and the dialog it opens would land on nothing: the menu
// is gone and the dialog may wait for the core's answer first ("Pārvietot…" asks the core which
// dialog to show). They are kept, and the dialog's text field starts with them.
const LIMIT_MS = 2000;

let pending: { text: string; end: () => void } | null = null;

const nothingFocused = () => !document.activeElement || document.activeElement === document.body;

/** Starts keeping the keys typed while nothing has the focus; a press, Escape, a focused element
 * or two seconds end it. */
export function keepTypeAhead(): void {
  pending?.end();
  const state = {
    text: '',
    end: () => {
      if (pending === state) pending = null;
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('mousedown', state.end, true);
      clearTimeout(timer);
    },
  };
  const onKey = (e: KeyboardEvent) => {
    if (!nothingFocused() || e.key === 'Escape') return state.end();
    if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return;
    if ([...e.key].length === 1) state.text += e.key;
    else if (e.key === 'Backspace') state.text = [...state.text].slice(0, -1).join('');
  };
  const timer = setTimeout(state.end, LIMIT_MS);
  window.addEventListener('keydown', onKey, true);
  window.addEventListener('mousedown', state.end, true);
  pending = state;
}

/** The keys kept so far (usually none); keeping ends. */
export function takeTypeAhead(): string {
  const text = pending?.text ?? '';
  pending?.end();
  return text;
}
