// The full backup download: the core hands out a single-use address, the archive is fetched
// from it as it is made, saved under the core's file name, and the core then says which toast
// follows (how many attachments could not be included).
import type { Api } from '../bridge_api';
import { texts } from '../texts';
import { showToast } from './dialogs';
import { downloadFile } from './download';

export async function downloadBackup(api: Api): Promise<void> {
  const t = texts();
  showToast(t.backupPreparing);
  try {
    const start = await api.prepareBackup();
    const response = await fetch(start.url, { credentials: 'same-origin', cache: 'no-store' });
    if (!response.ok) throw new Error(`backup answered ${response.status}`);
    const archive = await response.blob();
    const outcome = await api.finishBackup(start.ticket);
    if (!outcome.done) throw new Error('backup did not finish');
    downloadFile(start.fileName, archive, 'application/x-tar');
    showToast(outcome.message);
  } catch (e) {
    console.error('[backup]', e);
    showToast(t.backupFailed);
  }
}
