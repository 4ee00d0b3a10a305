// The sidebar: account block, search field, new-note row and the navigation tree.
import type { ComponentChildren, JSX } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import {
  ChevronDown,
  ChevronRight,
  ChevronsUpDown,
  DatabaseBackup,
  FileUp,
  HardDrive,
  Import,
  Moon,
  Plus,
  RefreshCw,
  Search,
  Settings,
  Sun,
  LogOut,
  UserX,
  Apple,
  FileText,
  LayoutTemplate,
} from 'lucide-preact';
import type { AccountMenuEntry as MenuEntry, NotebookEntry, Sidebar as SidebarModel, View } from '../bridge_api';
import { useApi, useSession, useVersioned } from '../context';
import { useRoute } from '../route';
import { texts } from '../texts';
import { NEXT_THEME, applyTheme } from '../theme';
import { entityContextItems } from './entity_menus';
import { ContextMenu, MenuButton, type MenuItem } from './menus';
import { ViewIcon } from './icons';
import { useNoteActions } from './actions';
import { keyText } from './keys';
import { downloadBackup } from './backup';
import { dialogs } from './dialogs';
import { chooseImportFiles, importFromAppleNotes } from './import';
import { openDeleteAccountDialog } from './account_delete';

const MENU_ICONS: Record<string, (p: { class: string; size: number }) => JSX.Element> = {
  sync: (p) => <RefreshCw {...p} />,
  importAppleNotes: (p) => <Apple {...p} />,
  importEnex: (p) => <FileUp {...p} />,
  importJex: (p) => <Import {...p} />,
  backupJex: (p) => <DatabaseBackup {...p} />,
  settings: (p) => <Settings {...p} />,
  signOut: (p) => <LogOut {...p} />,
  deleteAccount: (p) => <UserX {...p} />,
};

function indent(level: number): string {
  return `indent-${level}`;
}

function NavRow(props: {
  kind: string;
  label: string;
  count?: number | null;
  active: boolean;
  level?: number;
  onClick: () => void;
  testId?: string;
  icon?: ComponentChildren;
}) {
  return (
    <button
      class={`nav-row ${indent(props.level ?? 0)}${props.active ? ' active' : ''}`}
      aria-current={props.active ? 'page' : undefined}
      data-testid={props.testId}
      onClick={props.onClick}
    >
      {props.icon ?? <ViewIcon kind={props.kind} />}
      <span class="nav-label" title={props.label}>
        {props.label}
      </span>
      {props.count !== undefined && props.count !== null && <span class="nav-count">{props.count}</span>}
    </button>
  );
}

function Section(props: {
  id: string;
  label: string;
  open: boolean;
  active: boolean;
  onLabel: () => void;
  onToggle: () => void;
  add?: { label: string; enabled: boolean; onClick: () => void };
  children: ComponentChildren;
}) {
  const t = texts();
  return (
    <div class="nav-section" data-section={props.id}>
      <div class={`section-head${props.active ? ' active' : ''}`}>
        <button
          class="chevron"
          aria-label={props.open ? t.collapse : t.expand}
          title={props.open ? t.collapse : t.expand}
          aria-expanded={props.open}
          onClick={props.onToggle}
        >
          {props.open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
        </button>
        <button class="section-label" onClick={props.onLabel}>
          {props.label}
        </button>
        {props.add && (
          <button
            class="section-add"
            aria-label={props.add.label}
            title={props.add.label}
            disabled={!props.add.enabled}
            onClick={props.add.onClick}
          >
            <Plus size={15} />
          </button>
        )}
      </div>
      {props.open && <div class="section-body">{props.children}</div>}
    </div>
  );
}

export function Sidebar() {
  const t = texts();
  const api = useApi();
  const { prefs, setPrefs } = useSession();
  const ctx = useRoute();
  const actions = useNoteActions();
  // The core sends the first starred notes; the rest only once the user asks for them.
  const [allShortcuts, setAllShortcuts] = useState(false);
  // Asked for the view alone: opening a note changes nothing the core sends here (the open
  // starred note is marked below), so it asks for nothing.
  const viewKey = JSON.stringify(ctx.route.view);
  const { data, reload } = useVersioned<SidebarModel>(
    (have) => api.getSidebar({ view: ctx.route.view, noteId: null }, allShortcuts, have),
    [viewKey, prefs, allShortcuts],
    (parts) => parts.sidebar,
  );
  const [query, setQuery] = useState(ctx.route.view.kind === 'search' ? ctx.route.view.query : '');

  // The field keeps its text when another view opens; a search route from outside fills it.
  useEffect(() => {
    if (ctx.route.view.kind === 'search') setQuery(ctx.route.view.query);
  }, [ctx.route.view.kind === 'search' ? ctx.route.view.query : null]);

  if (!data) return <aside class="sidebar" />;

  const go = (view: View) => {
    ctx.setMobilePane('list');
    void ctx.navigate({ view, noteId: null });
  };
  const toggle = async (id: string) => {
    setPrefs(await api.toggleSidebarSection(id));
    reload();
  };

  const accountItems: MenuItem[] = [];
  for (const m of data.account.menu) {
    if (m.separatorBefore) accountItems.push({ separator: true });
    accountItems.push(accountItem(m));
  }

  // Pending changes go out first (with a network); the dialog says what would still be lost.
  async function signOut() {
    try {
      const plan = await api.prepareSignOut();
      const ok = await dialogs.confirm({ title: plan.title, message: plan.message, confirm: plan.confirm, danger: plan.danger });
      if (ok) await api.signOut();
    } catch (e) {
      console.error('[session] sign-out', e);
    }
  }

  function accountItem(m: MenuEntry): MenuItem {
    const p = { class: 'icon', size: 16 };
    if (m.id === 'theme') {
      return {
        label: m.label,
        disabled: !m.enabled,
        icon: prefs.theme === 'dark' ? <Moon {...p} /> : <Sun {...p} />,
        onSelect: async () => {
          const next = NEXT_THEME[prefs.theme];
          applyTheme(next);
          setPrefs(await api.setTheme(next));
        },
      };
    }
    const onSelect =
      m.id === 'settings'
        ? () => {
            ctx.setMobilePane('list');
            void ctx.setView({ kind: 'settings' });
          }
        : m.id === 'backupJex'
          ? () => void downloadBackup(api)
          : m.id === 'sync'
            ? () => void api.syncNow().catch((e) => console.error('[sync]', e))
            : m.id === 'signOut'
              ? () => void signOut()
              : m.id === 'deleteAccount'
                ? () => void openDeleteAccountDialog(api)
              : m.id === 'importEnex' || m.id === 'importJex'
                ? () => chooseImportFiles(api, m.id === 'importEnex' ? 'enex' : 'jex')
                : m.id === 'importAppleNotes'
                  ? () => void importFromAppleNotes(api)
                  : () => {};
    return { label: m.label, disabled: !m.enabled, icon: MENU_ICONS[m.id]?.(p), onSelect };
  }

  const newItems: MenuItem[] = [
    {
      label: t.newNoteFromTemplateMenu,
      icon: <FileText class="icon" size={16} />,
      onSelect: () => void actions.newNoteFromTemplate().catch((e) => console.error('[actions]', e)),
    },
    {
      label: t.newTemplate,
      icon: <LayoutTemplate class="icon" size={16} />,
      onSelect: () => void actions.newTemplate(),
    },
  ];

  const nb = (n: NotebookEntry, level: number) => (
    <ContextMenu key={n.id} items={entityContextItems('sidebar', 'notebook', n.id)}>
      <NavRow
        kind="notebook"
        label={n.name}
        count={n.count}
        active={n.active}
        level={level}
        testId={`nav-notebook-${n.id}`}
        onClick={() => go({ kind: 'notebook', id: n.id })}
      />
    </ContextMenu>
  );

  return (
    <aside class="sidebar" aria-label={t.navigation}>
      <div class="account">
        <MenuButton items={accountItems} class="account-btn" label={data.account.name} testId="account">
          <span class="avatar" aria-hidden="true">
            {data.account.initial}
          </span>
          <span class="account-text">
            <span class="account-name">{data.account.name}</span>
            <span class={`sync-status sync-${data.account.status.state}`} title={data.account.status.tooltip ?? undefined} data-testid="sync-status">
              {data.account.status.state === 'offline-only' ? (
                <HardDrive class="icon" size={12} />
              ) : (
                <RefreshCw class={`icon${data.account.status.spinning ? ' spin' : ''}`} size={12} />
              )}
              {data.account.status.text}
            </span>
          </span>
          <ChevronsUpDown class="icon account-chevron" size={14} />
        </MenuButton>
      </div>

      <form
        class="search-box"
        role="search"
        onSubmit={(e) => {
          e.preventDefault();
          const q = query.trim();
          if (q) go({ kind: 'search', query: q });
        }}
      >
        <Search size={15} />
        <input
          id="global-search"
          type="search"
          placeholder={t.search}
          autocomplete="off"
          spellcheck={false}
          value={query}
          onInput={(e) => setQuery(e.currentTarget.value)}
        />
        <span class="kbd" aria-hidden="true">
          {keyText('⌘K')}
        </span>
      </form>

      <div class="new-row">
        <button class="new-note-btn" data-testid="new-note" onClick={() => void actions.newNote()}>
          <Plus size={16} />
          {t.newNote}
        </button>
        <MenuButton items={newItems} align="right" class="new-menu-btn" label={t.newNoteFromTemplate} title={t.fromTemplate}>
          <ChevronDown size={15} />
        </MenuButton>
      </div>

      <nav class="nav" data-testid="nav">
        <NavRow kind="all" label={t.notes} count={data.all.count} active={data.all.active} testId="nav-all" onClick={() => go({ kind: 'all' })} />

        <Section
          id="shortcuts"
          label={t.shortcuts}
          open={data.shortcuts.open}
          active={data.shortcuts.active}
          onLabel={() => go({ kind: 'shortcuts' })}
          onToggle={() => toggle('shortcuts')}
        >
          {data.shortcuts.notes.length === 0 && <div class="nav-hint">{data.shortcuts.emptyText}</div>}
          {data.shortcuts.notes.map((n) => (
              <NavRow
                key={n.id}
                kind="note"
                label={n.title}
                active={n.id === ctx.route.noteId}
                level={1}
                onClick={() => {
                  ctx.setMobilePane('editor');
                  void ctx.navigate({ view: { kind: 'shortcuts' }, noteId: n.id });
                }}
              />
          ))}
          {data.shortcuts.showAll && (
            <button class="nav-row indent-1 nav-more" data-testid="shortcuts-show-all" onClick={() => setAllShortcuts(true)}>
              <span class="nav-label">{data.shortcuts.showAll}</span>
              <span class="nav-count">{data.shortcuts.total}</span>
            </button>
          )}
        </Section>

        <div class="nav-divider" />
        <NavRow
          kind="reminders"
          label={t.reminders}
          count={data.reminders.show ? data.reminders.count : null}
          active={data.reminders.active}
          testId="nav-reminders"
          onClick={() => go({ kind: 'reminders' })}
        />
        <NavRow
          kind="tasks"
          label={t.tasks}
          count={data.tasks.show ? data.tasks.count : null}
          active={data.tasks.active}
          testId="nav-tasks"
          onClick={() => go({ kind: 'tasks' })}
        />

        <Section
          id="notebooks"
          label={t.notebooks}
          open={data.notebooks.open}
          active={data.notebooks.active}
          onLabel={() => go({ kind: 'notebooks' })}
          onToggle={() => toggle('notebooks')}
          add={{ label: t.add, enabled: true, onClick: () => void actions.createNotebook() }}
        >
          {data.notebooks.stacks.map((s) => (
            <div key={`stack:${s.name}`} data-stack={s.name}>
              <ContextMenu items={entityContextItems('sidebar', 'stack', s.name)}>
              <div class={`nav-row stack-row indent-1${s.active ? ' active' : ''}`}>
                <button
                  class="chevron"
                  aria-label={s.open ? t.collapse : t.expand}
                  title={s.open ? t.collapse : t.expand}
                  aria-expanded={s.open}
                  onClick={() => toggle(`stack:${s.name}`)}
                >
                  {s.open ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
                </button>
                <button class="stack-label" onClick={() => go({ kind: 'stack', name: s.name })}>
                  <ViewIcon kind="stack" />
                  <span class="nav-label">{s.name}</span>
                  <span class="nav-count">{s.count}</span>
                </button>
              </div>
              </ContextMenu>
              {s.open && s.notebooks.map((n) => nb(n, 2))}
            </div>
          ))}
          {data.notebooks.loose.map((n) => nb(n, 1))}
        </Section>

        <Section
          id="tags"
          label={t.tags}
          open={data.tags.open}
          active={data.tags.active}
          onLabel={() => go({ kind: 'tags' })}
          onToggle={() => toggle('tags')}
          add={{ label: t.add, enabled: true, onClick: () => void actions.createTag() }}
        >
          {data.tags.items.length === 0 ? (
            <div class="nav-hint">{data.tags.emptyText}</div>
          ) : (
            data.tags.items.map((t) => (
              <ContextMenu key={t.id} items={entityContextItems('sidebar', 'tag', t.id)}>
                <NavRow kind="tag" label={t.name} count={t.count} active={t.active} level={1} onClick={() => go({ kind: 'tag', id: t.id })} />
              </ContextMenu>
            ))
          )}
        </Section>

        {data.searches && (
          <Section
            id="searches"
            label={t.savedSearches}
            open={data.searches.open}
            active={false}
            onLabel={() => toggle('searches')}
            onToggle={() => toggle('searches')}
          >
            {data.searches.items.map((s) => (
              <ContextMenu key={s.id} items={entityContextItems('sidebar', 'search', s.id)}>
                <NavRow kind="search" label={s.name} active={s.active} level={1} onClick={() => go({ kind: 'search', query: s.query })} />
              </ContextMenu>
            ))}
          </Section>
        )}

        <div class="nav-divider" />
        <NavRow
          kind="templates"
          label={t.templates}
          count={data.templates.show ? data.templates.count : null}
          active={data.templates.active}
          testId="nav-templates"
          onClick={() => go({ kind: 'templates' })}
        />
        <NavRow
          kind="trash"
          label={t.trash}
          count={data.trash.show ? data.trash.count : null}
          active={data.trash.active}
          testId="nav-trash"
          onClick={() => go({ kind: 'trash' })}
        />
      </nav>
    </aside>
  );
}
