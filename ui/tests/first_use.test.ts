// What a new user meets in the first minutes, in a real browser against a real quillmark-web:
// empty lists, the HTML export, colour at a new line, menus and dialogs that keep up with quick
// keys, what covers what on wide and narrow screens, key names for this system, and a note made
// for a notebook that is gone. Each test uses a browser of its own: a new device, a new library.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import type { Page } from 'playwright-core';
import { call, httpGet, openApp, seedNote, serverForFile, withBrowser, createTag } from './harness.ts';

const server = serverForFile();

const NARROW = { width: 390, height: 844 };

type Box = { left: number; right: number; top: number; bottom: number };
const boxOf = (page: Page, selector: string): Promise<Box> =>
  page
    .locator(selector)
    .first()
    .evaluate((el) => {
      const r = el.getBoundingClientRect();
      return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
    });
const overlap = (a: Box, b: Box) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

// Shows another view the way the application does (no page load), and waits for its title.
async function show(page: Page, fragment: string, title: string): Promise<void> {
  await page.evaluate((f) => {
    location.hash = f;
  }, fragment);
  await page.getByTestId('list-title').getByText(title, { exact: true }).waitFor();
}

// The empty list's text at its own height, its button right under it and inside the window.
async function assertEmptyStateLaidOut(page: Page, what: string): Promise<void> {
  await page.getByTestId('list-empty').locator('button').waitFor();
  const shape = await page.getByTestId('list-empty').evaluate((el) => {
    const text = el.querySelector(':scope > div')!.getBoundingClientRect();
    const button = el.querySelector('button')!.getBoundingClientRect();
    return { textTop: text.top, textBottom: text.bottom, buttonTop: button.top, buttonBottom: button.bottom, window: innerHeight };
  });
  const seen = `${what}: ${JSON.stringify(shape)}`;
  assert.ok(shape.textBottom - shape.textTop >= 14, `the text has its own height (${seen})`);
  assert.ok(shape.buttonTop >= shape.textBottom, `the button is under the text (${seen})`);
  assert.ok(shape.buttonTop - shape.textBottom <= 40, `the button follows the text (${seen})`);
  assert.ok(shape.buttonBottom <= shape.window, `the button is inside the window (${seen})`);
}

// Bridge requests of the named methods leave the page this many milliseconds late, as from a
// busy core.
const SLOW_CORE = `
  window.slowMethods = {};
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    let delay = 0;
    try { delay = window.slowMethods[JSON.parse(data).method] ?? 0; } catch {}
    if (delay > 0) setTimeout(() => send.call(this, data), delay);
    else send.call(this, data);
  };
`;
const slowDown = (page: Page, methods: Record<string, number>) =>
  page.evaluate((m) => Object.assign((window as any).slowMethods, m), methods);

// Opens a note in the editor by its card, as a user would (also on a narrow screen).
async function openByCard(page: Page, title: string): Promise<void> {
  await page.locator('.card', { hasText: title }).first().click();
  await page.locator('[data-testid="editor"] .ProseMirror').waitFor();
}

describe('empty lists', () => {
  it('keep their own layout on first start, after a long list, and in the templates view', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await page.getByTestId('list-empty').getByText('Šeit vēl nav piezīmju').waitFor();
      await assertEmptyStateLaidOut(page, 'first start');

      for (let i = 1; i <= 10; i++) await seedNote(page, { title: `Piezīme ${i}` });
      const empty = await call<{ id: string }>(page, 'createNotebook', { name: 'Tukšā' });
      await page.getByTestId('list-count').getByText('10 piezīmes').waitFor();
      await show(page, `#/notebook/${empty.id}`, 'Tukšā');
      await assertEmptyStateLaidOut(page, 'an empty notebook after ten notes');

      await show(page, '#/all', 'Piezīmes');
      await page.getByTestId('list-count').getByText('10 piezīmes').waitFor();
      await show(page, '#/templates', 'Veidnes');
      await assertEmptyStateLaidOut(page, 'no templates after ten notes');
    });
  });
});

describe('HTML export', () => {
  it('"Eksportēt HTML" saves what was typed, downloads the page under its file name and releases the address after a minute', async () => {
    await withBrowser(async ({ page }) => {
      // Object addresses made and released by the page.
      await page.addInitScript(`
        window.objectUrls = [];
        const make = URL.createObjectURL, release = URL.revokeObjectURL;
        URL.createObjectURL = (blob) => { const url = make(blob); objectUrls.push({ url, released: false }); return url; };
        URL.revokeObjectURL = (url) => { for (const u of objectUrls) if (u.url === url) u.released = true; release(url); };
      `);
      await page.clock.install();
      await openApp(page, server.url);
      await seedNote(page, { title: 'Plāns: 2024/25?', content: '<p>Sākums</p>' });
      await openByCard(page, 'Plāns: 2024/25?');
      await page.locator('.ProseMirror p').click();
      await page.keyboard.press('End');
      await page.keyboard.type(' un beigas');

      const downloaded = page.waitForEvent('download');
      await page.getByTestId('more-btn').click();
      await page.getByTestId('note-menu-export').click();
      const download = await downloaded;
      assert.equal(download.suggestedFilename(), 'Plāns_ 2024_25_.html');
      const text = readFileSync(await download.path(), 'utf8');
      assert.ok(
        text.startsWith('<!doctype html><meta charset="utf-8"><title>Plāns: 2024/25?</title><h1>Plāns: 2024/25?</h1>'),
        text,
      );
      assert.match(text, /<p>Sākums un beigas<\/p>/, 'the export comes after the save');

      const urls = () => page.evaluate(() => (window as any).objectUrls as { url: string; released: boolean }[]);
      assert.equal((await urls()).length, 1);
      assert.equal((await urls())[0].released, false);
      await page.clock.fastForward(55_000);
      assert.equal((await urls())[0].released, false, 'kept while the browser may still read it');
      await page.clock.fastForward(6_000);
      assert.equal((await urls())[0].released, true, 'released a minute later');
    });
  });
});

describe('editor', () => {
  it('a text colour ends with its line: End and Enter start the next line without it', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, { title: 'Krāsas' });
      await openByCard(page, 'Krāsas');
      await page.locator('.ProseMirror').click();
      await page.keyboard.type('Sarkans');
      await page.keyboard.press('Shift+Home');
      await page.locator('.fmt-toolbar button[title="Teksta krāsa"]').click();
      await page.getByRole('menuitem', { name: 'Sarkana' }).click();
      await page.keyboard.press('End');
      await page.keyboard.press('Enter');
      await page.keyboard.type('Melns');
      const lines = await page.locator('.ProseMirror p').evaluateAll((ps) =>
        ps.map((p) => ({ text: p.textContent, coloured: p.querySelector('[style*="color"]') !== null })),
      );
      assert.deepEqual(lines, [
        { text: 'Sarkans', coloured: true },
        { text: 'Melns', coloured: false },
      ]);
    });
  });
});

describe('menus and previews look like the rest', () => {
  it('every item of the editor\'s "Vairāk" menu has its icon, as in the card menus', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, { title: 'Ikonas' });
      await openByCard(page, 'Ikonas');
      await page.getByTestId('more-btn').click();
      await page.getByRole('menu').waitFor();
      const items = await page.locator('.menu-item').evaluateAll((els) =>
        els.map((el) => ({ label: el.querySelector('.menu-label')?.textContent, icon: el.querySelector('.menu-icon svg') !== null })),
      );
      assert.ok(items.length >= 9, JSON.stringify(items));
      assert.deepEqual(items.filter((it) => !it.icon), []);
    });
  });

  it('a template preview is its text as it is: blank lines read as spaces, no ellipsis', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, {
        title: 'Sapulce',
        content: '<p>Darba kārtība</p><p></p><p></p><p>Lēmumi un atbildīgie, termiņi un nākamie soļi līdz piektdienai</p>',
        is_template: true,
      });
      await page.getByRole('button', { name: 'Jauna piezīme no veidnes' }).click();
      await page.getByRole('menuitem', { name: 'Jauna piezīme no veidnes…' }).click();
      const text = page.locator('[data-testid^="template-mine-"] .template-card-text');
      await text.waitFor();
      const shown = await text.evaluate((el) => ({
        text: (el as HTMLElement).innerText,
        clipped: el.scrollHeight > el.clientHeight + 1,
        clamp: getComputedStyle(el).webkitLineClamp,
      }));
      assert.deepEqual(shown, {
        text: 'Darba kārtība Lēmumi un atbildīgie, termiņi un nākamie soļi līdz piektdienai',
        clipped: false,
        clamp: 'none',
      });
    });
  });
});

describe('menus and dialogs keep up with quick keys', () => {
  it('Escape while a menu is still on its way from the core keeps it closed', async () => {
    await withBrowser(async ({ page }) => {
      await page.addInitScript(SLOW_CORE);
      await openApp(page, server.url);
      const nb = await call<{ id: string }>(page, 'createNotebook', { name: 'Darbs' });
      await seedNote(page, { title: 'Kartīte', notebook_id: nb.id });
      await show(page, `#/notebook/${nb.id}`, 'Darbs');
      await page.locator('.card').first().waitFor();
      await slowDown(page, { entityMenu: 400 });

      const card = page.locator('.card').first();
      const header = page.getByTestId('listHeader-menu');
      // Without Escape the slow menus do open: the test waits long enough.
      await card.click({ button: 'right' });
      await page.getByRole('menu').waitFor();
      await page.keyboard.press('Escape');
      await page.getByRole('menu').waitFor({ state: 'detached' });

      for (const open of [() => card.click({ button: 'right' }), () => header.click()]) {
        await open();
        await page.keyboard.press('Escape');
        await page.waitForTimeout(700);
        assert.equal(await page.getByRole('menu').count(), 0, 'the menu stays closed');
      }
    });
  });

  it('keys typed right after "Pārvietot…" reach the notebook chooser', async () => {
    await withBrowser(async ({ page }) => {
      await page.addInitScript(SLOW_CORE);
      await openApp(page, server.url);
      const archive = await call<{ id: string }>(page, 'createNotebook', { name: 'arhivs' });
      const note = await seedNote(page, { title: 'Vecs plāns' });
      await page.locator('.card').first().waitFor();
      await slowDown(page, { planAction: 300 });

      await page.locator('.card').first().click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Pārvietot…' }).click();
      await page.keyboard.type('arhivs');
      const field = page.getByRole('dialog').getByRole('searchbox');
      await field.waitFor();
      await page.waitForFunction(() => (document.activeElement as HTMLInputElement | null)?.value === 'arhivs').catch(() => {});
      assert.equal(await field.inputValue(), 'arhivs');
      await page.keyboard.press('Enter');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await page.waitForFunction(
        async ([id, nb]) => (await (window as any).quillmark.call('getNote', { id }))?.notebook_id === nb,
        [note.id, archive.id] as const,
      );
    });
  });
});

describe('what covers what', () => {
  for (const viewport of [{ width: 1280, height: 820 }, NARROW]) {
    it(`a toast leaves the open note's tag bar visible at ${viewport.width} px`, async () => {
      await withBrowser(async ({ page }) => {
        await openApp(page, server.url);
        const tag = await createTag(page, 'darbs');
        await seedNote(page, { title: 'Ar birku', tag_ids: [tag.id] });
        await openByCard(page, 'Ar birku');
        await page.getByTestId('tag-chip').waitFor();
        // As a string: the test's compiler would wrap a function literal in a helper the page lacks.
        await page.evaluate(`window.quillmark.showToast('„Iepirkumu saraksts” pārvietota uz atkritni', { label: 'Atsaukt', run() {} })`);
        await page.getByTestId('toast').waitFor();
        const toast = await boxOf(page, '[data-testid="toast"]');
        const bar = await boxOf(page, '[data-testid="tag-bar"]');
        assert.ok(!overlap(toast, bar), `toast ${JSON.stringify(toast)} clear of the tag bar ${JSON.stringify(bar)}`);
        assert.ok(toast.bottom <= bar.top, 'the toast sits above the bar');
      }, viewport);
    });
  }

  it('on a narrow screen the round + button leaves the last card readable', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      for (let i = 1; i <= 12; i++) {
        await seedNote(page, { title: `Piezīme ${i}`, content: '<p>Garš teksts, kas aizņem visu kartītes platumu un vēl vairāk.</p>' });
      }
      await page.getByTestId('list-count').getByText('12 piezīmes').waitFor();
      await page.getByTestId('note-list').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      const last = page.locator('.card[data-index="11"]');
      await last.waitFor();
      await page.waitForTimeout(100);
      const body = await boxOf(page, '.card[data-index="11"] .card-body');
      const fab = await boxOf(page, '.fab');
      assert.ok(!overlap(body, fab), `last card ${JSON.stringify(body)} clear of the button ${JSON.stringify(fab)}`);
    }, NARROW);
  });

  it('on a narrow screen the formatting toolbar shows that it scrolls, and its ends can be reached', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, { title: 'Rīki' });
      await openByCard(page, 'Rīki');
      const row = page.getByTestId('format-toolbar');
      const widths = await row.evaluate((el) => ({ content: el.scrollWidth, shown: el.clientWidth }));
      assert.ok(widths.content > widths.shown, `the row is wider than the pane (${JSON.stringify(widths)})`);

      const more = page.getByTestId('fmt-more-end');
      await more.waitFor();
      assert.equal(await page.getByTestId('fmt-more-start').count(), 0, 'nothing is hidden at the start');
      const last = page.locator('.fmt-toolbar button[title="Līdzinājums"]');
      for (let i = 0; i < 10 && (await more.count()) > 0; i++) {
        await more.click();
        await page.waitForTimeout(400);
      }
      assert.equal(await more.count(), 0, 'at the end nothing more is hidden there');
      await page.getByTestId('fmt-more-start').waitFor();
      const rowBox = await boxOf(page, '[data-testid="format-toolbar"]');
      const lastBox = await last.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
      });
      assert.ok(lastBox.right <= rowBox.right && lastBox.left >= rowBox.left, 'the last button is shown');
    }, NARROW);
  });
});

describe('key names', () => {
  it('shortcut hints say Ctrl outside Apple systems and ⌘ on them', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, { title: 'Īsinājumi' });
      await openByCard(page, 'Īsinājumi');
      assert.equal(await page.locator('.search-form .kbd, .kbd').first().innerText(), 'Ctrl+K');
      assert.equal(await page.locator('.fmt-toolbar button[aria-label^="Treknraksts"]').getAttribute('title'), 'Treknraksts (Ctrl+B)');
      assert.equal(await page.locator('.fmt-toolbar button[aria-label^="Atcelt atsaukšanu"]').getAttribute('title'), 'Atcelt atsaukšanu (Ctrl+Shift+Z)');
      await page.getByTestId('fmt-block-type').click();
      assert.equal(await page.getByRole('menuitemradio', { name: /Virsraksts 1/ }).locator('.menu-hint').innerText(), 'Ctrl+Alt+1');
      await page.keyboard.press('Escape');
      await page.getByTestId('more-btn').click();
      assert.equal(await page.getByTestId('note-menu-print').locator('.menu-hint').innerText(), 'Ctrl+P');
      await page.keyboard.press('Escape');
      const symbols = await page.evaluate(() => {
        const texts = [document.body.innerText, ...[...document.querySelectorAll('[title]')].map((e) => e.getAttribute('title'))];
        return texts.filter((t) => t && /[⌘⌥⇧]/.test(t));
      });
      assert.deepEqual(symbols, []);
    });
  });

  it('on a Mac the same hints keep the ⌘ symbols', async () => {
    await withBrowser(async ({ page }) => {
      await page.addInitScript(`
        Object.defineProperty(Navigator.prototype, 'platform', { get: () => 'MacIntel' });
        Object.defineProperty(Navigator.prototype, 'userAgentData', { get: () => ({ platform: 'macOS' }) });
      `);
      await openApp(page, server.url);
      await seedNote(page, { title: 'Īsinājumi' });
      await openByCard(page, 'Īsinājumi');
      assert.equal(await page.locator('.kbd').first().innerText(), '⌘K');
      assert.equal(await page.locator('.fmt-toolbar button[aria-label^="Treknraksts"]').getAttribute('title'), 'Treknraksts (⌘B)');
      await page.getByTestId('more-btn').click();
      assert.equal(await page.getByTestId('note-menu-print').locator('.menu-hint').innerText(), '⌘P');
    });
  });
});

describe('a public note address', () => {
  it('shows that the shared note is not available here and starts no session', async () => {
    await withBrowser(async ({ page }) => {
      await page.goto(`${server.url}#/s/${'0123456789abcdef'.repeat(2)}`);
      // This server has no backend to load shared notes from: the view's error state.
      const screen = page.locator('[data-screen="shared-error"]');
      await screen.getByText('Piezīme nav pieejama').waitFor();
      await screen.getByText('Neizdevās ielādēt piezīmi. Pārbaudi interneta savienojumu.').waitFor();
      assert.equal(await page.getByTestId('app').count(), 0);
      // Nothing opened the notes: the page's line answers no note method, nor starts a session.
      for (const method of ['getSidebar', 'getSession']) {
        const code = await page.evaluate(
          (m) =>
            (window as any).quillmark.call(m, {}).then(
              () => 'answered',
              (e: { code: string }) => e.code,
            ),
          method,
        );
        assert.equal(code, 'unknownMethod', method);
      }
    });
  });

  it('a short or upper-case token is an ordinary address of the application', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, `${server.url}#/s/0123ABCD`);
      assert.equal(await page.locator('[data-screen^="shared-"]').count(), 0);
    });
  });
});

describe('notes for a notebook that is gone', () => {
  it('createNote with an unknown or deleted notebook_id puts the note into the default notebook', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      const main = await call<{ id: string }>(page, 'createNotebook', { name: 'Galvenā' });
      await call(page, 'runAction', { action: 'setDefaultNotebook', args: { id: main.id }, route: { view: { kind: 'all' }, noteId: null }, answer: null });
      const gone = await call<{ id: string }>(page, 'createNotebook', { name: 'Dzēstā' });
      await call(page, 'runAction', { action: 'deleteNotebook', args: { id: gone.id }, route: { view: { kind: 'all' }, noteId: null }, answer: true });
      const unknown = await seedNote(page, { title: 'Nezināmā', notebook_id: '00000000-0000-4000-8000-000000000000' });
      const deleted = await seedNote(page, { title: 'Dzēstajā', notebook_id: gone.id });
      assert.equal(unknown.notebook_id, main.id);
      assert.equal(deleted.notebook_id, main.id);
      // Both are listed in the default notebook, and their cards name it.
      await show(page, `#/notebook/${main.id}`, 'Galvenā');
      await page.getByTestId('list-count').getByText('2 piezīmes').waitFor();
      await show(page, '#/all', 'Piezīmes');
      await page.getByTestId('list-count').getByText('2 piezīmes').waitFor();
      assert.deepEqual((await page.locator('.card .notebook').allInnerTexts()).map((t) => t.trim()), ['Galvenā', 'Galvenā']);
    });
  });
});

describe('the page', () => {
  it('loads without a missing file: the application\'s icon is served', async () => {
    const ico = await httpGet(`${server.url}favicon.ico`);
    assert.equal(ico.status, 200);
    assert.equal(ico.headers['content-type'], 'image/x-icon');
    const svg = await httpGet(`${server.url}favicon.svg`);
    assert.equal(svg.status, 200);
    assert.equal(svg.headers['content-type'], 'image/svg+xml');
    await withBrowser(async ({ page }) => {
      const missing: string[] = [];
      page.on('response', (r) => {
        if (r.status() >= 400) missing.push(`${r.status()} ${r.url()}`);
      });
      await openApp(page, server.url);
      await page.getByTestId('list-empty').waitFor();
      await page.waitForTimeout(300);
      assert.deepEqual(missing, []);
    });
  });
});
