// The tag list: tags grouped by their first letter, each a chip with its note count that opens
// the tag's notes.
import { useState } from 'preact/hooks';
import { useApi, useRemote } from '../context';
import { useNoteActions } from '../shell/actions';
import { EntityMenuButton } from '../shell/entity_menus';
import { getTagList, type TagList } from './management_api';
import { FilterField, ListLink, ManageHeader } from './NotebooksView';
import '../styles/manage.css';

export function TagsView() {
  const api = useApi();
  const actions = useNoteActions();
  const [filter, setFilter] = useState('');
  const { data } = useRemote<TagList>(() => getTagList(api, filter), [filter]);

  return (
    <section class="mgmt manage" aria-label="Birkas" data-testid="view-tags">
      <ManageHeader kind="tags" title="Birkas" button=" Jauna birka" onButton={() => void actions.createTag()} />
      <div class="manage-filter-row">
        <FilterField placeholder="Atrast birku…" value={filter} onInput={setFilter} />
      </div>
      <div class="mgmt-body">
        <div class="manage-inner tag-index">
          {data?.empty ? (
            <p class="manage-empty" data-testid="manage-empty">
              {data.empty}
            </p>
          ) : (
            data?.groups.map((g) => (
              <section class="tag-group" key={g.letter} data-testid="tag-group" data-letter={g.letter}>
                <h2 class="tag-letter">{g.letter}</h2>
                <ul class="tag-rows">
                  {g.tags.map((t) => (
                    <li class="tag-row" key={t.id} data-testid="tag-row" data-name={t.name}>
                      <ListLink view={{ kind: 'tag', id: t.id }} fragment={t.fragment}>
                        <span class="tag-chip">
                          {t.name} <span class="tag-count">{t.count}</span>
                        </span>
                      </ListLink>
                      <EntityMenuButton where="row" kind="tag" target={t.id} align="right" />
                    </li>
                  ))}
                </ul>
              </section>
            ))
          )}
        </div>
      </div>
    </section>
  );
}
