// The template members of the note action set: a new note from a template, a new template, and
// saving a note as a template.
import type { NewNote } from '../api';
import { useApi } from '../context';
import { useRoute } from '../route';
import { showToast } from '../shell/dialogs';
import { newNoteWith, newTemplate, saveAsTemplate } from './management_api';
import { openTemplatePicker } from './TemplatePicker';

export type TemplateActions = {
  newNoteFromTemplate(): Promise<unknown>;
  newTemplate(): Promise<unknown>;
  saveAsTemplate(noteId: string): Promise<unknown>;
};

export function useTemplateActions(): TemplateActions {
  const api = useApi();
  const ctx = useRoute();

  // The core says where the new note is shown; the narrow layout then shows the editor, and the
  // focus leaves the element that held it so that the editor's own rule decides where it goes.
  const opened = async (made: NewNote) => {
    await ctx.navigate(made.route);
    ctx.setMobilePane('editor');
    (document.activeElement as HTMLElement | null)?.blur?.();
    return made.note;
  };

  return {
    newNoteFromTemplate: async () => {
      const choice = await openTemplatePicker(api);
      if (!choice) return null;
      // Placed by the view shown now, which may differ from the one the picker was opened in.
      return opened(await newNoteWith(api, await api.parseRoute(location.hash), choice));
    },
    newTemplate: async () => opened(await newTemplate(api)),
    saveAsTemplate: async (noteId: string) => {
      const saved = await saveAsTemplate(api, noteId);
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
