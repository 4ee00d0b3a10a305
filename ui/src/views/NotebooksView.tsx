// The notebook list: stacks with their notebooks, then loose notebooks, with note counts and the
// latest change. Also the header and filter field that the tag list shares.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';
import { BookOpen, Layers, Menu, Plus, Search } from 'lucide-preact';
import type { View } from '../api';
import { useApi, useRemote } from '../context';
import { useRoute } from '../route';
import { useNoteActions } from '../shell/actions';
import { EntityMenuButton } from '../shell/entity_menus';
import { ViewIcon } from '../shell/icons';
import { getNotebookList, type NotebookList } from './management_api';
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
      <button class="icon-btn menu-toggle" aria-label="Izvēlne" title="Izvēlne" onClick={() => ctx.setMobilePane('sidebar')}>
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

export function NotebooksView() {
  const api = useApi();
  const ctx = useRoute();
  const actions = useNoteActions();
  const [filter, setFilter] = useState('');
  const { data } = useRemote<NotebookList>(() => getNotebookList(api, filter), [filter]);

  const openNotebook = (id: string) => {
    ctx.setMobilePane('list');
    void ctx.navigate({ view: { kind: 'notebook', id }, noteId: null });
  };

  return (
    <section class="mgmt manage" aria-label="Piezīmju grāmatas" data-testid="view-notebooks">
      <ManageHeader
        kind="notebooks"
        title="Piezīmju grāmatas"
        button=" Jauna piezīmju grāmata"
        onButton={() => void actions.createNotebook()}
      />
      <div class="manage-filter-row">
        <FilterField placeholder="Atrast piezīmju grāmatu…" value={filter} onInput={setFilter} />
      </div>
      <div class="mgmt-body">
        <div class="manage-inner">
          {data?.empty ? (
            <p class="manage-empty" data-testid="manage-empty">
              {data.empty}
            </p>
          ) : (
            data && (
              <table class="manage-table" data-testid="notebook-table">
                <thead>
                  <tr>
                    <th class="col-name">Nosaukums</th>
                    <th class="col-count">Piezīmes</th>
                    <th class="col-updated">Atjaunināta</th>
                    <th class="col-actions" />
                  </tr>
                </thead>
                <tbody>
                  {data.rows.map((row) =>
                    row.type === 'stack' ? (
                      <tr class="stack-row" key={`stack:${row.name}`} data-testid="stack-row" data-name={row.name}>
                        {/* The name spans the name and count columns; the date cell stays its own so
                            that hiding the date column in the narrow layout keeps the columns aligned. */}
                        <td colSpan={2}>
                          <span class="manage-name">
                            <Layers class="icon" size={16} />
                            <ListLink view={{ kind: 'stack', name: row.name }} fragment={row.fragment}>
                              {row.name}
                            </ListLink>
                          </span>
                        </td>
                        <td class="col-updated" />
                        <td class="col-actions">
                          <EntityMenuButton where="row" kind="stack" target={row.name} align="right" />
                        </td>
                      </tr>
                    ) : (
                      <tr
                        class={`notebook-row${row.inStack ? ' in-stack' : ''}`}
                        key={row.id}
                        data-testid="notebook-row"
                        data-name={row.name}
                        onDblClick={(e) => {
                          // The menu button is part of the row but not a way into the notebook.
                          if ((e.target as HTMLElement).closest('.col-actions')) return;
                          openNotebook(row.id);
                        }}
                      >
                        <td class="col-name">
                          <span class="manage-name">
                            <BookOpen class="icon" size={16} />
                            <ListLink view={{ kind: 'notebook', id: row.id }} fragment={row.fragment}>
                              {row.name}
                            </ListLink>
                            {row.badge && (
                              <span class="badge" data-testid="default-badge">
                                {row.badge}
                              </span>
                            )}
                          </span>
                        </td>
                        <td class="col-count" data-testid="notebook-count">
                          {row.count}
                        </td>
                        <td class="col-updated" data-testid="notebook-updated">
                          {row.updated}
                        </td>
                        <td class="col-actions">
                          <EntityMenuButton where="row" kind="notebook" target={row.id} align="right" />
                        </td>
                      </tr>
                    ),
                  )}
                </tbody>
              </table>
            )
          )}
        </div>
      </div>
    </section>
  );
}
