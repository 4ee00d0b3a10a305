// The template members of the note action set: a new note from a template, a new template, and
// saving a note as a template.
import type { NewNote, NoteRecord } from '../bridge_api';
import { useApi } from '../context';
import { useRoute } from '../route';
import { showToast } from '../shell/dialogs';
import { openTemplatePicker } from './TemplatePicker';

export type TemplateActions = {
  newNoteFromTemplate(): Promise<unknown>;
  newTemplate(): Promise<unknown>;
  saveAsTemplate(noteId: string): Promise<unknown>;
};

/** `opened` shows a note the core just made, as the note action set does for every new note. */
export function useTemplateActions(opened: (made: NewNote) => Promise<NoteRecord>): TemplateActions {
  const api = useApi();
  const ctx = useRoute();

  return {
    newNoteFromTemplate: async () => {
      const choice = await openTemplatePicker(api);
      if (!choice) return null;
      // Placed by the view shown now, which may differ from the one the picker was opened in.
      return opened(await api.newNote(ctx.current(), choice));
    },
    newTemplate: async () => opened(await api.newTemplate()),
    saveAsTemplate: async (noteId: string) => {
      const saved = await api.saveAsTemplate(noteId);
      if (!saved) return null;
      const { message, action } = saved.toast;
      showToast(message, {
        label: action.label,
        run: () => {
          void ctx.navigate(action.route).then(() => ctx.setMobilePane('editor'));
        },
      });
      return saved.template;
    },
  };
}
