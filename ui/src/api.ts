// Typed calls of the bridge methods the shell uses (shapes as the core sends them).
import { Bridge } from './bridge';
import type { ConfirmOptions, PromptOptions } from './shell/dialogs';

export type View =
  | {
      kind:
        | 'all'
        | 'shortcuts'
        | 'reminders'
        | 'tasks'
        | 'templates'
        | 'trash'
        | 'notebooks'
        | 'tags'
        | 'settings'
        | 'admin';
    }
  | { kind: 'notebook'; id: string }
  | { kind: 'tag'; id: string }
  | { kind: 'stack'; name: string }
  | { kind: 'search'; query: string };
export type ViewKind = View['kind'];
export type Route = { view: View; noteId: string | null };
export type SortKey = 'modified_desc' | 'modified_asc' | 'created_desc' | 'created_asc' | 'title_asc' | 'title_desc';
export type Density = 'snippet' | 'compact';
export type Theme = 'system' | 'dark' | 'light';
export type Piece = { text: string; hl: boolean };

export type Session = {
  screen: 'loading' | 'elsewhere' | 'error' | 'open';
  mode: 'local' | 'backend';
  user: null | { id: string; email: string };
  loadingText: string;
  elsewhere: null | { text: string; button: string };
  error: null | { title: string; message: string; button: string };
  storeError: null | string;
  connectionLost: string;
  /** Rows of the local database that could not be read, in words. */
  notice: null | { text: string; button: string };
  syncStatus: string;
};

export type Preferences = {
  noteSort: SortKey;
  noteDensity: Density;
  sidebarOpen: Record<string, boolean>;
  theme: Theme;
};

export type MenuEntry = { id: string; label: string; enabled: boolean; separatorBefore?: boolean };
export type NotebookEntry = { id: string; name: string; count: number; isDefault: boolean; active: boolean };
export type Sidebar = {
  account: {
    name: string;
    initial: string;
    status: { state: string; text: string; tooltip: string | null; spinning: boolean };
    menu: MenuEntry[];
  };
  all: { count: number; active: boolean };
  shortcuts: {
    open: boolean;
    active: boolean;
    // The first starred notes only, unless all were asked for; `total` counts them all.
    notes: { id: string; title: string; active: boolean }[];
    total: number;
    showAll: string | null;
    emptyText: string;
  };
  reminders: { count: number; show: boolean; active: boolean };
  tasks: { count: number; show: boolean; active: boolean };
  notebooks: {
    open: boolean;
    active: boolean;
    stacks: { name: string; count: number; open: boolean; active: boolean; notebooks: NotebookEntry[] }[];
    loose: NotebookEntry[];
  };
  tags: { open: boolean; active: boolean; items: { id: string; name: string; count: number; active: boolean }[]; emptyText: string };
  searches: null | { open: boolean; items: { id: string; name: string; query: string; active: boolean }[] };
  templates: { count: number; show: boolean; active: boolean };
  trash: { count: number; show: boolean; active: boolean };
};

export type NoteCard = {
  id: string;
  title: string;
  titlePieces: Piece[];
  starred: boolean;
  snippet: string;
  snippetEmpty: boolean;
  snippetPieces: Piece[];
  time: string;
  notebook: string | null;
  attachments: number;
  bell: boolean;
  reminder: null | { done: boolean };
  thumbnail: null | string;
  inTrash: boolean;
};

export type NoteList = {
  header: { title: string; icon: string; menu: null | 'notebook' | 'stack' | 'tag' | 'templates' };
  countText: string;
  total: number;
  offset: number;
  toolbar: {
    save: boolean;
    emptyTrash: null | { label: string; enabled: boolean };
    sort: null | { label: string; options: { key: SortKey; label: string; checked: boolean }[] };
    density: null | { value: Density; title: string };
  };
  density: Density;
  empty: null | { text: string; button: null | { label: string; action: 'newNote' | 'newTemplate' } };
  items: NoteCard[];
  selectedIndex: number;
  autoSelect: string | null;
  highlight: string[];
};

export type Tasks = {
  counts: { open: number; done: number };
  groups: { noteId: string; title: string; time: string; items: { index: number; text: string; checked: boolean }[] }[];
  empty: null | { text: string; hint: string };
};

export type NoteRecord = {
  id: string;
  notebook_id: string;
  title: string;
  content: string;
  content_text: string;
  tag_ids: string[];
  is_shortcut: boolean;
  reminder_at: string | null;
  reminder_done_at: string | null;
  trashed_at: string | null;
  is_template: boolean;
  created_at: string;
  modified_at: string;
};

export type NewNote = { note: NoteRecord; route: Route; fragment: string };
export type TaskFilter = 'open' | 'done' | 'all';

// Note actions: the core plans each (what to ask) and runs it with the answer (what follows).
export type ActionArgs = { id?: string; name?: string; stack?: string | null; query?: string; origin?: string };
export type ActionAsk =
  | ({ kind: 'prompt' } & PromptOptions)
  | ({ kind: 'confirm' } & ConfirmOptions)
  | { kind: 'chooser'; title: string; currentId: string | null };
export type ActionPlan = { skip: boolean; ask: ActionAsk | null };
export type ActionOutcome = {
  toast: null | { message: string; action: null | { label: string; action: string; args: ActionArgs } };
  navigate: null | { route: Route; replace: boolean };
  pane: null | 'list' | 'editor';
  clipboard: string | null;
  record: any;
};
export type EntityMenuItem =
  | { separator: true }
  | {
      separator?: false;
      label: string;
      icon: string | null;
      checked?: boolean;
      danger?: boolean;
      disabled?: boolean;
      action: string; // a NoteActions member
      args: unknown[];
    };
export type EntityWhere = 'sidebar' | 'listHeader' | 'row' | 'card';
export type EntityKind = 'notebook' | 'stack' | 'tag' | 'search' | 'note';
export type NotebookChoice = {
  items: { id: string; name: string; stack: string | null; current: boolean }[];
  create: null | { label: string; name: string };
};
/** One note as a stand-alone HTML file, as the core's export makes it. */
export type ExportedFile = { fileName: string; mime: string; text: string };
export type NewNoteOptions = {
  title?: string;
  content?: string;
  tag_ids?: string[];
  notebook_id?: string;
  source_url?: string;
  is_template?: boolean;
};

export class Api {
  constructor(readonly bridge: Bridge) {}

  getSession = () => this.bridge.call<Session>('getSession');
  useHere = () => this.bridge.call<Session>('useHere');

  parseRoute = (fragment: string) => this.bridge.call<Route>('parseRoute', { fragment });
  buildRoute = (route: Route) => this.bridge.call<{ fragment: string }>('buildRoute', { route }).then((r) => r.fragment);
  isNoteView = (view: View) => this.bridge.call<boolean>('isNoteView', { view });

  getPreferences = () => this.bridge.call<Preferences>('getPreferences');
  setNoteSort = (key: SortKey) => this.bridge.call<Preferences>('setNoteSort', { key });
  setNoteDensity = (density: Density) => this.bridge.call<Preferences>('setNoteDensity', { density });
  toggleSidebarSection = (id: string) => this.bridge.call<Preferences>('toggleSidebarSection', { id });
  setTheme = (theme: Theme) => this.bridge.call<Preferences>('setTheme', { theme });

  getSidebar = (route: Route, allShortcuts = false) => this.bridge.call<Sidebar>('getSidebar', { route, allShortcuts });
  getNoteList = (route: Route, offset: number, limit: number) =>
    this.bridge.call<NoteList>('getNoteList', { route, offset, limit });
  getTasks = (filter: TaskFilter) => this.bridge.call<Tasks>('getTasks', { filter });
  setTaskChecked = (noteId: string, index: number, checked: boolean) =>
    this.bridge.call<null>('setTaskChecked', { noteId, index, checked });

  newNote = (route: Route, options?: NewNoteOptions) => this.bridge.call<NewNote>('newNote', { route, options: options ?? null });
  newTemplate = () => this.bridge.call<NewNote>('newTemplate');
  getNote = (id: string) => this.bridge.call<NoteRecord | null>('getNote', { id });
  toggleReminderDone = (id: string) => this.bridge.call<NoteRecord | null>('toggleReminderDone', { id });
  createNotebook = (name: string, stack: string | null = null) =>
    this.bridge.call<{ id: string; name: string; stack: string | null }>('createNotebook', { name, stack });

  planAction = (action: string, args: ActionArgs, route: Route) =>
    this.bridge.call<ActionPlan>('planAction', { action, args, route });
  runAction = (action: string, args: ActionArgs, route: Route, answer: string | boolean | null) =>
    this.bridge.call<ActionOutcome>('runAction', { action, args, route, answer });
  entityMenu = (where: EntityWhere, kind: EntityKind, target: string) =>
    this.bridge.call<EntityMenuItem[]>('entityMenu', { where, kind, target });
  notebookChooser = (filter: string, currentId: string | null) =>
    this.bridge.call<NotebookChoice>('notebookChooser', { filter, currentId });
  exportNote = (id: string) => this.bridge.call<ExportedFile | null>('exportNote', { id });
}
