// The tag bar at the foot of the pane: the note's chips and an input that commits names. The
// core suggests tags and decides what a typed name or ↩ adds.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Tag, X } from 'lucide-preact';
import { fill, texts } from '../texts';
import type { Api, EditorNote, TagRef } from '../bridge_api';

const HIDE_DELAY_MS = 150;

export function TagBar({ noteId, tags, api }: { noteId: string; tags: EditorNote['tags']; api: Api }) {
  const [text, setText] = useState('');
  const [suggestions, setSuggestions] = useState<TagRef[]>([]);
  const [highlight, setHighlight] = useState(0);
  const [open, setOpen] = useState(false);
  const hideTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const asked = useRef(0);
  const textRef = useRef('');
  textRef.current = text;

  const suggest = (input: string) => {
    const mine = ++asked.current;
    api.getTagSuggestions(noteId, input).then(
      (list) => {
        if (mine === asked.current) setSuggestions(list);
      },
      (e) => console.error('[editor] tag suggestions failed', e),
    );
  };

  // The note's tags changed (here or elsewhere): what is on offer changes with them.
  const tagKey = tags.items.map((t) => t.id).join(',');
  useEffect(() => {
    if (open) suggest(textRef.current);
  }, [tagKey]);
  useEffect(() => () => {
    if (hideTimer.current) clearTimeout(hideTimer.current);
  }, []);

  const committed = (ok: boolean) => {
    if (!ok) return;
    setText('');
    setHighlight(0);
    suggest('');
  };
  const commitText = (input: string) =>
    api.commitNoteTag(noteId, input, false, null).then((r) => committed(r.committed));
  const commitEnter = () =>
    api
      .commitNoteTag(noteId, text, true, suggestions[highlight]?.id ?? null)
      .then((r) => committed(r.committed));
  const pick = (tagId: string) => api.addNoteTag(noteId, tagId).then((r) => committed(r.committed));

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      void commitEnter();
    } else if (e.key === 'ArrowDown') {
      e.preventDefault();
      setHighlight((h) => Math.min(h + 1, Math.max(suggestions.length - 1, 0)));
    } else if (e.key === 'ArrowUp') {
      e.preventDefault();
      setHighlight((h) => Math.max(h - 1, 0));
    } else if (e.key === 'Backspace' && text === '' && tags.items.length > 0) {
      e.preventDefault();
      void api.removeNoteTag(noteId, tags.items[tags.items.length - 1].id);
    }
  };

  const showList = open && suggestions.length > 0;
  return (
    // Along the window's bottom edge: toasts keep above it.
    <div class="tag-bar" data-testid="tag-bar" data-toast-avoid="">
      <Tag size={15} class="tag-bar-icon" aria-hidden="true" />
      {tags.items.map((t) => (
        <span class="tag-chip" key={t.id} data-testid="tag-chip">
          <span>{t.name}</span>
          {tags.removable && (
            <button
              class="tag-chip-remove"
              aria-label={fill(texts().removeTag, { name: t.name })}
              title={fill(texts().removeTag, { name: t.name })}
              onClick={() => void api.removeNoteTag(noteId, t.id)}
            >
              <X size={12} />
            </button>
          )}
        </span>
      ))}
      {tags.input && (
        <span class="tag-input-wrap">
          {showList && (
            <ul class="tag-suggestions" role="listbox" data-testid="tag-suggestions">
              {suggestions.map((s, i) => (
                <li
                  key={s.id}
                  role="option"
                  aria-selected={i === highlight}
                  class={i === highlight ? 'active' : ''}
                  onMouseDown={(e) => {
                    // Keeps the focus in the input.
                    e.preventDefault();
                    void pick(s.id);
                  }}
                >
                  {s.name}
                </li>
              ))}
            </ul>
          )}
          <input
            class="tag-input"
            data-testid="tag-input"
            aria-label={texts().addTag}
            placeholder={tags.placeholder}
            value={text}
            onFocus={() => {
              if (hideTimer.current) clearTimeout(hideTimer.current);
              setOpen(true);
              suggest(text);
            }}
            onBlur={() => {
              hideTimer.current = setTimeout(() => setOpen(false), HIDE_DELAY_MS);
            }}
            onInput={(e) => {
              const value = e.currentTarget.value;
              setHighlight(0);
              if (value.endsWith(',')) {
                setText(value);
                void commitText(value);
                return;
              }
              setText(value);
              suggest(value);
            }}
            onKeyDown={onKeyDown}
          />
        </span>
      )}
    </div>
  );
}
