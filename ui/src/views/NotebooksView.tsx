// The notebook list: stacks with their notebooks, then loose notebooks, with note counts and the
// latest change.
import { useState } from 'preact/hooks';
import { BookOpen, Layers } from 'lucide-preact';
import { useApi, useRemote } from '../context';
import { useRoute } from '../route';
import { texts } from '../texts';
import { useNoteActions } from '../shell/actions';
import { EntityMenuButton } from '../shell/entity_menus';
import { ListLink, ManageView } from './ManageView';
import type { NotebookList } from '../bridge_api';

export function NotebooksView() {
  const t = texts();
  const api = useApi();
  const ctx = useRoute();
  const actions = useNoteActions();
  const [filter, setFilter] = useState('');
  const { data } = useRemote<NotebookList>(() => api.getNotebookList(filter), [filter]);

  const openNotebook = (id: string) => {
    ctx.setMobilePane('list');
    void ctx.navigate({ view: { kind: 'notebook', id }, noteId: null });
  };

  return (
    <ManageView
      kind="notebooks"
      title={t.notebooks}
      button={t.newNotebook}
      onButton={() => void actions.createNotebook()}
      filterPlaceholder={t.findNotebook}
      filter={filter}
      onFilter={setFilter}
      empty={data?.empty}
    >
      {data && (
        <table class="manage-table" data-testid="notebook-table">
          <thead>
            <tr>
              <th class="col-name">{t.name}</th>
              <th class="col-count">{t.notes}</th>
              <th class="col-updated">{t.updated}</th>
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
      )}
    </ManageView>
  );
}
