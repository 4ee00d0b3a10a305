// Importing from the account menu, in a real browser against a real quillmark-web: an Evernote
// export and a backup made by the backup download.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { call, listTitles, openApp, serverForFile, withBrowser } from './harness.ts';

const server = serverForFile();
// The importers' own copy of a real Evernote export, inside the repository.
const FIXTURE = path.resolve(
  path.dirname(fileURLToPath(import.meta.url)),
  '../../tests/interchange/data/enex/yarle__test-threePictures.enex',
);

async function chooseFromMenu(page: Page, item: string, files: { name: string; buffer: Buffer }[]): Promise<void> {
  await page.getByTestId('account').click();
  const chooser = page.waitForEvent('filechooser');
  await page.getByRole('menuitem', { name: item }).click();
  const picked = await chooser;
  // Several files at once, of the menu item's kind only.
  assert.equal(picked.isMultiple(), true);
  assert.equal(await picked.element().getAttribute('accept'), item.includes('.enex') ? '.enex' : '.jex');
  await picked.setFiles(files.map((f) => ({ ...f, mimeType: 'application/octet-stream' })));
}

/** The pictures of the open note that have been drawn from their bytes. */
const drawnPictures = (page: Page) =>
  page.evaluate(() => [...document.querySelectorAll('.qm-picture img')].filter((i) => (i as HTMLImageElement).naturalWidth > 0).length);

describe('import', () => {
  it('"Importēt .enex failus" imports an Evernote export: confirmation, result, notes found with their pictures', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await chooseFromMenu(page, 'Importēt .enex failus', [{ name: 'Vāveres.enex', buffer: readFileSync(FIXTURE) }]);
      const dialog = page.getByRole('dialog', { name: 'Importēt 1 piezīmes?' });
      await dialog.getByText('Jaunas: 1').waitFor();
      await dialog.getByRole('button', { name: 'Importēt' }).click();
      await page.getByTestId('toast').getByText('Pievienotas 1, atjauninātas 0, izlaistas 0').waitFor();
      // The notebook of the new note opens, named after the file.
      await page.getByTestId('list-title').getByText('Vāveres').waitFor();
      assert.match(page.url(), /#\/notebook\//);
      assert.deepEqual(await listTitles(page), ['test - note with more pictures']);

      // Found by a word of its text at once.
      await page.locator('#global-search').fill('squirrels');
      await page.keyboard.press('Enter');
      await page.waitForURL(/#\/search\?q=/);
      await page.locator('.card').filter({ hasText: 'test - note with more pictures' }).click();
      await page.waitForFunction(() => document.querySelectorAll('.qm-picture img').length === 3);
      await page.waitForFunction(
        () => [...document.querySelectorAll('.qm-picture img')].every((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0),
      );
      assert.equal(await drawnPictures(page), 3);

      // The same file again: everything is already here, and "Labi" writes nothing.
      await chooseFromMenu(page, 'Importēt .enex failus', [{ name: 'Vāveres.enex', buffer: readFileSync(FIXTURE) }]);
      const again = page.getByRole('dialog', { name: 'Importēt 1 piezīmes?' });
      await again.getByText('Jau ir Quillmark (tiks izlaistas): 1').waitFor();
      await again.getByRole('button', { name: 'Labi' }).click();
      const all = await call(page, 'getNoteList', { route: { view: { kind: 'all' } } });
      assert.equal(all.total, 1);
    });
  });

  it('a file that is not an Evernote export imports nothing and says which file', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await chooseFromMenu(page, 'Importēt .enex failus', [
        { name: 'Vāveres.enex', buffer: readFileSync(FIXTURE) },
        { name: 'Salauzts.enex', buffer: Buffer.from('<en-export><note>') },
      ]);
      await page.getByTestId('toast').getByText('Salauzts.enex: nederīgs .enex fails').waitFor();
      assert.equal(await page.getByRole('dialog').count(), 0);
      const all = await call(page, 'getNoteList', { route: { view: { kind: 'all' } } });
      assert.equal(all.total, 0);
    });
  });

  it('what could not be imported is listed by the result toast\'s action', async () => {
    const enex =
      '<?xml version="1.0" encoding="UTF-8"?><en-export><note><title>Ar pazudušu bildi</title>' +
      '<content><![CDATA[<en-note><div>teksts <en-media type="image/png" hash="00000000000000000000000000000000"/></div></en-note>]]></content>' +
      '</note></en-export>';
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await chooseFromMenu(page, 'Importēt .enex failus', [{ name: 'Daļēji.enex', buffer: Buffer.from(enex) }]);
      await page.getByRole('dialog').getByRole('button', { name: 'Importēt' }).click();
      const toast = page.getByTestId('toast');
      await toast.getByText('Pievienotas 1, atjauninātas 0, izlaistas 0').waitFor();
      await toast.getByRole('button', { name: 'Ko neizdevās importēt' }).click();
      const report = page.getByRole('dialog', { name: 'Netika importēts viss (1)' });
      const lines = await report.getByTestId('import-report').locator('li').allInnerTexts();
      assert.equal(lines.length, 1);
      assert.match(lines[0], /Daļēji\.enex.*Ar pazudušu bildi.*Iegultie pielikumi, kuru failā nav, izlaisti: 1/);
      await report.getByRole('button', { name: 'Labi' }).click();
      assert.equal(await page.getByRole('dialog').count(), 0);
    });
  });

  it('a backup downloaded on one device is restored on a fresh one with "Importēt .jex failus"', async () => {
    let archive: Buffer | null = null;
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await chooseFromMenu(page, 'Importēt .enex failus', [{ name: 'Vāveres.enex', buffer: readFileSync(FIXTURE) }]);
      await page.getByRole('dialog').getByRole('button', { name: 'Importēt' }).click();
      await page.getByTestId('toast').getByText('Pievienotas 1, atjauninātas 0, izlaistas 0').waitFor();
      await page.getByTestId('account').click();
      const downloaded = page.waitForEvent('download');
      await page.getByRole('menuitem', { name: 'Lejupielādēt rezerves kopiju (.jex)' }).click();
      archive = readFileSync((await (await downloaded).path())!);
    });
    assert.ok(archive);

    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await chooseFromMenu(page, 'Importēt .jex failus', [{ name: 'Quillmark-rezerve.jex', buffer: archive! }]);
      const dialog = page.getByRole('dialog', { name: 'Importēt 1 piezīmes?' });
      await dialog.getByRole('button', { name: 'Importēt' }).click();
      await page.getByTestId('toast').getByText('Pievienotas 1, atjauninātas 0, izlaistas 0').waitFor();
      // Back in its notebook of the same name, pictures and all.
      await page.getByTestId('list-title').getByText('Vāveres').waitFor();
      await page.locator('.card').filter({ hasText: 'test - note with more pictures' }).click();
      await page.waitForFunction(
        () =>
          [...document.querySelectorAll('.qm-picture img')].filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0)
            .length === 3,
      );
    });
  });
});
