// Importing ENEX and JEX files, Markdown folders and Apple Notes: the file and folder choosers,
// the Apple Notes dialog and the uploads here; the core reads the files, asks for the
// confirmation and reports through events, which this draws as dialogs and toasts.
import { useEffect, useState } from 'preact/hooks';
import type { Api, ImportKind, ImportReportView } from '../bridge_api';
import { texts } from '../texts';
import { Modal, dialogs, showToast } from './dialogs';

const ACCEPT: Record<Exclude<ImportKind, 'markdown'>, string> = { enex: '.enex', jex: '.jex' };
// Files of a chosen folder sent at the same time.
const PARALLEL_UPLOADS = 4;

/** Opens the system file chooser for several files of the kind; the chosen ones are imported. */
export function chooseImportFiles(api: Api, kind: Exclude<ImportKind, 'markdown'>): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.multiple = true;
  input.accept = ACCEPT[kind];
  input.hidden = true;
  input.dataset.testid = `import-${kind}-input`;
  input.addEventListener('change', () => {
    const files = [...(input.files ?? [])];
    input.remove();
    if (files.length > 0) void importFiles(api, kind, files);
  });
  input.addEventListener('cancel', () => input.remove());
  document.body.appendChild(input);
  input.click();
}

/** Opens the system chooser for a folder: every file inside it, with its path, is imported as a
 *  Markdown folder. */
export function chooseImportFolder(api: Api): void {
  const input = document.createElement('input');
  input.type = 'file';
  input.webkitdirectory = true;
  input.multiple = true;
  input.hidden = true;
  input.dataset.testid = 'import-folder-input';
  input.addEventListener('change', () => {
    const files = [...(input.files ?? [])];
    input.remove();
    if (files.length > 0) void importFiles(api, 'markdown', files);
  });
  input.addEventListener('cancel', () => input.remove());
  document.body.appendChild(input);
  input.click();
}

async function upload(address: string, file: File): Promise<void> {
  const res = await fetch(address, {
    method: 'POST',
    body: file,
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/octet-stream' },
  });
  if (!res.ok) throw new Error(`upload answered ${res.status}`);
}

/** Hands the files to the core (each one's bytes to its own upload address) and starts the
 *  import; what follows arrives as events (see followImports). A folder's files carry their
 *  paths inside the folder. */
export async function importFiles(api: Api, kind: ImportKind, files: File[]): Promise<void> {
  const t = texts();
  const folder = kind === 'markdown';
  showToast(folder ? t.importReadingFiles : t.importReading);
  let importId: string | null = null;
  try {
    const start = await api.beginImport(
      kind,
      files.map((f) => (folder ? { name: f.name, size: f.size, path: f.webkitRelativePath || f.name } : { name: f.name, size: f.size })),
    );
    if (start.refusal !== null || start.importId === null) {
      showToast(start.refusal ?? t.importFailed);
      return;
    }
    importId = start.importId;
    // A folder can hold thousands of small files: a few travel at once.
    let next = 0;
    let failed = false;
    const worker = async () => {
      while (next < files.length && !failed) {
        const i = next++;
        try {
          await upload(start.uploads[i], files[i]);
        } catch (e) {
          failed = true; // the others stop sending too
          throw e;
        }
      }
    };
    await Promise.all(Array.from({ length: folder ? PARALLEL_UPLOADS : 1 }, worker));
    if (!(await api.runImport(importId))) throw new Error('the import did not start');
  } catch (e) {
    console.error('[import]', e);
    if (importId !== null) api.cancelImport(importId).catch(() => {});
    showToast(t.importFailed);
  }
}

type AppleNotesAnswer = 'read' | 'folder';

function AppleNotesSteps() {
  const t = texts();
  return (
    <ol class="apple-notes-steps">
      <li>
        {t.appleNotesStep1Before} <b>{t.appleNotesStep1App}</b> {t.appleNotesStep1After}
      </li>
      <li>
        {t.appleNotesStep2Before} <b>{t.appleNotesStep2Keys}</b> {t.appleNotesStep2Middle}{' '}
        <b>{t.appleNotesStep2Menu}</b> {t.appleNotesStep2After}
      </li>
      <li>{t.appleNotesStep3}</li>
    </ol>
  );
}

function AppleNotesDialog({ api, done }: { api: Api; done: (answer?: AppleNotesAnswer) => void }) {
  const t = texts();
  const [available, setAvailable] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    api.appleNotesAvailable().then(
      (yes) => live && setAvailable(yes),
      () => live && setAvailable(false),
    );
    return () => {
      live = false;
    };
  }, [api]);
  // Nothing is shown until it is known which of the two it is.
  if (available === null) return null;
  return (
    <Modal title={t.importAppleNotes} wide onClose={() => done(undefined)}>
      <div class="apple-notes" data-testid="apple-notes-dialog" data-available={String(available)}>
        {available ? (
          <>
            <p class="modal-message">{t.appleNotesReadText}</p>
            <p class="modal-message small">{t.appleNotesReadSmall}</p>
            <details class="apple-notes-folder">
              <summary>{t.appleNotesFolderSummary}</summary>
              <AppleNotesSteps />
              <p class="modal-message small">{t.appleNotesNoDates}</p>
              <button type="button" class="btn" onClick={() => done('folder')}>
                {t.appleNotesChooseFolder}
              </button>
            </details>
          </>
        ) : (
          <>
            <p class="modal-message">{t.appleNotesFolderText}</p>
            <AppleNotesSteps />
            <p class="modal-message small">{t.appleNotesFolderSmall}</p>
          </>
        )}
      </div>
      <div class="modal-buttons">
        <button type="button" class="btn" onClick={() => done(undefined)}>
          {t.cancel}
        </button>
        {available ? (
          <button type="button" class="btn primary" autoFocus onClick={() => done('read')}>
            {t.appleNotesReadAll}
          </button>
        ) : (
          <button type="button" class="btn primary" autoFocus onClick={() => done('folder')}>
            {t.appleNotesChooseFolder}
          </button>
        )}
      </div>
    </Modal>
  );
}

/** The account menu's Apple Notes import: the dialog, then all of Apple Notes read by the core
 *  (inside the desktop host) or a chosen Markdown folder. */
export async function importFromAppleNotes(api: Api): Promise<void> {
  const answer = await dialogs.custom<AppleNotesAnswer>((done) => <AppleNotesDialog api={api} done={done} />);
  if (answer === 'folder') {
    chooseImportFolder(api);
  } else if (answer === 'read') {
    try {
      const start = await api.importAppleNotes();
      if (start.refusal !== null) showToast(start.refusal);
    } catch (e) {
      console.error('[import]', e);
      showToast(texts().importFailed);
    }
  }
}

function ReportDialog({ report, done }: { report: ImportReportView; done: () => void }) {
  return (
    <Modal title={report.title} wide onClose={done}>
      <ul class="import-report" data-testid="import-report">
        {report.lines.map((line, i) => (
          <li key={i}>{line}</li>
        ))}
      </ul>
      <div class="modal-buttons">
        <button type="button" class="btn primary" autoFocus onClick={done}>
          {texts().ok}
        </button>
      </div>
    </Modal>
  );
}

function showReport(report: ImportReportView): void {
  void dialogs.custom<void>((done) => <ReportDialog report={report} done={() => done()} />);
}

/** Draws what the core's imports ask and report; returns the unsubscribe function. */
export function followImports(api: Api): () => void {
  const offs = [
    api.on('importToast', (d) => {
      const report = d.report;
      showToast(d.message, report ? { label: report.openLabel, run: () => showReport(report) } : undefined);
    }),
    // While notes are written the user may stop it: what was written stays whole.
    api.on('importProgress', (d) =>
      showToast(d.message, { label: texts().cancel, run: () => void api.cancelImport(d.importId).catch(() => {}) }),
    ),
    api.on('importConfirm', (q) => {
      void dialogs
        .confirm({ title: q.title, message: q.message, confirm: q.confirm })
        .then((confirmed) => api.answerImport(q.importId, confirmed))
        .catch((e) => console.error('[import]', e));
    }),
    api.on('importOpenNotebook', (d) => {
      if (location.hash !== d.route) location.hash = d.route;
    }),
  ];
  return () => offs.forEach((off) => off());
}
