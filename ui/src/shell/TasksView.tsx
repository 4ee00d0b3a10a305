// The tasks view: checklist items of all notes, grouped by note, toggled through the core.
import { useState } from 'preact/hooks';
import { ArrowRight, Circle, CircleCheck, Menu } from 'lucide-preact';
import type { TaskFilter, Tasks } from '../bridge_api';
import { useApi, useRemote } from '../context';
import { useRoute } from '../route';
import { fill, texts } from '../texts';
import { ViewIcon } from './icons';

export function TasksView() {
  const t = texts();
  const api = useApi();
  const ctx = useRoute();
  const [filter, setFilter] = useState<TaskFilter>('open');
  const { data, reload } = useRemote<Tasks>(() => api.getTasks(filter), [filter]);

  const seg = (f: TaskFilter, label: string) => (
    <button aria-pressed={filter === f} onClick={() => setFilter(f)}>
      {label}
    </button>
  );

  return (
    <section class="mgmt" aria-label={t.tasks} data-testid="tasks-view">
      <header class="pane-header">
        <button class="icon-btn menu-toggle" aria-label={t.menu} title={t.menu} onClick={() => ctx.setMobilePane('sidebar')}>
          <Menu size={18} />
        </button>
        <ViewIcon kind="tasks" size={18} />
        <h1 class="pane-title">{t.tasks}</h1>
      </header>
      <div class="mgmt-body">
        <div class="mgmt-inner">
          <div class="segmented" role="group">
            {seg('open', fill(t.tasksOpen, { count: data?.counts.open ?? 0 }))}
            {seg('done', fill(t.tasksDone, { count: data?.counts.done ?? 0 }))}
            {seg('all', t.tasksAll)}
          </div>
          {data?.empty ? (
            <div class="tasks-empty">
              <p>{data.empty.text}</p>
              <p>{data.empty.hint}</p>
            </div>
          ) : (
            data?.groups.map((g) => (
              <div class="task-group" key={g.noteId}>
                <button
                  class="task-group-title"
                  onClick={() => {
                    ctx.setMobilePane('editor');
                    void ctx.navigate({ view: { kind: 'all' }, noteId: g.noteId });
                  }}
                >
                  <strong>{g.title}</strong>
                  <span class="when">{g.time}</span>
                  <ArrowRight class="icon" size={15} />
                </button>
                {g.items.map((it) => (
                  <div class={`task-item${it.checked ? ' checked' : ''}`} key={it.index}>
                    <button
                      class="card-check"
                      aria-label={it.checked ? t.markTaskOpen : t.markTaskDone}
                      title={it.checked ? t.markTaskOpen : t.markTaskDone}
                      onClick={async () => {
                        await api.setTaskChecked(g.noteId, it.index, !it.checked);
                        reload();
                      }}
                    >
                      {it.checked ? <CircleCheck size={19} /> : <Circle size={19} />}
                    </button>
                    <span class="task-text">{it.text}</span>
                  </div>
                ))}
              </div>
            ))
          )}
        </div>
      </div>
    </section>
  );
}
