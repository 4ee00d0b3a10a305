// The pane's top bar: back (narrow layout), focus mode, notebook, edit time, a slot for the
// reminder button, the shortcut star and the "Vairāk" menu.
import type { ComponentChildren } from 'preact';
import { ArrowLeft, Book, Ellipsis, Maximize2, Minimize2, Star } from 'lucide-preact';
import { DropdownMenu, type MenuItem } from '../shell/menus';
import { texts } from '../texts';
import type { EditorNote } from '../bridge_api';

export function TopBar({
  model,
  focusMode,
  onBack,
  onFocusMode,
  onNotebook,
  onStar,
  menuItems,
  reminderSlot,
}: {
  model: EditorNote;
  focusMode: boolean;
  onBack: () => void;
  onFocusMode: () => void;
  onNotebook: () => void;
  onStar: () => void;
  menuItems: () => MenuItem[];
  reminderSlot?: ComponentChildren;
}) {
  const t = texts();
  const focusTitle = focusMode ? t.leaveFocusMode : t.focusMode;
  return (
    <div class="editor-top" data-testid="editor-top">
      <button class="icon-btn back-btn" aria-label={t.back} title={t.back} onClick={onBack}>
        <ArrowLeft size={18} />
      </button>
      <button
        class={`icon-btn focus-btn${focusMode ? ' active' : ''}`}
        aria-label={focusTitle}
        title={focusTitle}
        aria-pressed={focusMode}
        onClick={onFocusMode}
      >
        {focusMode ? <Minimize2 size={17} /> : <Maximize2 size={17} />}
      </button>
      <button
        class="notebook-btn"
        data-testid="notebook-btn"
        title={model.notebook.title}
        aria-label={model.notebook.title}
        disabled={!model.notebook.enabled}
        onClick={onNotebook}
      >
        <Book size={14} />
        <span>{model.notebook.name}</span>
      </button>
      <span class="edited-at" data-testid="edited-at">
        {model.edited}
      </span>
      <div class="spacer" />
      {reminderSlot}
      {model.star && (
        <button
          class={`icon-btn star-btn${model.star.on ? ' active' : ''}`}
          data-testid="star-btn"
          aria-label={model.star.title}
          title={model.star.title}
          aria-pressed={model.star.on}
          onClick={onStar}
        >
          <Star size={17} fill={model.star.on ? 'currentColor' : 'none'} />
        </button>
      )}
      <DropdownMenu
        align="right"
        items={menuItems}
        trigger={(open, isOpen) => (
          <button
            class={`icon-btn${isOpen ? ' active' : ''}`}
            data-testid="more-btn"
            aria-label={t.more}
            title={t.more}
            aria-haspopup="menu"
            aria-expanded={isOpen}
            onClick={open}
          >
            <Ellipsis size={18} />
          </button>
        )}
      />
    </div>
  );
}
