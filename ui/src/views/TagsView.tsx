// The tag list: tags grouped by their first letter, each a chip with its note count that opens
// the tag's notes.
import { useState } from 'preact/hooks';
import { useApi, useRemote } from '../context';
import { useNoteActions } from '../shell/actions';
import { texts } from '../texts';
import { EntityMenuButton } from '../shell/entity_menus';
import type { TagList } from '../bridge_api';
import { ListLink, ManageView } from './ManageView';

export function TagsView() {
  const t = texts();
  const api = useApi();
  const actions = useNoteActions();
  const [filter, setFilter] = useState('');
  const { data } = useRemote<TagList>(() => api.getTagList(filter), [filter]);

  return (
    <ManageView
      kind="tags"
      title={t.tags}
      button={t.newTag}
      onButton={() => void actions.createTag()}
      filterPlaceholder={t.findTag}
      filter={filter}
      onFilter={setFilter}
      empty={data?.empty}
      innerClass="tag-index"
    >
      {data?.groups.map((g) => (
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
      ))}
    </ManageView>
  );
}
