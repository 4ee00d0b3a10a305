// Importing a folder of Markdown files (Apple Notes' own Markdown export) through the Apple Notes
// dialog, in a real browser against a real quillmark-web: notes, notebooks from the folders and
// pictures from the links.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { call, listTitles, openApp, serverForFile, withBrowser } from './harness.ts';

const server = serverForFile();
const FOLDER = path.join(path.dirname(fileURLToPath(import.meta.url)), 'fixtures', 'markdown-folder', 'Eksports');

/** Opens the Apple Notes dialog from the account menu; in a browser it offers the folder only. */
async function openDialog(page: Page) {
  await page.getByTestId('account').click();
  await page.getByRole('menuitem', { name: 'Importēt no Apple Notes' }).click();
  const dialog = page.getByRole('dialog', { name: 'Importēt no Apple Notes' });
  await dialog.getByTestId('apple-notes-dialog').waitFor();
  return dialog;
}

async function chooseFolder(page: Page, folder: string): Promise<void> {
  const dialog = await openDialog(page);
  assert.equal(await dialog.getByTestId('apple-notes-dialog').getAttribute('data-available'), 'false');
  await dialog.getByText('Apple ļauj izgūt piezīmes kā Markdown failus.', { exact: false }).waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Importēt visas piezīmes' }).count(), 0);
  assert.deepEqual(
    (await dialog.locator('ol li').allInnerTexts()).map((s) => s.trim()),
    [
      'Mac datorā atver lietotni Notes un izvēlies mapi.',
      'Noklikšķini uz piezīmes, nospied ⌘ A un izvēlies File → Export as → Markdown (vajag macOS 26).',
      'Saglabā jaunā mapē un izvēlies to šeit.',
    ],
  );
  const chooser = page.waitForEvent('filechooser');
  await dialog.getByRole('button', { name: 'Izvēlēties mapi' }).click();
  const picked = await chooser;
  assert.equal(await picked.element().getAttribute('webkitdirectory'), '');
  await picked.setFiles(folder);
}

const drawnPictures = (page: Page) =>
  page.evaluate(() => [...document.querySelectorAll('.qm-picture img')].filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0).length);

describe('Markdown folder import', () => {
  it('a chosen folder becomes notes in notebooks named by its folders, with their pictures', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      // Escape closes the dialog without an answer.
      await openDialog(page);
      await page.keyboard.press('Escape');
      assert.equal(await page.getByRole('dialog').count(), 0);

      await chooseFolder(page, FOLDER);
      const confirm = page.getByRole('dialog', { name: 'Importēt 3 piezīmes?' });
      await confirm.getByText('Jaunas: 3').waitFor();
      await confirm.getByRole('button', { name: 'Importēt' }).click();
      await page.getByTestId('toast').getByText('Pievienotas 3, atjauninātas 0, izlaistas 0').waitFor();

      const sidebar = await call<{ notebooks: { loose: { id: string; name: string; count: number }[] } }>(page, 'getSidebar', {
        route: { view: { kind: 'all' }, noteId: null },
      });
      const counts = Object.fromEntries(sidebar.notebooks.loose.map((n) => [n.name, n.count]));
      assert.equal(counts['Darbs'], 2, 'the notes of Eksports/Darbs');
      assert.equal(counts['Apple Notes'], 1, 'the note directly in the chosen folder');
      assert.equal(counts['attachments'], undefined, 'an attachment folder is no notebook');

      // The notebook of the first new note opens (the browser decides the files' order).
      await page.waitForURL(/#\/notebook\//);
      const darbs = sidebar.notebooks.loose.find((n) => n.name === 'Darbs')!;
      await page.evaluate((id) => (location.hash = `#/notebook/${id}`), darbs.id);
      await page.getByTestId('list-title').getByText('Darbs').waitFor();
      assert.deepEqual((await listTitles(page)).sort(), ['Idejas', 'Nedēļas plāns']);
      await page.locator('.card').filter({ hasText: 'Idejas' }).click();
      await page.waitForFunction(() => document.querySelectorAll('.qm-picture img').length === 1);
      await page.waitForFunction(
        () => [...document.querySelectorAll('.qm-picture img')].every((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0),
      );
      assert.equal(await drawnPictures(page), 1);
      // The checklist keeps its states; the repeated file name is not a paragraph.
      const states = await page.locator('.ProseMirror input[type="checkbox"]').evaluateAll((boxes) => boxes.map((b) => (b as HTMLInputElement).checked));
      assert.deepEqual(states, [false, true]);
      assert.equal(await page.locator('.ProseMirror p').filter({ hasText: /^Idejas$/ }).count(), 0);

      // The plan links the same picture: its own copy, drawn too.
      await page.locator('.card').filter({ hasText: 'Nedēļas plāns' }).click();
      await page.waitForFunction(
        () =>
          [...document.querySelectorAll('.qm-picture img')].filter((i) => (i as HTMLImageElement).complete && (i as HTMLImageElement).naturalWidth > 0)
            .length === 1,
      );

      // The hidden file was not imported.
      const all = await call(page, 'getNoteList', { route: { view: { kind: 'all' } } });
      assert.equal(all.total, 3);
    });
  });

  it('a folder without Markdown files says so before anything is sent', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await chooseFolder(page, path.join(FOLDER, 'Darbs', 'attachments'));
      await page.getByTestId('toast').getByText('Šajā mapē nav Markdown (.md) failu.').waitFor();
      assert.equal(await page.getByRole('dialog').count(), 0);
    });
  });
});
