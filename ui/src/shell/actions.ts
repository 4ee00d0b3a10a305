// The note actions the shell offers so far: new note and template, trash, reminder done.
import type { NewNote } from '../api';
import { useApi } from '../context';
import { useRoute } from '../route';

export function useNoteActions() {
  const api = useApi();
  const ctx = useRoute();

  // The core places the note by the current view and says where to go; the narrow layout then
  // shows the editor, and the focus leaves the element that held it so the editor can take it.
  const opened = async (made: NewNote) => {
    await ctx.navigate(made.route);
    ctx.setMobilePane('editor');
    (document.activeElement as HTMLElement | null)?.blur?.();
    return made.note;
  };

  return {
    newNote: async () => opened(await api.newNote(ctx.route)),
    newTemplate: async () => opened(await api.newTemplate()),
    trashNote: (id: string) => api.trashNote(id),
    emptyTrash: () => api.emptyTrash(),
    toggleReminderDone: (id: string) => api.toggleReminderDone(id),
  };
}
