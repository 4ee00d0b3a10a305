// The notebook chooser: a search field over the notebooks and, when no notebook has the typed
// name, an entry that creates one. The core filters the list and decides the create entry.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { BookOpen, Check, Plus } from 'lucide-preact';
import type { NotebookChoice } from '../bridge_api';
import { useApi, useRemote } from '../context';
import { dialogs, Modal } from './dialogs';
import { takeTypeAhead } from './type_ahead';
import { texts } from '../texts';

function ChooserBody({ title, currentId, done }: { title: string; currentId: string | null; done: (id?: string) => void }) {
  const api = useApi();
  // Keys typed while the chooser was on its way are the start of the search.
  const [filter, setFilter] = useState(takeTypeAhead);
  const field = useRef<HTMLInputElement>(null);
  const { data } = useRemote<NotebookChoice>(() => api.notebookChooser(filter, currentId), [filter]);
  const creating = useRef(false);
  useLayoutEffect(() => field.current?.focus(), []);

  const create = async (name: string) => {
    if (creating.current) return;
    creating.current = true;
    try {
      const nb = await api.createNotebook(name, null);
      done(nb.id);
    } finally {
      creating.current = false;
    }
  };

  return (
    <Modal title={title} onClose={() => done(undefined)}>
      <form
        class="chooser"
        onSubmit={(e) => {
          // Enter takes the first entry shown.
          e.preventDefault();
          if (!data) return;
          if (data.items.length > 0) done(data.items[0].id);
          else if (data.create) void create(data.create.name);
        }}
      >
        <input
          ref={field}
          class="modal-field"
          type="search"
          placeholder={texts().searchNotebook}
          aria-label={texts().searchNotebook}
          autocomplete="off"
          value={filter}
          onInput={(e) => setFilter(e.currentTarget.value)}
        />
        <div class="chooser-list" role="listbox" aria-label={title} data-testid="notebook-chooser">
          {data?.items.map((nb) => (
            <button
              type="button"
              key={nb.id}
              role="option"
              aria-selected={nb.current}
              class={`chooser-item${nb.current ? ' current' : ''}`}
              data-notebook-id={nb.id}
              onClick={() => done(nb.id)}
            >
              <BookOpen class="icon" size={15} />
              <span class="chooser-name">{nb.name}</span>
              {nb.stack !== null && <span class="chooser-stack">{nb.stack}</span>}
              {nb.current && <Check class="icon tick" size={15} />}
            </button>
          ))}
          {data?.create && (
            <button type="button" role="option" aria-selected={false} class="chooser-item create" onClick={() => void create(data.create!.name)}>
              <Plus class="icon" size={15} />
              <span class="chooser-name">{data.create.label}</span>
            </button>
          )}
        </div>
      </form>
    </Modal>
  );
}

/** Resolves with the chosen (or newly created) notebook's id, or null when closed. */
export async function chooseNotebook(title: string, currentId: string | null): Promise<string | null> {
  const id = await dialogs.custom<string>((done) => <ChooserBody title={title} currentId={currentId} done={done} />);
  return id ?? null;
}
