// The full backup from the account menu, in a real browser against a real quillmark-web.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { openApp, seedNote, serverForFile, withBrowser } from './harness.ts';

const server = serverForFile();

describe('backup', () => {
  it('"Lejupielādēt rezerves kopiju (.jex)" downloads the archive under the day\'s name', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, { title: 'Rezerves pārbaude', content: '<p>Saglabājamais teksts</p>' });
      await page.getByTestId('account').click();
      const downloaded = page.waitForEvent('download');
      await page.getByRole('menuitem', { name: 'Lejupielādēt rezerves kopiju (.jex)' }).click();
      const download = await downloaded;
      const today = new Date().toISOString().slice(0, 10);
      assert.equal(download.suggestedFilename(), `Quillmark-${today}.jex`);
      const archive = readFileSync(await download.path());
      assert.equal(archive.length % 512, 0);
      assert.equal(archive.subarray(257, 262).toString('latin1'), 'ustar');
      assert.ok(archive.includes(Buffer.from('Saglabājamais teksts')), 'the note is in the archive');
      await page.getByTestId('toast').getByText('Rezerves kopija lejupielādēta').waitFor();
    });
  });
});
