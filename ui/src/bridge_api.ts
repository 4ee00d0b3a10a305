// Generated from src/bridge/schema.json by src/bridge/codegen.mjs: do not edit.
// The views' typed client of the core: one function per method, typed events.
import type { Bridge } from './bridge';

export type ViewKind = 'all' | 'shortcuts' | 'reminders' | 'tasks' | 'templates' | 'trash' | 'notebooks' | 'tags' | 'settings' | 'admin' | 'notebook' | 'tag' | 'stack' | 'search';
export type SortKey = 'modified_desc' | 'modified_asc' | 'created_desc' | 'created_asc' | 'title_asc' | 'title_desc';
export type Density = 'snippet' | 'compact';
export type Theme = 'system' | 'dark' | 'light';
export type TaskFilter = 'open' | 'done' | 'all';
export type SessionScreen = 'loading' | 'signIn' | 'elsewhere' | 'error' | 'open';
export type ActionName = 'moveNote' | 'trashNote' | 'undoTrash' | 'restoreNote' | 'deleteForever' | 'emptyTrash' | 'duplicateNote' | 'toggleShortcut' | 'saveSearch' | 'copyNoteLink' | 'createNotebook' | 'renameNotebook' | 'moveNotebookToStack' | 'removeFromStack' | 'setDefaultNotebook' | 'deleteNotebook' | 'renameStack' | 'dissolveStack' | 'createTag' | 'renameTag' | 'deleteTag' | 'deleteSavedSearch';
export type MenuAction = 'newNote' | 'moveNote' | 'trashNote' | 'restoreNote' | 'deleteForever' | 'duplicateNote' | 'toggleShortcut' | 'copyNoteLink' | 'createNotebook' | 'renameNotebook' | 'moveNotebookToStack' | 'removeFromStack' | 'setDefaultNotebook' | 'deleteNotebook' | 'renameStack' | 'dissolveStack' | 'renameTag' | 'deleteTag' | 'deleteSavedSearch';
export type MenuIcon = 'newNote' | 'newNotebook' | 'rename' | 'stack' | 'unstack' | 'default' | 'delete' | 'restore' | 'star' | 'unstar' | 'move' | 'duplicate' | 'link';
export type MenuWhere = 'sidebar' | 'listHeader' | 'row' | 'card';
export type MenuSubject = 'notebook' | 'stack' | 'tag' | 'search' | 'note';
export type PaneAction = 'restore' | 'deleteForever' | 'newFromTemplate' | 'trash' | 'move' | 'duplicate' | 'copyLink' | 'share' | 'saveAsTemplate' | 'removeReminder' | 'info' | 'export' | 'print';
export type AccountMenuId = 'sync' | 'importAppleNotes' | 'importEnex' | 'importJex' | 'backupJex' | 'theme' | 'settings' | 'deleteAccount' | 'signOut';
export type ImportKind = 'enex' | 'jex' | 'markdown';
export type ImportPhase = 'reading' | 'writing';
export type AdminFilter = 'all' | 'suspicious' | 'unconfirmed' | 'blocked';
export type SignInMode = 'signin' | 'signup' | 'reset';
export type AuthProvider = 'apple' | 'google';

export type View = {
  kind: 'all' | 'shortcuts' | 'reminders' | 'tasks' | 'templates' | 'trash' | 'notebooks' | 'tags' | 'settings' | 'admin';
} | {
  kind: 'notebook';
  id: string;
} | {
  kind: 'tag';
  id: string;
} | {
  kind: 'stack';
  name: string;
} | {
  kind: 'search';
  query: string;
};
export type Route = {
  view: View;
  noteId?: string | null;
};
/** The stored note without the local bookkeeping fields; fields that arrive from elsewhere are kept. */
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
  source_url?: string | null;
  [field: string]: unknown;
};
/** A notebook, tag or saved search record as stored. */
export type AnyRecord = {
  id: string;
  [field: string]: unknown;
};
export type Session = {
  screen: SessionScreen;
  mode: 'local' | 'backend';
  user: SessionUser | null;
  error: SessionError | null;
  storeError: string | null;
  notice: Notice | null;
  syncStatus: string;
  recovery?: boolean;
  link?: EmailLinkScreen | null;
};
export type SessionUser = {
  id: string;
  email: string;
};
export type SessionError = {
  message: string;
};
export type Notice = {
  text: string;
};
export type AppRoot = {
  sharedToken: string | null;
};
export type ResolvedRoute = {
  route: Route;
  fragment: string;
  isNoteView: boolean;
};
export type Preferences = {
  noteSort: SortKey;
  noteDensity: Density;
  sidebarOpen: Record<string, boolean>;
  theme: Theme;
};
export type AccountMenuEntry = {
  id: AccountMenuId;
  label: string;
  enabled: boolean;
  separatorBefore?: boolean;
};
export type NotebookEntry = {
  id: string;
  name: string;
  count: number;
  isDefault: boolean;
  active: boolean;
};
export type CountEntry = {
  count: number;
  show: boolean;
  active: boolean;
};
export type Sidebar = {
  account: {
    name: string;
    initial: string;
    status: {
      state: string;
      text: string;
      tooltip: string | null;
      spinning: boolean;
    };
    menu: AccountMenuEntry[];
  };
  all: {
    count: number;
    active: boolean;
  };
  shortcuts: {
    open: boolean;
    active: boolean;
    notes: ShortcutEntry[];
    total: number;
    showAll: string | null;
    emptyText: string;
  };
  reminders: CountEntry;
  tasks: CountEntry;
  notebooks: {
    open: boolean;
    active: boolean;
    stacks: StackEntry[];
    loose: NotebookEntry[];
  };
  tags: {
    open: boolean;
    active: boolean;
    items: TagEntry[];
    emptyText: string;
  };
  searches: SearchSection | null;
  templates: CountEntry;
  trash: CountEntry;
  version: string;
};
export type ShortcutEntry = {
  id: string;
  title: string;
  active: boolean;
};
export type StackEntry = {
  name: string;
  count: number;
  open: boolean;
  active: boolean;
  notebooks: NotebookEntry[];
};
export type TagEntry = {
  id: string;
  name: string;
  count: number;
  active: boolean;
};
export type SearchSection = {
  open: boolean;
  items: SearchEntry[];
};
export type SearchEntry = {
  id: string;
  name: string;
  query: string;
  active: boolean;
};
/** What one card draws, and no more: a mark that is off (not starred, no attachments, no bell, no picture) is left out. `titleMarks`/`snippetMarks` are the search words' places as flattened start/end pairs in UTF-16 code units. `snippet` is sent in the snippet density only, empty when the note has no text. `notebook` is a place in the list's `notebooks`, sent where the card shows it. */
export type NoteCard = {
  id: string;
  title: string;
  titleMarks?: number[];
  snippet?: string;
  snippetMarks?: number[];
  time: string;
  notebook?: number;
  starred?: true;
  attachments?: number;
  bell?: true;
  reminder?: ReminderMark;
  thumbnail?: string;
};
export type ReminderMark = {
  done: boolean;
};
export type SortOption = {
  key: SortKey;
  label: string;
  checked: boolean;
};
export type NoteList = {
  header: {
    title: string;
    icon: string;
    menu: 'notebook' | 'stack' | 'tag' | 'templates' | null;
  };
  countText: string;
  total: number;
  offset: number;
  toolbar: {
    save: boolean;
    emptyTrash: LabelledSwitch | null;
    sort: SortMenu | null;
    density: DensitySwitch | null;
  };
  density: Density;
  empty: EmptyList | null;
  items: NoteCard[];
  notebooks: string[];
  selectedIndex: number;
  autoSelect: string | null;
  highlight: string[];
  version: string;
};
export type Unchanged = {
  unchanged: true;
  version: string;
};
export type ChangedParts = {
  sidebar: boolean;
  list: boolean;
  notes: string[] | null;
};
export type LabelledSwitch = {
  label: string;
  enabled: boolean;
};
export type SortMenu = {
  label: string;
  options: SortOption[];
};
export type DensitySwitch = {
  value: Density;
  title: string;
};
export type EmptyList = {
  text: string;
  button: EmptyListButton | null;
};
export type EmptyListButton = {
  label: string;
  action: 'newNote' | 'newTemplate';
};
export type Tasks = {
  counts: {
    open: number;
    done: number;
  };
  groups: TaskGroup[];
  empty: TasksEmpty | null;
};
export type TaskGroup = {
  noteId: string;
  title: string;
  time: string;
  items: TaskItem[];
};
export type TaskItem = {
  index: number;
  text: string;
  checked: boolean;
};
export type TasksEmpty = {
  text: string;
  hint: string;
};
export type NewNoteOptions = {
  title?: string | null;
  content?: string | null;
  tag_ids?: string[] | null;
  notebook_id?: string | null;
  source_url?: string | null;
  is_template?: boolean | null;
};
export type NewNote = {
  note: NoteRecord;
  route: Route;
  fragment: string;
};
/** What an action is about: `id` a note, notebook, tag or saved-search id; `name` a stack (renameStack, dissolveStack); `stack` the stack of a new notebook; `query` a search to save; `origin` the web app origin a copied note link starts with. */
export type ActionArgs = {
  id?: string | null;
  name?: string | null;
  stack?: string | null;
  query?: string | null;
  origin?: string | null;
};
export type ActionAsk = {
  kind: 'prompt';
  title: string;
  label?: string;
  initial: string;
  placeholder?: string;
  confirm?: string;
  suggestions?: string[];
} | {
  kind: 'confirm';
  title: string;
  message?: string;
  confirm?: string;
  danger: boolean;
} | {
  kind: 'chooser';
  title: string;
  currentId: string | null;
};
export type ActionPlan = {
  skip: boolean;
  ask: ActionAsk | null;
};
export type ToastAction = {
  label: string;
  action: ActionName;
  args: ActionArgs;
};
export type ActionToast = {
  message: string;
  action: ToastAction | null;
};
export type Navigation = {
  route: Route;
  replace: boolean;
};
export type ActionOutcome = {
  toast: ActionToast | null;
  navigate: Navigation | null;
  pane: 'list' | 'editor' | null;
  clipboard: string | null;
  record: AnyRecord | null;
};
export type EntityMenuItem = {
  separator: true;
} | {
  separator?: false;
  label: string;
  icon: MenuIcon | null;
  checked?: boolean;
  danger?: true;
  action: MenuAction;
  args: ActionArgs;
};
export type NotebookChoice = {
  items: NotebookChoiceItem[];
  create: NotebookCreate | null;
};
export type NotebookChoiceItem = {
  id: string;
  name: string;
  stack: string | null;
  current: boolean;
};
export type NotebookCreate = {
  label: string;
  name: string;
};
export type NotebookRow = {
  type: 'stack';
  name: string;
  fragment: string;
} | {
  type: 'notebook';
  id: string;
  fragment: string;
  name: string;
  stack: string | null;
  inStack: boolean;
  count: number;
  updated: string;
  isDefault: boolean;
  badge: string | null;
};
export type NotebookList = {
  rows: NotebookRow[];
  empty: string | null;
};
export type TagRow = {
  id: string;
  name: string;
  count: number;
  fragment: string;
};
export type TagGroup = {
  letter: string;
  tags: TagRow[];
};
export type TagList = {
  groups: TagGroup[];
  empty: string | null;
};
export type TemplateChoice = {
  title: string;
  content: string;
  tag_ids: string[];
};
export type MyTemplate = {
  id: string;
  title: string;
  preview: string;
  previewEmpty: boolean;
  choice: TemplateChoice;
};
export type BuiltinTemplate = {
  id: string;
  name: string;
  description: string;
  choice: TemplateChoice;
};
export type TemplatePicker = {
  mine: MyTemplate[];
  builtin: BuiltinTemplate[];
};
export type SavedTemplate = {
  template: NoteRecord;
  toast: {
    message: string;
    action: {
      label: string;
      route: Route;
    };
  };
};
export type PaneMenuItem = {
  separator: true;
} | {
  separator?: false;
  id: PaneAction;
  label: string;
  hint?: string;
  danger: boolean;
  enabled: boolean;
  save: boolean;
};
export type EditorNote = {
  note: NoteRecord;
  state: 'normal' | 'template' | 'trashed';
  readOnly: boolean;
  notebook: {
    id: string;
    name: string;
    title: string;
    chooserTitle: string;
    enabled: boolean;
  };
  edited: string;
  star: StarButton | null;
  reminder: ReminderButton | null;
  reminderPill: ReminderPill | null;
  banner: TrashBanner | null;
  menu: PaneMenuItem[];
  tags: {
    items: TagRef[];
    removable: boolean;
    input: boolean;
    placeholder: string;
  };
  focusTitle: boolean;
};
export type StarButton = {
  on: boolean;
  title: string;
};
export type ReminderButton = {
  set: boolean;
  title: string;
};
export type TrashBanner = {
  text: string;
  restore: string;
  deleteForever: string;
};
export type TagRef = {
  id: string;
  name: string;
};
export type SaveBase = {
  title: string;
  content: string;
  unconfirmed?: string[];
};
export type SaveResult = {
  note: NoteRecord | null;
  conflictCopy: NoteRecord | null;
  deleted: boolean;
  stored: {
    title: string;
    content: string;
  };
};
export type TagCommit = {
  committed: boolean;
  note: NoteRecord | null;
};
export type NoteInfo = {
  title: string;
  rows: InfoRow[];
  sourceUrl: {
    label: string;
    value: string | null;
    placeholder: string;
  };
  close: string;
};
export type InfoRow = {
  label: string;
  value: string;
};
export type ExportedFile = {
  fileName: string;
  mime: string;
  text: string;
};
export type BackupDownload = {
  ticket: string;
  url: string;
  fileName: string;
};
export type BackupOutcome = {
  done: boolean;
  missing: number;
  message: string;
};
export type NoteChanges = {
  title?: string;
  content?: string;
  tag_ids?: string[];
  notebook_id?: string;
  is_shortcut?: boolean;
  reminder_at?: string | null;
  reminder_done_at?: string | null;
  source_url?: string | null;
};
export type TextTable = {
  texts: Record<string, string>;
  counted: Record<string, CountedText>;
};
export type CountedText = {
  one: string;
  many: string;
};
export type UploadStart = {
  address: string | null;
  refusal: string | null;
};
/** The pill above the title while the note has a reminder: the full date and time, and the button that marks it done (`toggleReminderDone`) or not; dimmed when `done`. */
export type ReminderPill = {
  when: string;
  done: boolean;
  button: string;
  enabled: boolean;
};
/** The reminder dialog of a note. A quick button ends the dialog at once with `setReminder` and its `at`; "Saglabāt" sends the field's text to `setReminderFromField`; `remove` ("Noņemt", only when the note has a reminder) calls `clearReminder`; "Atcelt", Escape and a click outside change nothing. */
export type ReminderDialog = {
  title: string;
  quick: QuickReminder[];
  fieldLabel: string;
  value: string;
  remove: string | null;
  cancel: string;
  save: string;
};
export type QuickReminder = {
  label: string;
  at: string;
};
/** `saved: false` when the field holds no valid local date and time: nothing changed and the dialog stays open. */
export type ReminderFieldAnswer = {
  saved: boolean;
  note: NoteRecord | null;
};
/** A reminder that came due: the in-window toast (its action opens `route`) and the system notification, tagged with the reminder's key. */
export type ReminderDue = {
  noteId: string;
  key: string;
  route: string;
  toast: {
    message: string;
    action: string;
  };
  notification: {
    title: string;
    body: string;
    tag: string;
  };
};
export type AuthMessage = {
  kind: 'error' | 'info';
  text: string;
  resend?: boolean;
};
export type AuthOutcome = {
  message: AuthMessage | null;
  signIn: boolean;
};
export type SignOutPlan = {
  count: number;
  title: string;
  message: string;
  confirm: string;
  danger: boolean;
};
/** `path` (for `markdown`): the file's path relative to the chosen folder's parent, segments joined by `/` (the browser's `webkitRelativePath`). It is data only: the file is stored under the import's own name, and a path that is absolute, holds an empty, `.` or `..` segment or a NUL refuses the import. */
export type ImportFile = {
  name: string;
  size: number;
  path?: string;
};
/** `refusal` is the toast when the import cannot start (a file over the size limit, another import of this page still running); otherwise `importId` names it and `uploads` holds one address per file, in the files' order. */
export type ImportStart = {
  importId: string | null;
  uploads: string[];
  refusal: string | null;
};
/** The confirmation of an import: `message` lines are separated by line feeds; `confirm` is the button label ("Importēt", or "Labi" when nothing would be written, `writes` false). */
export type ImportQuestion = {
  importId: string;
  title: string;
  message: string;
  confirm: string;
  writes: boolean;
};
/** How far an import is: `reading` counts bytes of the files, `writing` counts notes; `message` is the toast to show. */
export type ImportProgressNote = {
  importId: string;
  phase: ImportPhase;
  done: number;
  total: number;
  message: string;
};
export type ImportReportView = {
  title: string;
  openLabel: string;
  lines: string[];
};
/** A toast of an import (reading, the result, an error). With `report`, the toast's action (`report.openLabel`) opens a dialog listing what was not imported. */
export type ImportToast = {
  importId: string;
  message: string;
  report: ImportReportView | null;
};
export type ImportOpenNotebook = {
  importId: string;
  notebookId: string;
  route: string;
};
export type ImportEnded = {
  importId: string;
};
export type AdminTile = {
  label: string;
  value: string;
  warn: boolean;
};
export type AdminFilterButton = {
  id: AdminFilter;
  label: string;
  active: boolean;
};
export type AdminColumn = {
  label: string;
  right: boolean;
};
export type AdminBadge = {
  text: string;
  kind: 'blocked' | 'warning';
};
export type AdminConfirm = {
  title: string;
  message: string;
  confirm: string;
  danger: boolean;
};
export type AdminRowAction = {
  label: string;
  block: boolean;
  danger: boolean;
  confirm: AdminConfirm;
};
export type AdminRow = {
  id: string;
  email: string;
  kinds: string;
  registered: string;
  lastSeen: string;
  lastChange: string | null;
  notes: string;
  notebooks: string;
  files: string;
  fileBytes: string;
  client: string;
  userAgent: string | null;
  address: string;
  badges: AdminBadge[];
  blocked: boolean;
  suspicious: boolean;
  action: AdminRowAction | null;
};
export type AdminList = {
  tiles: AdminTile[];
  filters: AdminFilterButton[];
  searchPlaceholder: string;
  note: string;
  columns: AdminColumn[];
  total: number;
  offset: number;
  rows: AdminRow[];
  empty: string | null;
};
export type AdminPanel = {
  title: string;
  refresh: string;
  download: string;
  canDownload: boolean;
  error: string | null;
  loading: string | null;
  list: AdminList | null;
};
export type AdminBlockOutcome = {
  done: boolean;
  toast: string;
};
export type SharedNotePage = {
  state: 'note' | 'missing' | 'error';
  note: SharedNoteContent | null;
};
export type SharedNoteContent = {
  title: string;
  updated: string;
  html: string;
  pageTitle: string;
};
export type ShareOutcome = {
  link: string | null;
  toast: string | null;
};
export type StopSharingOutcome = {
  toast: string | null;
};
export type EmailLinkScreen = {
  type: string;
  heading: string;
  text: string;
};
export type RuleLine = {
  text: string;
  ok: boolean;
};
export type SignInForm = {
  score: number;
  label: string;
  rules: RuleLine[];
  submitEnabled: boolean;
};
export type NewPasswordForm = {
  email: string;
  score: number;
  label: string;
  rules: RuleLine[];
  canSave: boolean;
};
export type AddressTaken = {
  replacement: string | null;
};
export type SignInOpening = {
  message: AuthMessage | null;
  replacement: string | null;
};
export type ProviderStart = {
  address: string | null;
  message: AuthMessage | null;
};
export type CallbackHandled = {
  focus: boolean;
};
export type PasswordSaved = {
  error: string | null;
};
export type AccountDeleted = {
  error: string | null;
};
/** A web clip as the tab keeps it (per-tab storage, key `quillmark-pending-clip`): lengths in UTF-16 code units at most 2000, 300 and 8000. */
export type PendingClip = {
  url: string;
  title: string;
  text: string;
};
export type ClipAddress = {
  clip: PendingClip | null;
  fragment: string;
};
export type ClipQuestion = {
  clip: PendingClip;
  title: string;
  message: string;
  confirm: string;
};
export type ClipSaved = {
  note: NoteRecord;
  route: Route;
  fragment: string;
  toast: string;
};
export type SettingsAccount = {
  heading: string;
  email: string | null;
  localText: string | null;
  signOut: string;
};
export type SettingsSync = {
  heading: string;
  state: string;
  text: string;
  button: string;
  enabled: boolean;
  counts: string;
};
export type ThemeChoice = {
  theme: Theme;
  label: string;
  active: boolean;
};
export type SettingsAppearance = {
  heading: string;
  choices: ThemeChoice[];
};
export type SettingsClipper = {
  heading: string;
  text: string;
  button: string;
  dragHint: string;
  href: string;
};
export type ShortcutHelp = {
  keys: string;
  description: string;
};
export type SettingsShortcuts = {
  heading: string;
  items: ShortcutHelp[];
};
export type Settings = {
  title: string;
  account: SettingsAccount;
  sync: SettingsSync;
  appearance: SettingsAppearance;
  clipper: SettingsClipper | null;
  shortcuts: SettingsShortcuts;
};

/** What each event carries. */
export type Events = {
  changed: ChangedParts | null;
  session: Session;
  flushRequest: null;
  reminderDue: ReminderDue;
  importToast: ImportToast;
  importConfirm: ImportQuestion;
  importProgress: ImportProgressNote;
  importOpenNotebook: ImportOpenNotebook;
  importEnded: ImportEnded;
  authError: AuthMessage;
};
export type EventName = keyof Events;
export type ErrorCode = 'badParams' | 'unknownMethod' | 'badRequest' | 'sessionNotOpen' | 'notSaved' | 'failed' | 'internal' | 'badAnswer';

export class Api {
  constructor(readonly bridge: Bridge) {}

  on<E extends EventName>(event: E, fn: (data: Events[E]) => void): () => void {
    return this.bridge.on(event, fn as (data: unknown) => void);
  }

  /** The first thing a page asks: a public note address (`#/s/` + at least 24 lower-case hex characters) gives its token, and the page shows the shared-note view without any session; otherwise (`null`) the page calls `getSession`. */
  appRoot = (fragment: string) =>
    this.bridge.call<AppRoot>('appRoot', { fragment }, { resend: true });

  /** Starts the page's session once (later calls only read it) and answers its state; nothing starts a session before it is called, so the shared-note view never opens a database. Local-only mode requests the lock `quillmark-tab-local` without waiting, then opens and loads the device's database. The `session` event reports each step (`loading` → `open`, or `elsewhere` / `error`). Every note method answers `sessionNotOpen` until the screen is `open`. */
  getSession = () =>
    this.bridge.call<Session>('getSession', {});

  /** "Lietot šeit": requests the lock again with the steal option. The other tab first gets `flushRequest` and saves; then it drops to `elsewhere` (it gets a `session` event) and this page opens (`loading` until then). Every later request of this page steals too. */
  useHere = () =>
    this.bridge.call<Session>('useHere', {});

  /** Answered once every request the page sent before it is answered and written; then the lock goes to the tab that asked for it. */
  handOverReady = () =>
    this.bridge.call<null>('handOverReady', {});

  /** Every text the views show, by name (`{name}` placeholders; counted texts as their forms). Asked once at start by a page served without the table embedded. */
  getTexts = () =>
    this.bridge.call<TextTable>('getTexts', {});

  /** One step of navigation in one request: either `fragment` (`location.hash`, with or without the leading `#`) is parsed, or `route` is built. The answer has the route as read back from its fragment, the fragment (it starts with `#/`, e.g. `#/all?note=<id>`, `#/search?q=a+%26+b`) and whether the view lists notes (and so has a note list and an editor). Exactly one of the two is given. */
  resolveRoute = (fragment?: string, route?: Route) =>
    this.bridge.call<ResolvedRoute>('resolveRoute', { fragment, route });

  /** Keys `note-sort` (default modified_desc), `note-density` (default snippet), `sidebar-open` (resolved: notebooks, tags, shortcuts, searches, stack:<name>), `theme` (default system). */
  getPreferences = () =>
    this.bridge.call<Preferences>('getPreferences', {});

  /** Stores the note list's order. */
  setNoteSort = (key: SortKey) =>
    this.bridge.call<Preferences>('setNoteSort', { key });

  /** Stores the note list's density. */
  setNoteDensity = (density: Density) =>
    this.bridge.call<Preferences>('setNoteDensity', { density });

  /** `id` is `notebooks`, `tags`, `shortcuts`, `searches` or `stack:<stack name>`; flips the state it is shown in and stores the whole `sidebar-open` object. Another id is a `failed` error. */
  toggleSidebarSection = (id: string) =>
    this.bridge.call<Preferences>('toggleSidebarSection', { id });

  /** Stores the theme. */
  setTheme = (theme: Theme) =>
    this.bridge.call<Preferences>('setTheme', { theme });

  /** `active` flags are computed against `route` (all `false` without it). The shortcut section lists the first starred notes only (`total` counts them all; `showAll` is the button text while some are left out) unless `allShortcuts`. Labels are fixed texts the view writes itself ("Piezīmes", "Saīsnes", "Atgādinājumi", "Uzdevumi", "Piezīmju grāmatas", "Birkas", "Saglabātie meklējumi", "Veidnes", "Atkritne"). Account menu items whose feature has not landed are `enabled: false`; `signOut` only with a user. `version` names the answer's content: with `have` equal to it the answer is `{unchanged: true}` and the view keeps what it draws. A `changed` event with `sidebar: false` leaves the answer as it was. */
  getSidebar = (route?: Route | null, allShortcuts?: boolean, have?: string | null) =>
    this.bridge.call<Sidebar | Unchanged>('getSidebar', { route, allShortcuts, have });

  /** Windowed: `total` is the length of the whole list, `items` the cards `offset … offset+limit-1` (limit at most 500). The list is ordered by the core (reminders / trash orders, or the stored `note-sort`). Ask again for the visible window after a `changed` event that says `list` (or carries no parts) and when the view or preferences change; a note opened from the loaded cards needs no new window. `version` names the answer's content: with `have` equal to it the answer is `{unchanged: true}`. `selectedIndex` is the index of `route.noteId` in the whole list (-1 when not listed); `autoSelect` is the note a wide window should have open (navigate, replacing, when it differs). Arrow keys: from `selectedIndex` take `min(i+1, total-1)` / `max(i-1, 0)`, fetch that card with `offset: n, limit: 1` when it is not loaded, and open it (replace). */
  getNoteList = (route: Route, offset?: number, limit?: number, have?: string | null) =>
    this.bridge.call<NoteList | Unchanged>('getNoteList', { route, offset, limit, have });

  /** The checklist items of all notes, grouped by note. */
  getTasks = (filter: TaskFilter) =>
    this.bridge.call<Tasks>('getTasks', { filter });

  /** Ticks or unticks the `index`-th checklist item of the note. */
  setTaskChecked = (noteId: string, index: number, checked: boolean) =>
    this.bridge.call<null>('setTaskChecked', { noteId, index, checked });

  /** Places a new note by the current view and tells the view where to go: it navigates to `route` (a new history entry), switches the narrow layout to the editor and blurs the focused element. A `notebook_id` that names no live notebook gives the default notebook. */
  newNote = (route: Route, options?: NewNoteOptions | null) =>
    this.bridge.call<NewNote>('newNote', { route, options });

  /** A new template: the route is the templates view with it selected. */
  newTemplate = () =>
    this.bridge.call<NewNote>('newTemplate', {});

  /** Sets `reminder_done_at` to now, or clears it. */
  toggleReminderDone = (id: string) =>
    this.bridge.call<NoteRecord | null>('toggleReminderDone', { id });

  /** Removes the note's reminder (its time and its done mark). */
  clearReminder = (id: string) =>
    this.bridge.call<NoteRecord | null>('clearReminder', { id });

  /** The notebook chooser's "Izveidot „TEXT”": the name is trimmed ("Bez nosaukuma" when blank); the stack is kept as given. Nothing is opened. */
  createNotebook = (name: string, stack?: string | null) =>
    this.bridge.call<AnyRecord>('createNotebook', { name, stack });

  /** `skip`: nothing to do (unknown or gone record, a note already in the trash, an empty trash, a stack no live notebook names): no dialog, do not call `runAction`. `ask: null` with `skip: false`: run at once with `answer: null`. */
  planAction = (action: ActionName, args: ActionArgs | null | undefined, route: Route) =>
    this.bridge.call<ActionPlan>('planAction', { action, args, route });

  /** `answer`: the prompt's text (the core trims it; blank = cancelled), the chosen notebook id, or `true` for a confirmation. Call it only after the user answered (cancelling never changes data); `route` is the route shown now (after the dialog). An answer the plan would not accept and an unknown record change nothing and answer an empty outcome. A toast's button runs its action (plan + run; it asks nothing). */
  runAction = (action: ActionName, args: ActionArgs | null | undefined, route: Route, answer?: string | boolean | null) =>
    this.bridge.call<ActionOutcome>('runAction', { action, args, route, answer });

  /** The menu of a notebook, stack, tag, saved search (sidebar only) or note card (`card` with `note` only); `target` is the record id or the stack name. An unknown target or a menu that does not exist gives `[]`. Every item names a `MenuAction` and its arguments; the views map each id to its handler. */
  entityMenu = (where: MenuWhere, kind: MenuSubject, target: string) =>
    this.bridge.call<EntityMenuItem[]>('entityMenu', { where, kind, target });

  /** Notebooks (name order) whose folded name contains the folded filter; `create` only when the trimmed filter is not blank and no notebook's folded name equals it. */
  notebookChooser = (filter: string, currentId?: string | null) =>
    this.bridge.call<NotebookChoice>('notebookChooser', { filter, currentId });

  /** `null` for an unknown or deleted id (the pane then shows its empty state). The menu ("Vairāk") has ids by state: trashed `restore`, `deleteForever`; template `newFromTemplate`, separator, `trash`; otherwise `move`, `duplicate`, `copyLink`, `share`, `saveAsTemplate`, `removeReminder` (only with a reminder), `info`, separator, `export`, `print`, separator, `trash`; `save` asks the editor to flush first. */
  getEditorNote = (id: string) =>
    this.bridge.call<EditorNote | null>('getEditorNote', { id });

  /** The one link rule: the address the link prompt stores for what the user typed, or `null` when a note may not hold it. */
  normalizeLink = (address: string) =>
    this.bridge.call<string | null>('normalizeLink', { address });

  /** The editor's flush, as one operation. `base` is the title and content the editor last loaded, saved or applied; `base.unconfirmed` the bodies it sent whose answer never came. `content` (stored form, `""` when empty) is sent only when the body was edited, `title` is the title field's text. When `content` differs from `base.content` and the stored content differs from both, the stored version is first kept as a new note (title + " (pretrunīga kopija)"). A deleted or unknown note is not written at all. Sent again after a reconnect: a second arrival is harmless. */
  saveNote = (id: string, base: SaveBase, title?: string | null, content?: string | null) =>
    this.bridge.call<SaveResult>('saveNote', { id, base, title, content }, { resend: true });

  /** Up to 8 live tags not on the note whose folded name contains the folded, trimmed input (all for an empty input), in tag-name order. */
  getTagSuggestions = (id: string, input: string) =>
    this.bridge.call<TagRef[]>('getTagSuggestions', { id, input });

  /** `enter: false` (a typed comma): the trimmed input less one trailing comma names the tag (made when there is none). `enter: true`: the suggestion whose folded name equals the folded input, else the typed text, else the highlighted suggestion. `committed` tells the view to clear its input. */
  commitNoteTag = (id: string, input: string, enter?: boolean, highlightedId?: string | null) =>
    this.bridge.call<TagCommit>('commitNoteTag', { id, input, enter, highlightedId });

  /** A picked suggestion. */
  addNoteTag = (id: string, tagId: string) =>
    this.bridge.call<TagCommit>('addNoteTag', { id, tagId });

  /** Takes the tag off the note. */
  removeNoteTag = (id: string, tagId: string) =>
    this.bridge.call<NoteRecord | null>('removeNoteTag', { id, tagId });

  /** `words`/`characters` are the editor document's counters (the document exists only in the view). */
  getNoteInfo = (id: string, words: number, characters: number) =>
    this.bridge.call<NoteInfo | null>('getNoteInfo', { id, words, characters });

  /** When the field loses the focus: a text different from the stored `source_url` is stored, an empty text as `null`. */
  setSourceUrl = (id: string, text: string) =>
    this.bridge.call<NoteRecord | null>('setSourceUrl', { id, text });

  /** The live note as a stand-alone HTML page; `fileName` is the display title with `\ / : * ? " < > |` replaced by `_`, plus `.html`. Null for an unknown or deleted note. */
  exportNote = (id: string) =>
    this.bridge.call<ExportedFile | null>('exportNote', { id });

  /** Starts the full backup: a single-use `url` (valid for a minute, only for a page of the same device holding this session) from which the transport streams the archive of every live note, notebook, stack, tag and attachment, to be saved as `fileName` ("Quillmark-" + the UTC date + ".jex"). */
  prepareBackup = () =>
    this.bridge.call<BackupDownload>('prepareBackup', {});

  /** After the archive has been read whole: `message` is the toast to show (attachments left out because their bytes were not available are counted in `missing`). `done` is false when the download failed or never ran; `message` then says that the backup could not be made. */
  finishBackup = (ticket: string) =>
    this.bridge.call<BackupOutcome>('finishBackup', { ticket });

  /** A notebook is listed when the folded text of its name, a space and its stack contains the folded filter. Rows: every stack in Latvian order followed by its notebooks, then the notebooks without a stack. */
  getNotebookList = (filter?: string | null) =>
    this.bridge.call<NotebookList>('getNotebookList', { filter });

  /** Tags whose folded name contains the folded filter, in name order, grouped under the upper-case first character ("#" for an empty name). */
  getTagList = (filter?: string | null) =>
    this.bridge.call<TagList>('getTagList', { filter });

  /** Built each time the picker opens: the built-in titles carry the page's local date. The view passes the chosen `choice` to `newNote` as its options. */
  getTemplatePicker = () =>
    this.bridge.call<TemplatePicker>('getTemplatePicker', {});

  /** A new template with the note's notebook, title, content and tags; the toast's action opens it in the templates view. `null` for an unknown or deleted note. */
  saveAsTemplate = (id: string) =>
    this.bridge.call<SavedTemplate | null>('saveAsTemplate', { id });

  /** Starts adding a file to note `noteId`: `refusal` is the toast for a file over the size limit (nothing is to be sent), else `address` is where the file's `size` bytes go, once, within ten minutes. `type` is what the platform reports for the file, possibly empty. */
  beginUpload = (noteId: string, name: string, type: string, size: number) =>
    this.bridge.call<UploadStart>('beginUpload', { noteId, name, type, size });

  /** A byte count as the views show it ("1023 B", "1 KB", "1.0 MB"). */
  formatBytes = (bytes: number) =>
    this.bridge.call<string>('formatBytes', { bytes });

  /** `null` for an unknown or deleted id. */
  getReminderDialog = (id: string) =>
    this.bridge.call<ReminderDialog | null>('getReminderDialog', { id });

  /** Sets the note's reminder to the moment `at` (an ISO-8601 time, as a quick button gives it) and clears its done mark, also when the time is unchanged. A text that is not a time is refused (`failed`). */
  setReminder = (id: string, at: string) =>
    this.bridge.call<NoteRecord | null>('setReminder', { id, at });

  /** "Saglabāt": the date-and-time field's text (`YYYY-MM-DDTHH:MM`, local time) becomes the reminder, as `setReminder`. */
  setReminderFromField = (id: string, value: string) =>
    this.bridge.call<ReminderFieldAnswer>('setReminderFromField', { id, value });

  /** The window's `online`/`offline` events and `navigator.onLine` at start: the engine of the open session is told (online: a run at once; offline: the status `offline`), and a later session's engine starts with it. */
  setNetworkState = (online: boolean) =>
    this.bridge.call<null>('setNetworkState', { online });

  /** The window gained focus: a synchronisation run as soon as possible. */
  windowFocused = () =>
    this.bridge.call<null>('windowFocused', {});

  /** "Sinhronizēt tagad": runs the engine now (or joins its run) and answers when the run loop has ended; the outcome shows in the status line. Without an engine nothing happens. */
  syncNow = () =>
    this.bridge.call<null>('syncNow', {});

  /** Signs in with e-mail (trimmed) and password. On success the session event opens the notes (`loading` → `open`) and the answer has no message; a failure is answered as `message` in words for the user. */
  signIn = (email: string, password: string) =>
    this.bridge.call<AuthOutcome>('signIn', { email, password });

  /** Creates an account. `redirectTo` is where the confirmation link leads (the page's origin). When the address must first be confirmed the answer is an info message and `signIn: true` (the screen switches to signing in and empties the passwords); with a session the notes open as after `signIn`. */
  signUp = (email: string, emailRepeat: string, password: string, passwordRepeat: string, redirectTo: string) =>
    this.bridge.call<AuthOutcome>('signUp', { email, emailRepeat, password, passwordRepeat, redirectTo });

  /** Before the sign-out dialog: with a network a synchronisation run first, then the dialog's texts with the number of changes that would be lost (the danger style when there are any). */
  prepareSignOut = () =>
    this.bridge.call<SignOutPlan>('prepareSignOut', {});

  /** The session's sign-out: with a network one more run, then the engine stops, the backend session ends everywhere, and this device's copy of the user's notes is deleted; the `session` event then shows `signIn`. */
  signOut = () =>
    this.bridge.call<null>('signOut', {});

  /** The user chose files to import (`kind` says which importer reads them): their names and sizes, in the chooser's order. */
  beginImport = (kind: ImportKind, files: ImportFile[]) =>
    this.bridge.call<ImportStart>('beginImport', { kind, files });

  /** Every file has been sent: the import starts ("Nolasa failu…", then the `importConfirm` question). False when a file has not arrived whole (the import is then cancelled) or the import is unknown. */
  runImport = (importId: string) =>
    this.bridge.call<boolean>('runImport', { importId });

  /** The user's answer to `importConfirm`: true for the confirm button. False when no question was waiting. */
  answerImport = (importId: string, confirmed: boolean) =>
    this.bridge.call<boolean>('answerImport', { importId, confirmed });

  /** Stops the import: its files are removed; while it writes, it stops after the current slice of notes (what was written stays whole). False when the import is unknown or already over. */
  cancelImport = (importId: string) =>
    this.bridge.call<boolean>('cancelImport', { importId });

  /** Asks the backend's `is_app_admin` for the signed-in user: `true` only when it answers exactly `true`; without a backend, a user or on any failure `false` (the settings view then shows no "Administrēšana" section). */
  isAppAdmin = () =>
    this.bridge.call<boolean>('isAppAdmin', {});

  /** Loads the account list (`admin_users`) into the page, clearing the previous error first: the rows in the backend's order, or the error text ("Šī lapa pieejama tikai administratoram." for code `42501`, else "Neizdevās ielādēt lietotājus."). The rows of an earlier load stay until it ends; a load overtaken by a later one is dropped. Without a backend nothing changes. Ask `getAdminPanel` afterwards. */
  loadAdminUsers = () =>
    this.bridge.call<null>('loadAdminUsers', {});

  /** The panel as loaded for the signed-in user: `loading` ("Ielādē…") before the first load ends, `error` after a failed one, else `list`: statistics over all rows, the filter buttons, and the rows that pass the filter and the search (trimmed, lower-cased, in the e-mail or the last address), `total` of them, the window `offset … offset+limit-1` in `rows` (limit at most 1000). `canDownload` is false while no rows are loaded or the list is empty. */
  getAdminPanel = (filter?: AdminFilter, search?: string, offset?: number, limit?: number) =>
    this.bridge.call<AdminPanel>('getAdminPanel', { filter, search, offset, limit });

  /** Blocks (`blocked` true) or unblocks an account through `admin_set_blocked`, after the view asked the row's `confirm`. `toast` is "Konts bloķēts" / "Konts atbloķēts" (and the list is loaded again before the answer) or "Neizdevās: " with "administratoru nevar bloķēt" or "mēģini vēlreiz". */
  setAccountBlocked = (userId: string, blocked: boolean) =>
    this.bridge.call<AdminBlockOutcome>('setAccountBlocked', { userId, blocked });

  /** The CSV of every loaded row in the backend's order (regardless of filter and search): byte order mark, quoted fields, header row, line feeds between rows; `fileName` is `quillmark-lietotaji-` + the UTC date + `.csv`. A cell that would start like a spreadsheet formula (`=`, `+`, `-`, `@`, tab, carriage return) is written with a leading apostrophe. `null` while nothing is loaded. */
  exportAdminCsv = () =>
    this.bridge.call<ExportedFile | null>('exportAdminCsv', {});

  /** Whether all of Apple Notes can be read here: only inside the desktop host on a machine with the script runner (the host's export files of an earlier, interrupted import are removed on the way). False in a browser. */
  appleNotesAvailable = () =>
    this.bridge.call<boolean>('appleNotesAvailable', {});

  /** Reads every note of Apple Notes through the host's export and imports them: the core shows "Nolasa piezīmes no Notes…", the count every 25 notes, then asks with `importConfirm` (with the locked and failed counts) like the other imports. There are no uploads. */
  importAppleNotes = () =>
    this.bridge.call<ImportStart>('importAppleNotes', {});

  /** The shared note of a token for the public view: `note` with the display title, the line "Atjaunināta …", the content sanitised with remote media off and attachment pictures replaced by the "🖼 Attēls" placeholder, and the page title; `missing` for an unknown or revoked token; `error` when the backend could not be asked or answered something else (and without a backend client). */
  loadSharedNote = (token: string) =>
    this.bridge.call<SharedNotePage>('loadSharedNote', { token });

  /** "Koplietot publisku saiti…": without a signed-in session, or with the window offline, only a toast. Otherwise awaits a sync (its failure does not stop the flow), then finds or makes the note's link. `link` is set on success; `toast` on failure ("Neizdevās izveidot saiti. Mēģini vēlreiz."). `origin` (the page's own) is used only where no web app origin is configured. Sharing again gives the same link. */
  shareNote = (id: string, origin: string) =>
    this.bridge.call<ShareOutcome>('shareNote', { id, origin });

  /** "Pārtraukt koplietošanu": removes the note's link; `toast` says whether it went. Nothing happens without a backend client (`toast` null). */
  stopSharing = (id: string) =>
    this.bridge.call<StopSharingOutcome>('stopSharing', { id });

  /** The sign-in screen as typed: the strength meter (`score` 0–4, `label` empty for 0) and the rule list of the password checked against the e-mail's local part, with the e-mail match line once `emailRepeat` is not empty and the password match line once `passwordRepeat` is not empty; `submitEnabled` says whether the main button may be pressed in `mode`. */
  signInForm = (mode: SignInMode, email: string, emailRepeat: string, password: string, passwordRepeat: string, busy: boolean) =>
    this.bridge.call<SignInForm>('signInForm', { mode, email, emailRepeat, password, passwordRepeat, busy });

  /** The new-password screen as typed, checked against the signed-in account's e-mail (`email`, empty without a user): meter, rules with the match line once `repeat` is not empty, and whether "Saglabāt paroli" may be pressed. */
  newPasswordForm = (password: string, repeat: string, busy: boolean) =>
    this.bridge.call<NewPasswordForm>('newPasswordForm', { password, repeat, busy });

  /** Sets the signed-in user's new password after a reset link. Refused without effect unless the form allows saving; a backend refusal is `error` in words for the user. Success ends recovery mode: the `session` event opens the notes. */
  saveNewPassword = (password: string, repeat: string) =>
    this.bridge.call<PasswordSaved>('saveNewPassword', { password, repeat });

  /** "Nosūtīt saiti": asks for a reset e-mail for the trimmed address. `pageOrigin` is the page's own origin in a browser, `null` inside the desktop host (the web app origin is used); the link leads there. The answer is the info or the error to show. */
  requestPasswordReset = (email: string, pageOrigin: string | null) =>
    this.bridge.call<AuthOutcome>('requestPasswordReset', { email, pageOrigin });

  /** "Nosūtīt apstiprinājumu vēlreiz": sends the sign-up confirmation to the trimmed address again (only a valid address). `pageOrigin` as for `requestPasswordReset`. */
  resendConfirmation = (email: string, pageOrigin: string | null) =>
    this.bridge.call<AuthOutcome>('resendConfirmation', { email, pageOrigin });

  /** An Apple or Google button. In a browser (`pageOrigin` given) the answer's `address` is the backend's authorisation address (PKCE, the verifier kept by the device) that the page goes to; the provider returns to `pageOrigin` with `code`, which `takeAuthAddress` exchanges. Inside the desktop host (`pageOrigin` null) the address leads back to the web app's `desktop-auth.html` and is opened in the system browser; the deep link returns to `handleAuthCallback`. A failure is `message`. */
  startProviderSignIn = (provider: AuthProvider, pageOrigin: string | null) =>
    this.bridge.call<ProviderStart>('startProviderSignIn', { provider, pageOrigin });

  /** At load, before `getSession`, with the page's whole address: a confirmation or reset link (`token_hash` and `type` in the query) becomes the pending link shown by the `session` (`link`) and the address is to be replaced by `replacement` (query dropped); a provider's `code` in the query is exchanged for a session (a failure waits for the sign-in screen) and the query dropped too. Over-long addresses and values are ignored. */
  takeAuthAddress = (address: string) =>
    this.bridge.call<AddressTaken>('takeAuthAddress', { address });

  /** The sign-in screen appears: its first message, a held one (a failed link) first, else an `error`/`error_description` the address returned (query, else fragment), mapped for the user; then the address is to become `replacement`. */
  signInOpened = (address: string) =>
    this.bridge.call<SignInOpening>('signInOpened', { address });

  /** The link confirmation screen: `proceed: false` ("Atcelt") forgets the pending link; `true` ("Turpināt") forgets it, signs whoever is signed in out on this device only, then verifies it. A failure arrives as the `authError` event and waits for the sign-in screen; a verified reset link turns recovery mode on. */
  answerEmailLink = (proceed: boolean) =>
    this.bridge.call<null>('answerEmailLink', { proceed });

  /** A `quillmark://auth-callback` deep link the desktop host received (at start or later): an error it carries arrives as `authError`; a `code` is exchanged for a session (a failure arrives as `authError`). `focus`: bring the window to the front. Anything else, or no backend, is ignored. */
  handleAuthCallback = (link: string) =>
    this.bridge.call<CallbackHandled>('handleAuthCallback', { link });

  /** After the confirmation "Dzēst kontu?": the engine stops, the user's stored files are deleted in rounds of 1000, then the account with its rows (`delete_my_account`), then this device's database; the device signs out (the `session` event shows `signIn`). A failure is `error`, the toast text ("Neizdevās dzēst kontu: …"); nothing local is removed then. */
  deleteAccount = () =>
    this.bridge.call<AccountDeleted>('deleteAccount', {});

  /** The settings view's model. `origin`: the web app origin the bookmark opens (in a browser the page's own); `clipper` is null for an origin that is not a plain http(s) origin. Keys of `shortcuts` are written with Apple's symbols. Ask again after every `changed` event (the sync state arrives that way) and after `setTheme`. */
  getSettings = (origin: string) =>
    this.bridge.call<Settings>('getSettings', { origin });

  /** A start address: `null` unless it begins with `#/clip?`; otherwise the clip it carries (cut to the limits; `null` when `u` is missing or not an http(s) address) and the fragment that replaces it. */
  captureClip = (fragment: string) =>
    this.bridge.call<ClipAddress | null>('captureClip', { fragment });

  /** The kept clip's text (as stored): the confirmation to show, or `null` when it is unreadable or not a web page. */
  askClip = (stored: string) =>
    this.bridge.call<ClipQuestion | null>('askClip', { stored });

  /** Makes the clip a note (title: the page's title or its address; body: the link paragraph and the selection as a block quote; `source_url`: the address), placed by the current view like `newNote`; `null` when the clip is not a web page. */
  saveClip = (route: Route, clip: PendingClip) =>
    this.bridge.call<ClipSaved | null>('saveClip', { route, clip });
}
