// Importing ENEX and JEX files: the file chooser and the uploads here; the core reads the files,
// asks for the confirmation and reports through events, which this draws as dialogs and toasts.
import type { Api, ImportKind, ImportReportView } from '../bridge_api';
import { texts } from '../texts';
import { Modal, dialogs, showToast } from './dialogs';

const ACCEPT: Record<ImportKind, string> = { enex: '.enex', jex: '.jex' };

/** Opens the system file chooser for several files of the kind; the chosen ones are imported. */
export function chooseImportFiles(api: Api, kind: ImportKind): void {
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

/** Hands the files to the core (each one's bytes to its own upload address) and starts the
 *  import; what follows arrives as events (see followImports). */
export async function importFiles(api: Api, kind: ImportKind, files: File[]): Promise<void> {
  const t = texts();
  showToast(t.importReading);
  let importId: string | null = null;
  try {
    const start = await api.beginImport(
      kind,
      files.map((f) => ({ name: f.name, size: f.size })),
    );
    if (start.refusal !== null || start.importId === null) {
      showToast(start.refusal ?? t.importFailed);
      return;
    }
    importId = start.importId;
    for (let i = 0; i < files.length; i++) {
      const res = await fetch(start.uploads[i], {
        method: 'POST',
        body: files[i],
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/octet-stream' },
      });
      if (!res.ok) throw new Error(`upload answered ${res.status}`);
    }
    if (!(await api.runImport(importId))) throw new Error('the import did not start');
  } catch (e) {
    console.error('[import]', e);
    if (importId !== null) api.cancelImport(importId).catch(() => {});
    showToast(t.importFailed);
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
