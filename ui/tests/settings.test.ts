// The settings view, the appearance choice against the system's appearance, and the web clipper
// from the bookmark to the note, against a real quillmark-web and Chromium.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';
import { call, keys, openApp, runAction, seedNote, serverForFile, withBrowser } from './harness.ts';

const server = serverForFile();

const palette = (page: Page) =>
  page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
const DARK_BG = '#171716';
const LIGHT_BG = '#fff';

// The palette tokens of each scheme, as every view reads them.
const PALETTES = {
  light: {
    '--bg': '#fff', '--sidebar': '#f6f6f4', '--surface': '#fff', '--surface-alt': '#f2f2ef', '--border': '#e7e6e2',
    '--text': '#1c1c1a', '--muted': '#6e6d68', '--faint': '#a3a29c', '--accent': '#0f766e', '--accent-hover': '#0b5f58',
    '--accent-soft': '#e3f1ef', '--on-accent': '#fff', '--danger': '#c2410c', '--mark': '#fde68a', '--selected': '#e9f3f1',
  },
  dark: {
    '--bg': '#171716', '--sidebar': '#1e1e1c', '--surface': '#1b1b1a', '--surface-alt': '#262624', '--border': '#2f2f2c',
    '--text': '#ecebe6', '--muted': '#a09f98', '--faint': '#6b6a64', '--accent': '#2dd4bf', '--accent-hover': '#5eead4',
    '--accent-soft': '#173a36', '--on-accent': '#0b1f1d', '--danger': '#fb923c', '--mark': '#854d0e', '--selected': '#1f3532',
  },
};
const tokens = (page: Page) =>
  page.evaluate((names) => {
    const style = getComputedStyle(document.documentElement);
    return Object.fromEntries(names.map((n) => [n, style.getPropertyValue(n).trim()]));
  }, Object.keys(PALETTES.light));

async function openSettings(page: Page) {
  await page.locator('.account-btn').click();
  await page.getByRole('menuitem', { name: 'Iestatījumi' }).click();
  await page.getByTestId('view-settings').locator('.settings-section').first().waitFor();
}

type Note = { id: string; title: string; content: string; source_url: string | null };

async function noteIdOfRoute(page: Page): Promise<string> {
  await page.waitForFunction(() => /[?&]note=/.test(location.hash));
  return page.evaluate(() => new URLSearchParams(location.hash.split('?')[1]).get('note')!);
}

const clipAddress = (base: string, u: string | null, t?: string, s?: string) => {
  const q: string[] = [];
  if (u !== null) q.push(`u=${encodeURIComponent(u)}`);
  if (t !== undefined) q.push(`t=${encodeURIComponent(t)}`);
  if (s !== undefined) q.push(`s=${encodeURIComponent(s)}`);
  return `${base}#/clip?${q.join('&')}`;
};

describe('settings view', () => {
  it('shows its sections with their texts in local-only mode', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, { title: 'Viens' });
      const trashed = await seedNote(page, { title: 'Divi' });
      await runAction(page, 'trashNote', { id: trashed.id });
      await openSettings(page);
      const view = page.getByTestId('view-settings');
      assert.equal(await page.evaluate(() => location.hash), '#/settings');
      assert.equal(await view.locator('h1').innerText(), 'Iestatījumi');
      assert.deepEqual(await view.locator('h2').allTextContents(), ['Konts', 'Sinhronizācija', 'Izskats', 'Saglabāt no pārlūka', 'Īsinājumtaustiņi']);
      await view.getByText('Lokālais režīms: piezīmes glabājas tikai šajā pārlūkā.', { exact: true }).waitFor();
      assert.equal(await view.getByTestId('settings-sync-state').innerText(), 'Izslēgta');
      assert.equal(await view.getByRole('button', { name: 'Sinhronizēt tagad' }).isDisabled(), true);
      // The trashed note counts; the default notebook was made with the first note.
      await page.waitForFunction(() => document.querySelector('[data-testid="settings-counts"]')?.textContent?.startsWith('2 '));
      assert.equal(await view.getByTestId('settings-counts').innerText(), '2 piezīmes · 1 piezīmju grāmatas · 0 birkas · 0 pielikumi');

      const rows = await view.locator('.settings-key-row').evaluateAll((els) =>
        els.map((el) => [el.querySelector('kbd')!.textContent, el.querySelector('dd')!.textContent]),
      );
      assert.deepEqual(rows, [
        [keys('⌘ N'), 'Jauna piezīme'],
        [keys('⌘ K'), 'Meklēt'],
        [keys('⌘ ⇧ F'), 'Fokusa režīms'],
        [keys('⌘ B / I / U'), 'Treknraksts / slīpraksts / pasvītrot'],
        [keys('⌘ ⇧ 9'), 'Kontrolsaraksts'],
        [keys('⌘ ⇧ 8'), 'Saraksts ar aizzīmēm'],
        [keys('⌘ ⌥ 1–3'), 'Virsraksti'],
        ['↑ / ↓', 'Pārvietoties piezīmju sarakstā'],
        [keys('⌘ ⌫'), 'Pārvietot piezīmi uz atkritni'],
      ]);

      // The bookmark is for the bookmarks bar: pressing it here only says so.
      const bookmark = view.getByTestId('bookmarklet');
      assert.equal(await bookmark.innerText(), '+ Quillmark');
      await view.getByText('Pārvelc šo pogu uz grāmatzīmju joslu. Atverot jebkuru lapu, nospied to — lapas saite un iezīmētais teksts tiks saglabāti kā jauna piezīme.').waitFor();
      await bookmark.click();
      await page.getByText('Pārvelc pogu uz grāmatzīmju joslu', { exact: true }).waitFor();
      assert.equal(await page.evaluate(() => location.hash), '#/settings');
    });
  });
});

describe('appearance', () => {
  it('follows the choice, and the system appearance live while the choice is the system', async () => {
    await withBrowser(async ({ page }) => {
      await page.emulateMedia({ colorScheme: 'dark' });
      await openApp(page, server.url);
      assert.equal(await palette(page), DARK_BG);
      await openSettings(page);
      const choice = (label: string) => page.getByTestId('view-settings').getByRole('button', { name: label, exact: true });
      assert.equal(await choice('Sistēmas').getAttribute('aria-pressed'), 'true');

      await choice('Gaišā').click();
      assert.equal(await palette(page), LIGHT_BG);
      await page.waitForFunction(() => document.querySelector('[data-theme-choice="light"]')?.getAttribute('aria-pressed') === 'true');
      await choice('Sistēmas').click();
      assert.equal(await palette(page), DARK_BG);
      // The system turns light: the page follows without being told.
      await page.emulateMedia({ colorScheme: 'light' });
      assert.equal(await palette(page), LIGHT_BG);
      await page.emulateMedia({ colorScheme: 'dark' });
      assert.equal(await palette(page), DARK_BG);

      assert.deepEqual(await tokens(page), PALETTES.dark);
      await choice('Tumšā').click();
      await page.emulateMedia({ colorScheme: 'light' });
      assert.equal(await palette(page), DARK_BG);
      assert.deepEqual(await tokens(page), PALETTES.dark);
      // The account menu names the choice and cycles on to the system's.
      await page.locator('.account-btn').click();
      await page.getByRole('menuitem', { name: 'Tēma: tumšā' }).click();
      assert.equal(await palette(page), LIGHT_BG);
      assert.deepEqual(await tokens(page), PALETTES.light);
      await page.waitForFunction(() => document.querySelector('[data-theme-choice="system"]')?.getAttribute('aria-pressed') === 'true');
    });
  });

  it('is on the served page before any script runs, and the system choice leaves it to the system', async () => {
    await withBrowser(async ({ page }) => {
      await page.emulateMedia({ colorScheme: 'dark' });
      await openApp(page, server.url);
      await openSettings(page);
      const choice = (label: string) => page.getByTestId('view-settings').getByRole('button', { name: label, exact: true });
      await choice('Gaišā').click();
      await page.waitForFunction(() => document.querySelector('[data-theme-choice="light"]')?.getAttribute('aria-pressed') === 'true');
      // Scripts off: only what the server wrote decides the first paint.
      const firstPaint = async () => {
        const p = await page.context().newPage();
        await p.emulateMedia({ colorScheme: 'dark' });
        await p.route('**/app.js', (r) => r.abort());
        await p.goto(server.url);
        const bg = await p.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim());
        await p.close();
        return bg;
      };
      assert.equal(await firstPaint(), LIGHT_BG);
      await choice('Sistēmas').click();
      await page.waitForFunction(() => document.querySelector('[data-theme-choice="system"]')?.getAttribute('aria-pressed') === 'true');
      assert.equal(await call(page, 'storageGet', { key: 'theme' }), 'system');
      assert.equal(await firstPaint(), DARK_BG);
      // A stored value that is no choice is the system's.
      await call(page, 'storageSet', { key: 'theme', value: 'sepia' });
      await page.reload();
      await page.locator('[data-testid="app"]').waitFor();
      assert.equal(await palette(page), DARK_BG);
      await openSettings(page);
      await page.waitForFunction(() => document.querySelector('[data-theme-choice="system"]')?.getAttribute('aria-pressed') === 'true');
    });
  });
});

describe('web clipper', () => {
  it('turns a clip address into a note after the question, and leaves the address at all notes', async () => {
    await withBrowser(async ({ page }) => {
      const url = 'https://example.lv/raksts?a=1&b=2';
      await page.goto(clipAddress(server.url, url, 'Raksts <b>par</b> & c', 'Pirmā rinda\notrā rinda\n\nOtrā <i>rindkopa</i> & beigas'));
      const dialog = page.getByRole('dialog', { name: 'Saglabāt lapu piezīmēs?' });
      await dialog.waitFor();
      assert.equal(await page.evaluate(() => location.hash), '#/all');
      assert.equal(await dialog.getByText('Raksts <b>par</b> & c', { exact: false }).count(), 1);
      assert.match(await dialog.innerText(), /https:\/\/example\.lv\/raksts\?a=1&b=2/);
      await dialog.getByRole('button', { name: 'Saglabāt' }).click();
      await page.getByText('Lapa saglabāta piezīmēs', { exact: true }).waitFor();

      const id = await noteIdOfRoute(page);
      const note = await call<Note>(page, 'getNote', { id });
      assert.equal(note.title, 'Raksts <b>par</b> & c');
      assert.equal(note.source_url, url);
      assert.match(note.content, /^<p><a [^>]*href="https:\/\/example\.lv\/raksts\?a=1&amp;b=2"[^>]*>https:\/\/example\.lv\/raksts\?a=1&amp;b=2<\/a><\/p><blockquote>/);
      assert.match(note.content, /<blockquote><p>Pirmā rinda<br>otrā rinda<\/p><p>Otrā &lt;i&gt;rindkopa&lt;\/i&gt; &amp; beigas<\/p><\/blockquote>$/);
      await page.getByTestId('editor').getByText('Otrā <i>rindkopa</i> & beigas').waitFor();

      // Offered once: a reload offers nothing more, and no entry of the history is the clip
      // address any more.
      await page.reload();
      await page.locator('[data-testid="app"]').waitFor();
      await page.waitForTimeout(500);
      assert.equal(await page.getByRole('dialog').count(), 0);
      for (;;) {
        assert.ok(!page.url().includes('#/clip'), page.url());
        if (!(await page.goBack())) break;
      }
    });
  });

  it('drops what is not a web page and cuts what is too long, always resetting the address', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      const count = async () => (await call<{ total: number }>(page, 'getNoteList', { route: { view: { kind: 'all' }, noteId: null } })).total;
      const before = await count();
      for (const bad of ['javascript:alert(document.domain)', 'data:text/html,<script>alert(1)</script>', 'HTTPS://example.lv', 'ftp://example.lv/x', null]) {
        await page.goto('about:blank');
        await page.goto(clipAddress(server.url, bad, 'Lapa', 'teksts'));
        await page.locator('[data-testid="app"]').waitFor();
        await page.waitForTimeout(300);
        assert.equal(await page.getByRole('dialog').count(), 0, String(bad));
        assert.equal(await page.evaluate(() => location.hash), '#/all', String(bad));
        assert.equal(await page.evaluate(() => sessionStorage.getItem('quillmark-pending-clip')), null);
      }
      assert.equal(await count(), before);

      // Malformed escapes and a huge selection: the clip is still offered, cut to its limits.
      await page.goto('about:blank');
      const huge = 'x'.repeat(30000);
      await page.goto(`${server.url}#/clip?u=${encodeURIComponent('https://example.lv/' + 'p'.repeat(5000))}&t=%E2%zz${'T'.repeat(1000)}&s=${huge}`);
      const dialog = page.getByRole('dialog', { name: 'Saglabāt lapu piezīmēs?' });
      await dialog.waitFor();
      await dialog.getByRole('button', { name: 'Saglabāt' }).click();
      const note = await call<Note>(page, 'getNote', { id: await noteIdOfRoute(page) });
      assert.equal(note.source_url!.length, 2000);
      assert.equal(note.title.length, 300);
      assert.ok(note.title.startsWith('\uFFFD%zz'), note.title.slice(0, 10));
      assert.ok(note.content.includes(`<blockquote><p>${'x'.repeat(8000)}</p></blockquote>`));
      assert.ok(!note.content.includes('x'.repeat(8001)));
    });
  });

  it('keeps the clip in the tab across reloads until the notes are shown, then offers it once', async () => {
    await withBrowser(async ({ context, page }) => {
      // This tab holds the notes; a clip opened in a second tab waits there.
      await openApp(page, server.url);
      const second = await context.newPage();
      await second.goto(clipAddress(server.url, 'https://example.lv/gaida', '', ''));
      await second.getByText('Quillmark ir atvērta citā cilnē vai logā.').waitFor();
      assert.equal(await second.evaluate(() => location.hash), '#/all');
      await second.reload();
      await second.getByText('Quillmark ir atvērta citā cilnē vai logā.').waitFor();
      assert.notEqual(await second.evaluate(() => sessionStorage.getItem('quillmark-pending-clip')), null);
      // The first tab never sees the other tab's clip.
      assert.equal(await page.evaluate(() => sessionStorage.getItem('quillmark-pending-clip')), null);

      await second.getByRole('button', { name: 'Lietot šeit' }).click();
      const dialog = second.getByRole('dialog', { name: 'Saglabāt lapu piezīmēs?' });
      await dialog.waitFor();
      // No title: the note is titled with the address, the body is the link alone.
      assert.equal(await dialog.locator('p').innerText(), 'https://example.lv/gaida\nhttps://example.lv/gaida');
      // A reload while asking: the clip was offered, it is not offered again.
      await second.reload();
      await second.locator('[data-testid="app"]').waitFor();
      await second.waitForTimeout(500);
      assert.equal(await second.getByRole('dialog').count(), 0);
      await second.goto('about:blank');
      await second.goto(clipAddress(server.url, 'https://example.lv/gaida', '', ''));
      await second.getByRole('dialog', { name: 'Saglabāt lapu piezīmēs?' }).getByRole('button', { name: 'Saglabāt' }).click();
      const note = await call<Note>(second, 'getNote', { id: await noteIdOfRoute(second) });
      assert.equal(note.title, 'https://example.lv/gaida');
      assert.match(note.content, /^<p><a [^>]*href="https:\/\/example\.lv\/gaida"[^>]*>https:\/\/example\.lv\/gaida<\/a><\/p>$/);
    });
  });

  it('the bookmark sends the page it runs on, its title and selection, to a new tab of the app', async () => {
    // A page of "the web" on loopback.
    const pageServer = http.createServer((_req, res) => {
      res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
      res.end(
        '<!doctype html><title>Svešā lapa &amp; co</title><body><p id="a">Pirmais teikums.</p><p id="b">Otrais &lt;teikums&gt;.</p>' +
          `<p id="long">${'y'.repeat(7999)}😀zzz</p></body>`,
      );
    });
    await new Promise<void>((r) => pageServer.listen(0, '127.0.0.1', () => r()));
    const foreign = `http://127.0.0.1:${(pageServer.address() as AddressInfo).port}/raksts?id=7`;
    try {
      await withBrowser(async ({ context, page }) => {
        await openApp(page, server.url);
        await openSettings(page);
        const href = await page.getByTestId('bookmarklet').getAttribute('href');
        assert.ok(href?.startsWith('javascript:'));
        const script = decodeURIComponent(href!.slice('javascript:'.length));
        // The notes are open in one tab at a time: the tab the bookmark opens takes them over.
        await page.close();

        const run = async (select: string) => {
          const web = await context.newPage();
          await web.goto(foreign);
          await web.evaluate((sel) => {
            const range = document.createRange();
            range.setStartBefore(document.querySelector(sel.split(',')[0])!);
            range.setEndAfter(document.querySelector(sel.split(',').at(-1)!)!);
            getSelection()!.removeAllRanges();
            getSelection()!.addRange(range);
          }, select);
          const opened = context.waitForEvent('page');
          await web.evaluate(script);
          const app = await opened;
          await app.waitForLoadState();
          return { web, app };
        };

        const { app } = await run('#a,#b');
        const dialog = app.getByRole('dialog', { name: 'Saglabāt lapu piezīmēs?' });
        await dialog.waitFor();
        assert.match(await app.evaluate(() => location.hash), /^#\/all(\?|$)/);
        assert.equal(await app.evaluate(() => !!window.opener), false);
        await dialog.getByRole('button', { name: 'Saglabāt' }).click();
        const note = await call<Note>(app, 'getNote', { id: await noteIdOfRoute(app) });
        assert.equal(note.title, 'Svešā lapa & co');
        assert.equal(note.source_url, foreign);
        assert.match(note.content, /<blockquote><p>Pirmais teikums\.<\/p><p>Otrais &lt;teikums&gt;\.<\/p><\/blockquote>$/);
        await app.close();

        // A selection cut at 8000 units never splits a character (the address could not be made).
        const long = await run('#long');
        const longDialog = long.app.getByRole('dialog', { name: 'Saglabāt lapu piezīmēs?' });
        await longDialog.getByRole('button', { name: 'Saglabāt' }).click();
        const cut = await call<Note>(long.app, 'getNote', { id: await noteIdOfRoute(long.app) });
        assert.ok(cut.content.includes(`<blockquote><p>${'y'.repeat(7999)}</p></blockquote>`), cut.content.slice(-80));
      });
    } finally {
      await new Promise<void>((r) => pageServer.close(() => r()));
    }
  });
});
