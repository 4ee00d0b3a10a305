// Menus of notebooks, stacks, tags, saved searches and note cards. The core decides which items
// each menu has (labels, ticks, danger, separators); every item names a NoteActions member.
import type { JSX } from 'preact';
import {
  BookPlus,
  CircleCheck,
  Copy,
  Ellipsis,
  FilePlus,
  FolderInput,
  Layers,
  Link,
  Pencil,
  RotateCcw,
  Star,
  StarOff,
  Trash2,
  Ungroup,
} from 'lucide-preact';
import type { ActionArgs, EntityMenuItem, MenuAction, MenuIcon, MenuSubject, MenuWhere } from '../bridge_api';
import { currentActions, type NoteActions } from './actions';
import { MenuButton, type MenuItem } from './menus';
import { texts } from '../texts';

const ICONS: { [I in MenuIcon]: (p: { class: string; size: number }) => JSX.Element } = {
  newNote: (p) => <FilePlus {...p} />,
  newNotebook: (p) => <BookPlus {...p} />,
  rename: (p) => <Pencil {...p} />,
  stack: (p) => <Layers {...p} />,
  unstack: (p) => <Ungroup {...p} />,
  default: (p) => <CircleCheck {...p} />,
  delete: (p) => <Trash2 {...p} />,
  restore: (p) => <RotateCcw {...p} />,
  star: (p) => <Star {...p} />,
  unstar: (p) => <StarOff {...p} />,
  move: (p) => <FolderInput {...p} />,
  duplicate: (p) => <Copy {...p} />,
  link: (p) => <Link {...p} />,
};

// What each menu action of the core does here; the type check fails on a missing or misspelt one.
function handlers(actions: NoteActions): { [A in MenuAction]: (args: ActionArgs) => Promise<unknown> } {
  const id = (args: ActionArgs) => args.id ?? '';
  const name = (args: ActionArgs) => args.name ?? '';
  return {
    newNote: (args) => actions.newNote({ notebook_id: id(args) }),
    moveNote: (args) => actions.moveNote(id(args)),
    trashNote: (args) => actions.trashNote(id(args)),
    restoreNote: (args) => actions.restoreNote(id(args)),
    deleteForever: (args) => actions.deleteForever(id(args)),
    duplicateNote: (args) => actions.duplicateNote(id(args)),
    toggleShortcut: (args) => actions.toggleShortcut(id(args)),
    copyNoteLink: (args) => actions.copyNoteLink(id(args)),
    createNotebook: (args) => actions.createNotebook(args.stack ?? undefined),
    renameNotebook: (args) => actions.renameNotebook(id(args)),
    moveNotebookToStack: (args) => actions.moveNotebookToStack(id(args)),
    removeFromStack: (args) => actions.removeFromStack(id(args)),
    setDefaultNotebook: (args) => actions.setDefaultNotebook(id(args)),
    deleteNotebook: (args) => actions.deleteNotebook(id(args)),
    renameStack: (args) => actions.renameStack(name(args)),
    dissolveStack: (args) => actions.dissolveStack(name(args)),
    renameTag: (args) => actions.renameTag(id(args)),
    deleteTag: (args) => actions.deleteTag(id(args)),
    deleteSavedSearch: (args) => actions.deleteSavedSearch(id(args)),
  };
}

/** Turns the core's items into menu items that run their actions. */
export function toMenuItems(items: EntityMenuItem[], actions: NoteActions): MenuItem[] {
  const run = handlers(actions);
  return items.map((it): MenuItem => {
    if (it.separator) return { separator: true };
    return {
      label: it.label,
      icon: it.icon ? ICONS[it.icon]({ class: 'icon', size: 16 }) : undefined,
      checked: it.checked,
      danger: it.danger,
      onSelect: () => {
        void run[it.action](it.args).catch((e: unknown) => console.error('[actions]', it.action, e));
      },
    };
  });
}

// Asked when the menu opens, with the application's action set (no set of its own per row).
async function load(where: MenuWhere, kind: MenuSubject, target: string): Promise<MenuItem[]> {
  const { api, actions } = currentActions();
  return toMenuItems(await api.entityMenu(where, kind, target), actions);
}

/** The "Darbības" button of a list header or a management row, with its drop-down. */
export function EntityMenuButton({
  where,
  kind,
  target,
  align = 'left',
}: {
  where: 'listHeader' | 'row';
  kind: 'notebook' | 'stack' | 'tag';
  target: string;
  align?: 'left' | 'right';
}) {
  return (
    <MenuButton items={() => load(where, kind, target)} align={align} class="icon-btn" label={texts().actions} testId={`${where}-menu`}>
      <Ellipsis size={18} />
    </MenuButton>
  );
}

/** The items of a sidebar entry's context menu, loaded from the core when the menu opens. */
export function entityContextItems(
  where: 'sidebar',
  kind: 'notebook' | 'stack' | 'tag' | 'search',
  target: string,
): () => Promise<MenuItem[]> {
  return () => load(where, kind, target);
}

/** The context menu items of a note card. */
export function noteCardItems(noteId: string): Promise<MenuItem[]> {
  return load('card', 'note', noteId);
}
