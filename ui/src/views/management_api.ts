// Typed bridge calls of the notebook and tag lists and of templates (shapes as the core sends them).
import type { Api, NoteRecord, Route } from '../api';

export type NotebookRow =
  | { type: 'stack'; name: string; fragment: string }
  | {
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
export type NotebookList = { rows: NotebookRow[]; empty: string | null };

export type TagRow = { id: string; name: string; count: number; fragment: string };
export type TagList = { groups: { letter: string; tags: TagRow[] }[]; empty: string | null };

/** What a chosen template gives the new note. */
export type TemplateChoice = { title: string; content: string; tag_ids: string[] };
export type TemplatePicker = {
  mine: { id: string; title: string; preview: string; previewEmpty: boolean; choice: TemplateChoice }[];
  builtin: { id: string; name: string; description: string; choice: TemplateChoice }[];
};

export type SavedTemplate = {
  template: NoteRecord;
  toast: { message: string; action: { label: string; route: Route } };
};

export const getNotebookList = (api: Api, filter: string) =>
  api.bridge.call<NotebookList>('getNotebookList', { filter });
export const getTagList = (api: Api, filter: string) => api.bridge.call<TagList>('getTagList', { filter });
export const getTemplatePicker = (api: Api) => api.bridge.call<TemplatePicker>('getTemplatePicker');
export const saveAsTemplate = (api: Api, id: string) =>
  api.bridge.call<SavedTemplate | null>('saveAsTemplate', { id });
