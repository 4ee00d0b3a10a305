// One open note: its editor instance, title, toolbar, tags and autosave. Mounted once per note
// (keyed by id), so switching notes destroys this instance after saving it.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { applyLinkAnswer, createNoteEditor, EMPTY_LINK_ANSWER, FormatToolbar, type NoteEditorHandle } from '../../editor';
import { useRoute } from '../route';
import { useNoteActions } from '../shell/actions';
import { dialogs } from '../shell/dialogs';
import type { MenuItem } from '../shell/menus';
import { texts } from '../texts';
import { chooseNotebook } from '../shell/NotebookChooser';
import { Autosave } from './autosave';
import type { Api, EditorNote, PaneAction } from '../bridge_api';
import { fileAdder } from './add_files';
import { attachmentNodeViews } from './attachment_views';
import { paneMenuIcon } from './menu_icons';
import { openNoteInfo } from './NoteInfoDialog';
import { openReminderDialog, ReminderButton, ReminderPill } from '../reminders/ReminderDialog';
import { TagBar } from './TagBar';
import { TitleField } from './TitleField';
import { TopBar } from './TopBar';
import './pane.css';

export function NoteEditor({ model, api, reload }: { model: EditorNote; api: Api; reload: () => void }) {
  const ctx = useRoute();
  const actions = useNoteActions();
  const noteId = model.note.id;
  const bodyEl = useRef<HTMLDivElement>(null);
  const titleEl = useRef<HTMLInputElement>(null);
  const handleRef = useRef<NoteEditorHandle | null>(null);
  const [handle, setHandle] = useState<NoteEditorHandle | null>(null);
  const [title, setTitle] = useState(model.note.title);
  const titleRef = useRef(model.note.title);
  const autosaveRef = useRef<Autosave | null>(null);
  const modelRef = useRef(model);
  modelRef.current = model;
  const reloadRef = useRef(reload);
  reloadRef.current = reload;
  const addFilesRef = useRef<((files: File[], at: number | null) => void) | null>(null);

  const onLink = async () => {
    const h = handleRef.current;
    // Editor commands run even on a read-only document: a trashed note takes no links.
    if (!h || modelRef.current.readOnly) return;
    const editor = h.editor;
    const inLink = editor.isActive('link');
    const href = inLink ? String(editor.getAttributes('link').href ?? '') : '';
    const answer = await dialogs.prompt({
      title: inLink ? texts().editLink : texts().insertLink,
      initial: inLink ? href : EMPTY_LINK_ANSWER,
      placeholder: 'https://…',
      confirm: texts().save,
    });
    if (answer === null || handleRef.current !== h) return;
    await applyLinkAnswer(editor, answer, (address) => api.normalizeLink(address));
  };
  const onLinkRef = useRef(onLink);
  onLinkRef.current = onLink;

  // The editor and the save rules live exactly as long as this note is open.
  useLayoutEffect(() => {
    const h = createNoteEditor({
      element: bodyEl.current!,
      html: model.note.content,
      editable: !model.readOnly,
      onChange: () => autosaveRef.current?.edited(true),
      onLinkRequest: () => void onLinkRef.current(),
      nodeViews: attachmentNodeViews(api),
      onFiles: (files, at) => addFilesRef.current?.(files, at),
    });
    handleRef.current = h;
    addFilesRef.current = fileAdder(api, h.editor, noteId);
    let alive = true;
    const autosave = new Autosave(api, noteId, { title: model.note.title, content: model.note.content }, {
      body: () => (alive ? h.getHtml() : null),
      title: () => titleRef.current,
      showBody: (html) => h.setHtml(html),
      showTitle: (t) => {
        titleRef.current = t;
        setTitle(t);
      },
    });
    // Stored versions that arrived while a save was pending are asked for again.
    autosave.onSettled = () => reloadRef.current();
    autosaveRef.current = autosave;
    setHandle(h);
    if (model.focusTitle) titleEl.current?.focus();

    const flush = () => void autosave.flush();
    const onVisibility = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    window.addEventListener('quillmark:flush', flush);
    window.addEventListener('pagehide', flush);
    window.addEventListener('beforeunload', flush);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('quillmark:flush', flush);
      window.removeEventListener('pagehide', flush);
      window.removeEventListener('beforeunload', flush);
      document.removeEventListener('visibilitychange', onVisibility);
      void autosave.destroy();
      alive = false;
      autosaveRef.current = null;
      handleRef.current = null;
      addFilesRef.current = null;
      h.destroy();
    };
  }, []);

  // Every answer of the core about this note: a stored version to show, and editability.
  useEffect(() => {
    autosaveRef.current?.apply({ title: model.note.title, content: model.note.content });
  }, [model]);
  useEffect(() => {
    handle?.setEditable(!model.readOnly);
  }, [model.readOnly, handle]);

  const saveNow = () => autosaveRef.current?.flush();

  // The handle's focus also takes the focus at once, so keys typed meanwhile reach the body.
  const focusBody = (where: 'start' | 'end') => handleRef.current?.focus(where);

  // The notebook button: the chooser under the editor's own title, then the same move as from a
  // card (the core checks the notebook and shows the toast).
  const moveNote = async () => {
    const m = modelRef.current;
    const chosen = await chooseNotebook(m.notebook.chooserTitle, m.notebook.id);
    if (chosen !== null && chosen !== m.notebook.id) await actions.moveNoteTo(noteId, chosen);
  };

  // "Vairāk": every item id the core may send has its handler here (the type check fails on a
  // missing or misspelt one).
  const paneActions: { [A in PaneAction]: () => unknown } = {
    restore: () => actions.restoreNote(noteId),
    deleteForever: () => actions.deleteForever(noteId),
    newFromTemplate: () => {
      const m = modelRef.current;
      const known = autosaveRef.current?.known ?? { title: m.note.title, content: m.note.content };
      return actions.newNote({ title: known.title, content: known.content, tag_ids: [...m.note.tag_ids] });
    },
    trash: () => actions.trashNote(noteId),
    move: () => moveNote(),
    duplicate: () => actions.duplicateNote(noteId),
    copyLink: () => actions.copyNoteLink(noteId),
    share: () => actions.shareNote(noteId),
    saveAsTemplate: () => actions.saveAsTemplate(noteId),
    removeReminder: () => actions.clearReminder(noteId),
    info: () => {
      const h = handleRef.current;
      return openNoteInfo(api, noteId, h ? h.counts() : { words: 0, characters: 0 });
    },
    export: () => actions.exportNote(noteId),
    print: () => window.print(),
  };
  const run = async (id: PaneAction) => paneActions[id]();

  const menuItems = (): MenuItem[] =>
    modelRef.current.menu.map((it) =>
      it.separator
        ? { separator: true }
        : {
            label: it.label,
            icon: paneMenuIcon(it.id),
            hint: it.hint,
            danger: it.danger,
            disabled: !it.enabled,
            testId: `note-menu-${it.id}`,
            onSelect: () => {
              // The actions that work on the saved note see everything typed so far.
              if (it.save) void saveNow();
              run(it.id)?.catch?.((e: unknown) => console.error('[editor] action failed', e));
            },
          },
    );

  // A press on the bare writing area (not on the title or body) puts the cursor at the end.
  const onBackground = (e: MouseEvent) => {
    const t = e.target as HTMLElement;
    const bare = t === e.currentTarget || t.classList.contains('writing-column') || t === bodyEl.current;
    if (!bare) return;
    e.preventDefault();
    focusBody('end');
  };

  return (
    <main
      class={`editor-pane${model.readOnly ? ' read-only' : ''}`}
      data-testid="editor"
      data-note-id={noteId}
      data-state={model.state}
    >
      <TopBar
        model={model}
        focusMode={ctx.focusMode}
        onBack={() => ctx.setMobilePane('list')}
        onFocusMode={() => ctx.setFocusMode(!ctx.focusMode)}
        onNotebook={() => void moveNote()}
        onStar={() => void actions.toggleShortcut(noteId)}
        menuItems={menuItems}
        reminderSlot={
          model.reminder && <ReminderButton model={model.reminder} onOpen={() => void openReminderDialog(api, noteId)} />
        }
      />
      {model.banner && (
        <div class="trash-banner" role="status" data-testid="trash-banner">
          <span>{model.banner.text}</span>
          <button class="btn" onClick={() => void actions.restoreNote(noteId)}>
            {model.banner.restore}
          </button>
          <button class="btn danger" onClick={() => void actions.deleteForever(noteId)}>
            {model.banner.deleteForever}
          </button>
        </div>
      )}
      {!model.readOnly && handle && (
        <div class="editor-toolbar-wrap">
          <FormatToolbar editor={handle.editor} onLink={() => void onLink()} onFiles={(files) => addFilesRef.current?.(files, null)} />
        </div>
      )}
      <div class="note-open writing-area" onMouseDown={onBackground}>
        <div class={`writing-column${ctx.focusMode ? ' wide' : ''}`}>
          {model.reminderPill && (
            <ReminderPill pill={model.reminderPill} onToggle={() => void actions.toggleReminderDone(noteId)} />
          )}
          <TitleField
            value={title}
            readOnly={model.readOnly}
            inputRef={titleEl}
            onInput={(t) => {
              titleRef.current = t;
              setTitle(t);
              autosaveRef.current?.edited(false);
            }}
            onLeave={() => focusBody('start')}
          />
          <div class="note-body" data-testid="note-body" ref={bodyEl} />
        </div>
      </div>
      <TagBar noteId={noteId} tags={model.tags} api={api} />
    </main>
  );
}
