// The frame the notebook and tag lists share: header with the main button, the filter field, and
// the body that shows the core's empty-list text instead of the list when there is one.
import type { ComponentChildren } from 'preact';
import { Menu, Plus, Search } from 'lucide-preact';
import type { View } from '../bridge_api';
import { useRoute } from '../route';
import { texts } from '../texts';
import { ViewIcon } from '../shell/icons';
import '../styles/manage.css';

/** The header of a management view: menu button (narrow layout only), icon, title, main button. */
export function ManageHeader({
  kind,
  title,
  button,
  onButton,
}: {
  kind: string;
  title: string;
  button: string;
  onButton: () => void;
}) {
  const ctx = useRoute();
  return (
    <header class="pane-header manage-header">
      <button class="icon-btn menu-toggle" aria-label={texts().menu} title={texts().menu} onClick={() => ctx.setMobilePane('sidebar')}>
        <Menu size={18} />
      </button>
      <ViewIcon kind={kind} size={18} />
      <h1 class="pane-title" title={title}>
        {title}
      </h1>
      <button type="button" class="btn primary manage-main" data-testid="manage-main" onClick={onButton}>
        <Plus size={16} />
        <span class="manage-main-label">{button}</span>
      </button>
    </header>
  );
}

export function FilterField({ placeholder, value, onInput }: { placeholder: string; value: string; onInput: (v: string) => void }) {
  return (
    <label class="manage-filter">
      <Search size={15} class="icon" />
      <input
        type="search"
        placeholder={placeholder}
        aria-label={placeholder}
        autocomplete="off"
        spellcheck={false}
        value={value}
        data-testid="manage-filter"
        onInput={(e) => onInput(e.currentTarget.value)}
      />
    </label>
  );
}

/** A link to a note list: a real address for the browser, navigation through the route context. */
export function ListLink({ view, fragment, children }: { view: View; fragment: string; children: ComponentChildren }) {
  const ctx = useRoute();
  return (
    <a
      href={fragment}
      class="manage-link"
      onClick={(e) => {
        if (e.button !== 0 || e.metaKey || e.ctrlKey || e.shiftKey || e.altKey) return;
        e.preventDefault();
        ctx.setMobilePane('list');
        void ctx.navigate({ view, noteId: null });
      }}
    >
      {children}
    </a>
  );
}

export function ManageView({
  kind,
  title,
  button,
  onButton,
  filterPlaceholder,
  filter,
  onFilter,
  empty,
  innerClass,
  children,
}: {
  kind: 'notebooks' | 'tags';
  title: string;
  button: string;
  onButton: () => void;
  filterPlaceholder: string;
  filter: string;
  onFilter: (v: string) => void;
  empty: string | null | undefined;
  innerClass?: string;
  children: ComponentChildren;
}) {
  return (
    <section class="mgmt manage" aria-label={title} data-testid={`view-${kind}`}>
      <ManageHeader kind={kind} title={title} button={button} onButton={onButton} />
      <div class="manage-filter-row">
        <FilterField placeholder={filterPlaceholder} value={filter} onInput={onFilter} />
      </div>
      <div class="mgmt-body">
        <div class={`manage-inner${innerClass ? ` ${innerClass}` : ''}`}>
          {empty ? (
            <p class="manage-empty" data-testid="manage-empty">
              {empty}
            </p>
          ) : (
            children
          )}
        </div>
      </div>
    </section>
  );
}
