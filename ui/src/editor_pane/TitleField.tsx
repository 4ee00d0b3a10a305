// The note's title: large bold type; ↩ or ↓ moves into the body instead of acting here.
import type { Ref } from 'preact';
import { texts } from '../texts';

export function TitleField({
  value,
  readOnly,
  inputRef,
  onInput,
  onLeave,
}: {
  value: string;
  readOnly: boolean;
  inputRef: Ref<HTMLInputElement>;
  onInput: (text: string) => void;
  onLeave: () => void;
}) {
  return (
    <input
      ref={inputRef}
      class="note-title"
      data-testid="note-title"
      placeholder={texts().name}
      aria-label={texts().name}
      value={value}
      readOnly={readOnly}
      spellcheck
      onInput={(e) => onInput(e.currentTarget.value)}
      onKeyDown={(e) => {
        if ((e.key === 'Enter' || e.key === 'ArrowDown') && !e.shiftKey && !e.isComposing) {
          e.preventDefault();
          onLeave();
        }
      }}
    />
  );
}
