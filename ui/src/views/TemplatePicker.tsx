// The template picker: the user's own templates, then the built-in ones, as a grid of cards in a
// wide dialog. The core builds the list each time the picker opens (the built-in titles carry
// that day's date).
import { useEffect, useState } from 'preact/hooks';
import { LayoutTemplate, CalendarDays, CookingPot, FileText, ListChecks, NotebookPen, Plane, Users, FolderKanban } from 'lucide-preact';
import type { JSX } from 'preact';
import type { Api } from '../bridge_api';
import { dialogs, Modal } from '../shell/dialogs';
import type { TemplateChoice, TemplatePicker as Picker } from '../bridge_api';
import '../styles/manage.css';
import { texts } from '../texts';

const BUILTIN_ICONS: Record<string, () => JSX.Element> = {
  meeting: () => <Users class="icon" size={20} />,
  todo: () => <ListChecks class="icon" size={20} />,
  project: () => <FolderKanban class="icon" size={20} />,
  weekly: () => <CalendarDays class="icon" size={20} />,
  journal: () => <NotebookPen class="icon" size={20} />,
  trip: () => <Plane class="icon" size={20} />,
  recipe: () => <CookingPot class="icon" size={20} />,
};

function Card({
  icon,
  title,
  text,
  muted,
  testId,
  onChoose,
}: {
  icon: JSX.Element;
  title: string;
  text: string;
  muted?: boolean;
  testId: string;
  onChoose: () => void;
}) {
  return (
    <button type="button" class="template-card" data-testid={testId} onClick={onChoose}>
      <span class="template-card-icon">{icon}</span>
      <strong class="template-card-title">{title}</strong>
      <span class={`template-card-text${muted ? ' muted' : ''}`}>{text}</span>
    </button>
  );
}

function TemplatePickerDialog({ api, done }: { api: Api; done: (choice?: TemplateChoice) => void }) {
  const [picker, setPicker] = useState<Picker | null>(null);
  useEffect(() => {
    api.getTemplatePicker().then(setPicker, (e: unknown) => console.error('[ui] template picker', e));
  }, []);
  return (
    <Modal title={texts().newNoteFromTemplate} wide onClose={() => done(undefined)}>
      <div class="template-picker" data-testid="template-picker">
        {picker && picker.mine.length > 0 && (
          <>
            <h3 class="template-heading">{texts().myTemplates}</h3>
            <div class="template-grid mine">
              {picker.mine.map((t) => (
                <Card
                  key={t.id}
                  icon={<LayoutTemplate class="icon" size={20} />}
                  title={t.title}
                  text={t.preview}
                  muted={t.previewEmpty}
                  testId={`template-mine-${t.id}`}
                  onChoose={() => done(t.choice)}
                />
              ))}
            </div>
          </>
        )}
        {picker && (
          <>
            <h3 class="template-heading">{texts().builtinTemplates}</h3>
            <div class="template-grid">
              {picker.builtin.map((t) => (
                <Card
                  key={t.id}
                  icon={BUILTIN_ICONS[t.id]?.() ?? <FileText class="icon" size={20} />}
                  title={t.name}
                  text={t.description}
                  testId={`template-builtin-${t.id}`}
                  onChoose={() => done(t.choice)}
                />
              ))}
            </div>
          </>
        )}
      </div>
    </Modal>
  );
}

/** Opens the picker; resolves with the chosen template's title, content and tags, or nothing. */
export function openTemplatePicker(api: Api): Promise<TemplateChoice | undefined> {
  return dialogs.custom<TemplateChoice>((done) => <TemplatePickerDialog api={api} done={done} />);
}
