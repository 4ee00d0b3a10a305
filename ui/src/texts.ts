// The interface's texts. They come from the core's message table: embedded in the page by the
// server that serves it (so the first screens and the connection banner need no answer), or
// asked for once with `getTexts`. Views read them here and never write texts of their own.
import type { TextTable } from './bridge_api';

/** The texts the views draw themselves; the rest arrive inside the core's view models. */
export interface Texts {
  loading: string;
  elsewhereText: string;
  useHere: string;
  sharedUnavailableTitle: string;
  sharedUnavailableText: string;
  sharedMissingText: string;
  learnAboutQuillmark: string;
  productName: string;
  sharedReadOnly: string;
  sharedFooterBefore: string;
  sharedFooterAfter: string;
  shareFailed: string;
  stopSharingFailed: string;
  shareDialogTitle: string;
  shareDialogText: string;
  shareCopied: string;
  stopSharing: string;
  shareDone: string;
  openErrorTitle: string;
  tryAgain: string;
  ok: string;
  connectionLost: string;
  signInTitle: string;
  signInSubtitle: string;
  signUpSubtitle: string;
  signInEmail: string;
  signInEmailRepeat: string;
  signInPassword: string;
  signInPasswordRepeat: string;
  signInSubmit: string;
  signUpSubmit: string;
  signInHaveAccount: string;
  resetSubtitle: string;
  continueWithApple: string;
  continueWithGoogle: string;
  orWithEmail: string;
  resetSubmit: string;
  forgotPassword: string;
  resendConfirmation: string;
  desktopOAuthInfo: string;
  macDownload: string;
  linkContinue: string;
  newPasswordHeading: string;
  newPasswordText: string;
  newPasswordInput: string;
  newPasswordSave: string;
  deleteAccountTitle: string;
  deleteAccountText: string;
  deleteAccount: string;
  notes: string;
  notebooks: string;
  tags: string;
  shortcuts: string;
  shortcut: string;
  reminders: string;
  reminder: string;
  attachments: string;
  noSnippet: string;
  tasks: string;
  trash: string;
  templates: string;
  savedSearches: string;
  settings: string;
  admin: string;
  adminUsers: string;
  adminSectionText: string;
  menu: string;
  navigation: string;
  actions: string;
  back: string;
  more: string;
  collapse: string;
  expand: string;
  add: string;
  search: string;
  save: string;
  cancel: string;
  name: string;
  updated: string;
  newNote: string;
  newNoteFromTemplate: string;
  newNoteFromTemplateMenu: string;
  fromTemplate: string;
  newTemplate: string;
  newNotebook: string;
  noteList: string;
  markDone: string;
  noNoteOpen: string;
  newNoteKeyHint: string;
  addTag: string;
  removeTag: string;
  focusMode: string;
  leaveFocusMode: string;
  editLink: string;
  insertLink: string;
  editorPlaceholder: string;
  checklistItem: string;
  formatting: string;
  undoKey: string;
  redoKey: string;
  paragraphStyle: string;
  headingLevel: string;
  bold: string;
  italic: string;
  underline: string;
  strike: string;
  textColour: string;
  highlight: string;
  removeHighlight: string;
  colourDefault: string;
  colourGrey: string;
  colourRed: string;
  colourOrange: string;
  colourGreen: string;
  colourBlue: string;
  colourViolet: string;
  highlightYellow: string;
  highlightGreen: string;
  highlightBlue: string;
  highlightPink: string;
  bulletList: string;
  orderedList: string;
  checklist: string;
  link: string;
  attachFile: string;
  table: string;
  addRowBelow: string;
  addColumnRight: string;
  deleteRow: string;
  deleteColumn: string;
  toggleHeaderRow: string;
  deleteTable: string;
  insertTable3x3: string;
  insertTable2x4: string;
  quote: string;
  code: string;
  codeBlock: string;
  horizontalRule: string;
  alignment: string;
  alignLeft: string;
  alignCentre: string;
  alignRight: string;
  attachmentTooBig: string;
  loadingPicture: string;
  previewFile: string;
  hidePreview: string;
  downloadFile: string;
  tasksOpen: string;
  tasksDone: string;
  tasksAll: string;
  markTaskDone: string;
  markTaskOpen: string;
  findNotebook: string;
  searchNotebook: string;
  findTag: string;
  newTag: string;
  myTemplates: string;
  builtinTemplates: string;
  backupPreparing: string;
  backupFailed: string;
  downloadSaved: string;
  downloadFailed: string;
  updateAvailable: string;
  updateAction: string;
  importReading: string;
  importFailed: string;
  importReadingFiles: string;
  importAppleNotes: string;
  appleNotesStep1Before: string;
  appleNotesStep1App: string;
  appleNotesStep1After: string;
  appleNotesStep2Before: string;
  appleNotesStep2Keys: string;
  appleNotesStep2Middle: string;
  appleNotesStep2Menu: string;
  appleNotesStep2After: string;
  appleNotesStep3: string;
  appleNotesReadText: string;
  appleNotesReadSmall: string;
  appleNotesFolderSummary: string;
  appleNotesNoDates: string;
  appleNotesChooseFolder: string;
  appleNotesReadAll: string;
  appleNotesFolderText: string;
  appleNotesFolderSmall: string;
}

/** The core's table as `getTexts` answers it. */
export type { TextTable };

let current: Texts | null = null;

/** The table the page was served with, if any. */
export function pageTexts(doc: Document = document): TextTable | null {
  const el = doc.getElementById('quillmark-texts');
  if (!el?.textContent) return null;
  try {
    return JSON.parse(el.textContent) as TextTable;
  } catch {
    return null;
  }
}

export function setTexts(table: TextTable): void {
  current = table.texts as unknown as Texts;
}

/** The texts; set once at start, before anything is drawn. */
export function texts(): Texts {
  if (!current) throw new Error('texts asked for before the core sent them');
  return current;
}

/** A text with each {key} replaced by its value. */
export function fill(text: string, values: Record<string, string | number>): string {
  return text.replace(/\{(\w+)\}/g, (whole, key: string) => (key in values ? String(values[key]) : whole));
}
