// The reminder dialog and the editor's reminder button and pill. What the quick buttons choose,
// the field's first value and how the field is read are the core's (getReminderDialog,
// setReminder, setReminderFromField); the dialog only draws them and sends the answer.
import { useId, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { Bell, BellRing } from 'lucide-preact';
import type { Api, EditorNote, ReminderDialog, ReminderPill as PillModel } from '../bridge_api';
import { dialogs, Modal } from '../shell/dialogs';
import { askNotificationPermission } from './notifications';
import './reminders.css';

type Answer = 'changed';

function ReminderDialogView({
  api,
  noteId,
  model,
  done,
}: {
  api: Api;
  noteId: string;
  model: ReminderDialog;
  done: (v?: Answer) => void;
}) {
  const [value, setValue] = useState(model.value);
  const [busy, setBusy] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  const fieldId = useId();
  useLayoutEffect(() => field.current?.focus(), []);

  const run = async (write: () => Promise<boolean>) => {
    if (busy) return;
    setBusy(true);
    try {
      if (await write()) done('changed');
    } catch (e) {
      console.error('[reminders] not saved', e);
    } finally {
      setBusy(false);
    }
  };
  // A moment as the answer: ask for notification permission first (while the click still counts
  // as the user's), without waiting for the user's decision.
  const quick = (at: string) => {
    askNotificationPermission();
    void run(async () => {
      await api.setReminder(noteId, at);
      return true;
    });
  };
  // An empty field is no moment: the dialog stays open and nothing changes.
  const save = () => {
    if (value.trim()) askNotificationPermission();
    void run(async () => (await api.setReminderFromField(noteId, value)).saved);
  };
  const remove = () =>
    void run(async () => {
      await api.clearReminder(noteId);
      return true;
    });

  return (
    <Modal title={model.title} onClose={() => done(undefined)}>
      <form
        class="reminder-dialog"
        onSubmit={(e) => {
          e.preventDefault();
          save();
        }}
      >
        <div class="reminder-quick">
          {model.quick.map((q) => (
            <button type="button" class="btn" key={q.label} data-at={q.at} onClick={() => quick(q.at)}>
              {q.label}
            </button>
          ))}
        </div>
        <label class="modal-label" for={fieldId}>
          {model.fieldLabel}
        </label>
        <input
          id={fieldId}
          ref={field}
          class="modal-field"
          type="datetime-local"
          step={60}
          data-testid="reminder-field"
          value={value}
          onInput={(e) => setValue(e.currentTarget.value)}
        />
        <div class="modal-buttons">
          {model.remove !== null && (
            <button type="button" class="btn danger reminder-remove" onClick={remove}>
              {model.remove}
            </button>
          )}
          <button type="button" class="btn" onClick={() => done(undefined)}>
            {model.cancel}
          </button>
          <button type="submit" class="btn primary">
            {model.save}
          </button>
        </div>
      </form>
    </Modal>
  );
}

/** Opens the dialog for the note; resolves once it is closed (by an answer or a cancel). */
export async function openReminderDialog(api: Api, noteId: string): Promise<void> {
  const model = await api.getReminderDialog(noteId);
  if (!model) return;
  await dialogs.custom<Answer>((done) => <ReminderDialogView api={api} noteId={noteId} model={model} done={done} />);
}

/** The top bar's reminder button: on while a reminder is set. */
export function ReminderButton({ model, onOpen }: { model: NonNullable<EditorNote['reminder']>; onOpen: () => void }) {
  return (
    <button
      class={`icon-btn reminder-btn${model.set ? ' active' : ''}`}
      data-testid="reminder-btn"
      aria-label={model.title}
      title={model.title}
      aria-pressed={model.set}
      onClick={onOpen}
    >
      {model.set ? <BellRing size={17} /> : <Bell size={17} />}
    </button>
  );
}

/** Above the title while the note has a reminder: when, and marking it done (or not). */
export function ReminderPill({ pill, onToggle }: { pill: PillModel; onToggle: () => void }) {
  return (
    <div class={`reminder-pill${pill.done ? ' done' : ''}`} data-testid="reminder-pill">
      <Bell class="icon" size={14} />
      <span class="reminder-when">{pill.when}</span>
      <button type="button" class="reminder-done-btn" aria-pressed={pill.done} disabled={!pill.enabled} onClick={onToggle}>
        {pill.button}
      </button>
    </div>
  );
}
