// Note actions, menus, dialogs and toasts in a real browser against a real quillmark-web.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import type { Page } from 'playwright-core';
import { call, listTitles, mod, openApp, seedNote, serverForFile, waitForSelected, withBrowser, createTag, runAction } from './harness.ts';

const server = serverForFile();

const seedNotebook = (page: Page, name: string, stack: string | null = null) =>
  call<{ id: string; name: string }>(page, 'createNotebook', { name, stack });

const card = (page: Page, title: string) => page.locator('.card').filter({ has: page.locator('.card-title > span', { hasText: new RegExp(`^${title}$`) }) });
const toast = (page: Page) => page.getByTestId('toast');

async function waitForCount(page: Page, text: string) {
  await page.getByTestId('list-count').getByText(text, { exact: true }).waitFor();
}
async function menuItem(page: Page, name: string) {
  const item = page.getByRole('menuitem', { name, exact: true });
  await item.waitFor();
  return item;
}

describe('note actions from the list', () => {
  it('trashing the open note opens the first note and "Atsaukt" brings it back', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      for (const t of ['Pirmā', 'Otrā', 'Trešā']) await seedNote(page, { title: t });
      await waitForCount(page, '3 piezīmes');
      const titles = await listTitles(page);
      await card(page, titles[0]).click();
      await waitForSelected(page, titles[0]);

      // The open note from its card's context menu.
      await card(page, titles[0]).click({ button: 'right' });
      await (await menuItem(page, 'Pārvietot uz atkritni')).click();
      await toast(page).getByText(`„${titles[0]}” pārvietota uz atkritni`).waitFor();
      await waitForCount(page, '2 piezīmes');
      await waitForSelected(page, titles[1]);
      assert.equal(await page.getByRole('menu').count(), 0, 'choosing an item closes the menu');

      await toast(page).getByRole('button', { name: 'Atsaukt' }).click();
      await waitForCount(page, '3 piezīmes');
      assert.equal(await toast(page).count(), 0, 'the action removes the toast');
      const back = await call<{ trashed_at: string | null; notebook_id: string }>(page, 'getNote', {
        id: await card(page, titles[0]).getAttribute('data-note-id'),
      });
      assert.equal(back.trashed_at, null);

      // The same with the key, from the focused list.
      await waitForSelected(page, titles[1]);
      await page.getByTestId('note-list').focus();
      await page.keyboard.press(`${mod}+Backspace`);
      await toast(page).getByText(`„${titles[1]}” pārvietota uz atkritni`).waitFor();
      await waitForCount(page, '2 piezīmes');
    });
  });

  it('on a narrow window trashing the open note opens nothing', async () => {
    await withBrowser(
      async ({ page }) => {
        await openApp(page, server.url);
        const a = await seedNote(page, { title: 'Viena' });
        await seedNote(page, { title: 'Otra' });
        // The note is open while the narrow layout shows the list.
        await page.evaluate((id) => (location.hash = `#/all?note=${id}`), a.id);
        await page.locator('.card.selected').waitFor();
        assert.equal(await page.getByTestId('app').getAttribute('data-pane'), 'list');
        await card(page, 'Viena').click({ button: 'right' });
        await (await menuItem(page, 'Pārvietot uz atkritni')).click();
        await toast(page).getByText('„Viena” pārvietota uz atkritni').waitFor();
        await page.waitForFunction(() => !location.hash.includes('note='));
        assert.equal(await page.getByTestId('app').getAttribute('data-pane'), 'list');
      },
      { width: 390, height: 844 },
    );
  });

  it('deletes forever and empties the trash after their confirmations', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      const ids = [];
      for (const t of ['Veca', 'Vecāka', 'Paliek']) ids.push((await seedNote(page, { title: t })).id);
      await runAction(page, 'trashNote', { id: ids[0] });
      await runAction(page, 'trashNote', { id: ids[1] });
      await page.getByTestId('nav-trash').click();
      await waitForCount(page, '2 piezīmes');

      // Cancelling changes nothing.
      await card(page, 'Veca').click({ button: 'right' });
      await (await menuItem(page, 'Dzēst neatgriezeniski')).click();
      const dialog = page.getByRole('dialog', { name: 'Dzēst neatgriezeniski?' });
      await dialog.getByText('Šo darbību nevar atsaukt.').waitFor();
      assert.equal(await dialog.getByRole('button', { name: 'Dzēst' }).evaluate((b) => b === document.activeElement), true);
      await dialog.getByRole('button', { name: 'Atcelt' }).click();
      await dialog.waitFor({ state: 'detached' });
      await waitForCount(page, '2 piezīmes');

      await card(page, 'Veca').click({ button: 'right' });
      await (await menuItem(page, 'Dzēst neatgriezeniski')).click();
      await dialog.getByRole('button', { name: 'Dzēst' }).click();
      await waitForCount(page, '1 piezīme');
      assert.equal(await call(page, 'getNote', { id: ids[0] }), null);

      await page.getByTestId('empty-trash').click();
      const empty = page.getByRole('dialog', { name: 'Iztukšot atkritni?' });
      await empty.getByText('1 piezīme tiks dzēsta neatgriezeniski.').waitFor();
      await empty.getByRole('button', { name: 'Iztukšot' }).click();
      await page.getByTestId('list-empty').getByText('Atkritne ir tukša').waitFor();
      assert.equal(await call(page, 'getNote', { id: ids[1] }), null);
      assert.notEqual(await call(page, 'getNote', { id: ids[2] }), null);
      assert.equal(await page.getByTestId('empty-trash').isDisabled(), true);
    });
  });

  it('moves a note into a notebook the chooser creates', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNotebook(page, 'Ābols');
      const note = await seedNote(page, { title: 'Ceļvedis' });
      await card(page, 'Ceļvedis').click({ button: 'right' });
      await (await menuItem(page, 'Pārvietot…')).click();
      const chooser = page.getByRole('dialog', { name: 'Pārvietot piezīmi' });
      const field = chooser.getByPlaceholder('Meklēt piezīmju grāmatu…');
      assert.equal(await field.evaluate((f) => f === document.activeElement), true);

      // A name that differs only in accents and case is the same notebook: nothing to create.
      await field.fill('ABOLS');
      // The unfiltered list holds Ābols too: wait for the answer to the filter.
      await page.waitForFunction(() => document.querySelectorAll('[role="dialog"] [role="option"]').length === 1);
      await chooser.getByRole('option', { name: 'Ābols' }).waitFor();
      assert.equal(await chooser.getByText(/^Izveidot/).count(), 0);

      await field.fill('  Ceļojumi ');
      await chooser.getByRole('option', { name: 'Izveidot „Ceļojumi”' }).click();
      await toast(page).getByText('Pārvietota uz „Ceļojumi”').waitFor();
      await chooser.waitFor({ state: 'detached' });
      const moved = await call<{ notebook_id: string }>(page, 'getNote', { id: note.id });
      const sidebarEntry = page.getByTestId(`nav-notebook-${moved.notebook_id}`);
      await sidebarEntry.getByText('Ceļojumi').waitFor();
      // The sidebar is asked again after the move; the new notebook first shows without notes.
      await sidebarEntry.locator('.nav-count').getByText('1', { exact: true }).waitFor();

      // The current notebook is ticked in the chooser.
      await card(page, 'Ceļvedis').click({ button: 'right' });
      await (await menuItem(page, 'Pārvietot…')).click();
      assert.equal(await chooser.getByRole('option', { name: 'Ceļojumi' }).getAttribute('aria-selected'), 'true');
      await page.keyboard.press('Escape');
      await chooser.waitFor({ state: 'detached' });
    });
  });
});

describe('search view', () => {
  it('highlights only exact letters, saves the search, reruns and deletes it', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, { title: 'Skola', content: '<p>Pirmā diena</p>' });
      await seedNote(page, { title: 'Pusdienas', content: '<p>Ēdam skolā</p>' });
      await seedNote(page, { title: 'Cits', content: '<p>nekas</p>' });
      await waitForCount(page, '3 piezīmes');

      await page.locator('#global-search').fill('skola');
      await page.locator('#global-search').press('Enter');
      await page.getByTestId('list-title').getByText('„skola”').waitFor();
      await waitForCount(page, '2 piezīmes');
      assert.deepEqual(await card(page, 'Skola').locator('mark').allInnerTexts(), ['Skola']);
      assert.equal(await card(page, 'Pusdienas').locator('mark').count(), 0, '"skolā" is found but not highlighted');

      await page.getByTestId('save-search').click();
      const prompt = page.getByRole('dialog', { name: 'Saglabāt meklējumu' });
      const field = prompt.getByRole('textbox');
      assert.equal(await field.inputValue(), 'skola');
      await field.fill('   ');
      assert.equal(await prompt.getByRole('button', { name: 'Saglabāt' }).isDisabled(), true, 'blank cannot be submitted');
      await field.fill('  Skolas lietas  ');
      await field.press('Enter');
      await toast(page).getByText('Meklējums saglabāts').waitFor();

      // The section is closed at first; the entry reruns the search from another view.
      const section = page.locator('[data-section="searches"]');
      await section.getByRole('button', { name: 'Saglabātie meklējumi' }).click();
      await page.getByTestId('nav-all').click();
      await page.getByTestId('list-title').getByText('Piezīmes').waitFor();
      const entry = section.getByRole('button', { name: 'Skolas lietas' });
      await entry.click();
      await page.getByTestId('list-title').getByText('„skola”').waitFor();
      // The sidebar is asked for the new route on its own.
      await entry.and(page.locator('[aria-current="page"]')).waitFor();

      await entry.click({ button: 'right' });
      const del = await menuItem(page, 'Dzēst saglabāto meklējumu');
      assert.match((await del.getAttribute('class')) ?? '', /danger/);
      await del.click();
      await section.waitFor({ state: 'detached' });
    });
  });
});

describe('sidebar menus', () => {
  it('deletes a notebook of three notes and leaves its view for all notes', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      const other = await seedNotebook(page, 'Cita');
      const nb = await seedNotebook(page, 'Darbs');
      for (const t of ['Viens', 'Divi', 'Trīs']) await seedNote(page, { title: t, notebook_id: nb.id });
      await seedNote(page, { title: 'Ārpusē', notebook_id: other.id });
      const entry = page.getByTestId(`nav-notebook-${nb.id}`);
      await entry.click();
      await page.getByTestId('list-title').getByText('Darbs').waitFor();
      await waitForCount(page, '3 piezīmes');

      await entry.click({ button: 'right' });
      // The items are asked for when the menu opens.
      await page.getByRole('menu').waitFor();
      assert.deepEqual(
        await page.getByRole('menu').locator('.menu-item').allInnerTexts(),
        ['Jauna piezīme šeit', 'Pārdēvēt', 'Pievienot kaudzei', 'Iestatīt kā noklusējuma', 'Dzēst'],
      );
      await (await menuItem(page, 'Dzēst')).click();
      const dialog = page.getByRole('dialog', { name: 'Dzēst „Darbs”?' });
      await dialog.getByText('3 piezīmes tiks pārvietotas uz atkritni.').waitFor();
      await dialog.getByRole('button', { name: 'Dzēst' }).click();
      await page.waitForFunction(() => location.hash.startsWith('#/all'));
      await page.getByTestId('list-title').getByText('Piezīmes').waitFor();
      await waitForCount(page, '1 piezīme');
      await entry.waitFor({ state: 'detached' });
      assert.equal(await page.getByTestId('nav-trash').locator('.nav-count').innerText(), '3');
    });
  });

  it('dissolves a stack into loose notebooks and creates a notebook in a stack', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      const a = await seedNotebook(page, 'Alfa', 'Projekti');
      const b = await seedNotebook(page, 'Beta', 'Projekti');
      const stack = page.locator('[data-stack="Projekti"]');
      await stack.waitFor();
      assert.equal(await stack.getByTestId(`nav-notebook-${a.id}`).count(), 1);

      // A new notebook from the stack's menu lands in the stack and opens.
      await stack.locator('.stack-label').click({ button: 'right' });
      await (await menuItem(page, 'Jauna piezīmju grāmata kaudzē')).click();
      const prompt = page.getByRole('dialog', { name: 'Jauna piezīmju grāmata' });
      await prompt.getByPlaceholder('Nosaukums').fill('Gamma');
      await prompt.getByRole('button', { name: 'Izveidot' }).click();
      await page.getByTestId('list-title').getByText('Gamma').waitFor();
      await stack.getByText('Gamma').waitFor();

      // "Jauna piezīme šeit" files the new note in that notebook and opens it.
      await page.getByTestId(`nav-notebook-${a.id}`).click({ button: 'right' });
      await (await menuItem(page, 'Jauna piezīme šeit')).click();
      await page.waitForFunction(() => location.hash.includes('note='));
      const made = new URL(page.url()).hash.split('note=')[1];
      assert.equal((await call<{ notebook_id: string }>(page, 'getNote', { id: made })).notebook_id, a.id);

      await stack.locator('.stack-label').click({ button: 'right' });
      await (await menuItem(page, 'Izjaukt kaudzi')).click();
      await stack.waitFor({ state: 'detached' });
      for (const id of [a.id, b.id]) await page.getByTestId(`nav-notebook-${id}`).waitFor();
      assert.equal(await page.locator('[data-stack]').count(), 0);
    });
  });

  it('refuses a tag whose name exists in another letter case', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await createTag(page, 'Darbs');
      await page.locator('[data-section="tags"] .section-add').click();
      const prompt = page.getByRole('dialog', { name: 'Jauna birka' });
      await prompt.getByPlaceholder('Birkas nosaukums').fill('DARBS');
      await prompt.getByRole('button', { name: 'Izveidot' }).click();
      await toast(page).getByText('Birka „DARBS” jau eksistē').waitFor();
      await page.locator('[data-section="tags"] .chevron').click();
      await page.locator('[data-section="tags"] .nav-row').first().waitFor();
      assert.equal(await page.locator('[data-section="tags"] .nav-row').count(), 1);
    });
  });
});

describe('dialogs and toasts', () => {
  it('Escape closes a confirmation and the prompt under it at once', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await page.evaluate(() => {
        const q = (window as any).quillmark;
        (window as any).answers = Promise.all([
          q.dialogs.prompt({ title: 'Nosaukums?' }),
          q.dialogs.confirm({ title: 'Tiešām?', message: 'Pirmā rinda\nOtrā rinda', danger: true }),
        ]);
      });
      const confirm = page.getByRole('dialog', { name: 'Tiešām?' });
      await confirm.waitFor();
      assert.equal(await confirm.locator('.modal-message br').count(), 1, 'a line feed starts a new line');
      const [promptZ, confirmZ] = await page
        .locator('.dialog-slot')
        .evaluateAll((els) => els.map((e) => Number(getComputedStyle(e).zIndex)));
      assert.ok(confirmZ > promptZ, 'the later dialog is drawn above');
      await page.keyboard.press('Escape');
      assert.deepEqual(await page.evaluate(() => (window as any).answers), [null, false]);
      assert.equal(await page.getByRole('dialog').count(), 0);

      // A menu and a dialog open together close together too.
      await page.getByTestId('account').click();
      await page.getByRole('menu').waitFor();
      await page.evaluate(() => {
        (window as any).answer = (window as any).quillmark.dialogs.confirm({ title: 'Vēl?' });
      });
      await page.getByRole('dialog', { name: 'Vēl?' }).waitFor();
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => (window as any).answer), false);
      assert.equal(await page.getByRole('menu').count(), 0);
    });
  });

  it('a prompt returns its text trimmed; a second toast replaces the first and keeps its full time', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      // The field takes the focus in the same change that draws the prompt, so no key pressed once
      // it shows goes elsewhere; the whole text is selected, so typing replaces it.
      const whenDrawn = await page.evaluate(
        () =>
          new Promise<{ focused: boolean; selected: string }>((resolve) => {
            const seen = new MutationObserver(() => {
              const field = document.querySelector<HTMLInputElement>('[role="dialog"] input');
              if (!field) return;
              seen.disconnect();
              const { selectionStart: a, selectionEnd: b } = field;
              resolve({ focused: document.activeElement === field, selected: field.value.slice(a ?? 0, b ?? 0) });
            });
            seen.observe(document.body, { childList: true, subtree: true });
            (window as any).answer = (window as any).quillmark.dialogs.prompt({ title: 'Vārds', initial: 'x' });
          }),
      );
      assert.deepEqual(whenDrawn, { focused: true, selected: 'x' });
      const prompt = page.getByRole('dialog', { name: 'Vārds' });
      await page.keyboard.type('  vārds  ');
      await prompt.getByRole('button', { name: 'Saglabāt' }).click();
      assert.equal(await page.evaluate(() => (window as any).answer), 'vārds');

      await page.clock.install();
      await page.evaluate(() => (window as any).quillmark.showToast('Pirmais'));
      await toast(page).getByText('Pirmais').waitFor();
      await page.clock.runFor(3000);
      await page.evaluate(() => (window as any).quillmark.showToast('Otrais'));
      await toast(page).getByText('Otrais').waitFor();
      assert.equal(await toast(page).count(), 1);
      // The first one's timer must not take the second away.
      await page.clock.runFor(2500);
      assert.equal(await toast(page).getByText('Otrais').count(), 1);
      await page.clock.runFor(2600);
      // Gone on the page's clock, long before the real one would take it away.
      await toast(page).waitFor({ state: 'detached', timeout: 1000 });
    });
  });
});
