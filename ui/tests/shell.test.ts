// The application shell in a real browser against a real quillmark-web.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import type { Page } from 'playwright-core';
import { call, httpGet, listTitles, mod, openApp, seedNote, serverForFile, waitForSelected, withBrowser, createTag, runAction } from './harness.ts';

const server = serverForFile();

const fragmentNote = (page: Page) => new URL(page.url()).hash;
const selectedTitle = (page: Page) =>
  page.waitForFunction(
    () => document.querySelector('.card.selected .card-title > span')?.textContent ?? null,
  ).then(async (h) => String(await h.jsonValue()));

describe('start-up', () => {
  it('opens in local-only mode with the empty shell', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      const account = page.locator('.account-btn');
      await assert.doesNotReject(account.getByText('Lokālais režīms').waitFor());
      // The list and the editor pane are drawn once their answers arrive.
      await page.getByTestId('list-empty').waitFor();
      await page.getByTestId('editor-empty').waitFor();
      assert.equal(await page.getByTestId('sync-status').innerText(), 'Tikai šajā ierīcē');
      assert.equal(await page.getByTestId('list-title').innerText(), 'Piezīmes');
      assert.equal(await page.getByTestId('list-count').innerText(), '0 piezīmes');
      assert.match(await page.getByTestId('list-empty').innerText(), /Šeit vēl nav piezīmju/);
      assert.match(await page.getByTestId('editor-empty').innerText(), /Izvēlies piezīmi vai izveido jaunu/);

      // Later features are listed in the account menu but not yet usable.
      await account.click();
      assert.equal(await page.getByRole('menuitem', { name: 'Sinhronizēt tagad' }).isDisabled(), true);
      assert.equal(await page.getByRole('menuitem', { name: 'Iestatījumi' }).isEnabled(), true);
      assert.equal(await page.getByRole('menuitem', { name: 'Izrakstīties' }).count(), 0);
    });
  });

  it('a second tab of the same browser waits until "Lietot šeit" moves the session', async () => {
    await withBrowser(async ({ context, page }) => {
      await openApp(page, server.url);
      const second = await context.newPage();
      await second.goto(server.url);
      await second.getByText('Quillmark ir atvērta citā cilnē vai logā.').waitFor();
      await second.getByRole('button', { name: 'Lietot šeit' }).click();
      await second.locator('[data-testid="app"]').waitFor();
      await page.getByText('Quillmark ir atvērta citā cilnē vai logā.').waitFor();
      assert.equal(await page.locator('[data-testid="app"]').count(), 0);

      // Closing the tab that holds the session lets the other one take it.
      await second.close();
      await page.getByRole('button', { name: 'Lietot šeit' }).click();
      await page.locator('[data-testid="app"]').waitFor();
    });
  });

  it('refuses a WebSocket upgrade from a foreign Origin', async () => {
    const first = await httpGet(server.url);
    const cookie = String(first.headers['set-cookie']?.[0] ?? '').split(';')[0];
    assert.ok(cookie, 'the first page load sets the device cookie');
    const upgrade = (origin: string) =>
      new Promise<number>((resolve, reject) => {
        const req = http.request({
          host: '127.0.0.1',
          port: server.port,
          path: '/ws',
          headers: {
            Host: server.host,
            Origin: origin,
            Cookie: cookie,
            Connection: 'Upgrade',
            Upgrade: 'websocket',
            'Sec-WebSocket-Version': '13',
            'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==',
          },
        });
        req.on('upgrade', (res, socket) => {
          socket.destroy();
          resolve(res.statusCode ?? 0);
        });
        req.on('response', (res) => {
          res.resume();
          resolve(res.statusCode ?? 0);
        });
        req.on('error', reject);
        req.end();
      });
    assert.equal(await upgrade('http://evil.example'), 403);
    assert.equal(await upgrade(`http://${server.host}`), 101);
  });
});

describe('note list and sidebar', () => {
  it('⌘N in a tag view makes a tagged note and keeps the view; in the trash it goes to all notes', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      const tag = await createTag(page, 'darbs');
      await page.goto(`${server.url}#/tag/${tag.id}`);
      await page.getByTestId('list-title').getByText('darbs').waitFor();
      await page.keyboard.press(`${mod}+n`);
      await page.waitForURL(new RegExp(`#/tag/${tag.id}\\?note=`));
      const noteId = new URLSearchParams(fragmentNote(page).split('?')[1]).get('note')!;
      const note = await call<{ tag_ids: string[] }>(page, 'getNote', { id: noteId });
      assert.deepEqual(note.tag_ids, [tag.id]);
      await page.getByTestId('list-count').getByText('1 piezīme', { exact: true }).waitFor();

      await page.goto(`${server.url}#/trash`);
      await page.getByTestId('list-title').getByText('Atkritne').waitFor();
      await page.keyboard.press(`${mod}+n`);
      await page.waitForURL(/#\/all\?note=/);
    });
  });

  it('counts notes in the sidebar, moves the open note to the trash with ⌘⌫, keeps sections open over a reload', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      // Each new note opens before the next is made (the address already holds the previous one).
      for (let i = 0; i < 3; i++) {
        const shown = await page.evaluate(() => location.hash);
        await page.getByTestId('new-note').click();
        await page.waitForFunction((h) => location.hash.includes('note=') && location.hash !== h, shown);
      }
      const count = (testId: string) => page.getByTestId(testId).locator('.nav-count');
      await page.getByTestId('nav-all').locator('.nav-count').getByText('3', { exact: true }).waitFor();
      assert.equal(await count('nav-trash').count(), 0, 'an empty trash shows no count');
      const notebook = page.locator('[data-section="notebooks"] .nav-row').first();
      assert.equal(await notebook.locator('.nav-count').innerText(), '3');

      // The open note goes to the trash; the wide layout then opens the first remaining note.
      const open = new URLSearchParams(fragmentNote(page).split('?')[1]).get('note');
      // The address changes before the route is shown: the key acts on the shown note.
      await page.locator(`[data-testid="editor"][data-note-id="${open}"]`).waitFor();
      await page.getByTestId('note-list').focus();
      await page.keyboard.press(`${mod}+Backspace`);
      await count('nav-trash').getByText('1', { exact: true }).waitFor();
      await page.getByTestId('nav-all').locator('.nav-count').getByText('2', { exact: true }).waitFor();
      await page.waitForFunction((id) => !location.hash.includes(id!) && location.hash.includes('note='), open);

      // "Birkas" starts closed; opening it is stored for the device.
      const tags = page.locator('[data-section="tags"]');
      await tags.getByRole('button', { name: 'Izvērst' }).click();
      await tags.getByText('Vēl nav birku').waitFor();
      await page.reload();
      await page.locator('[data-testid="app"]').waitFor();
      await page.locator('[data-section="tags"]').getByText('Vēl nav birku').waitFor();
      assert.equal(await page.locator('[data-section="tags"]').getByRole('button', { name: 'Sakļaut' }).count(), 1);
    });
  });

  it('groups notebooks of a stack under the stack row', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      const a = await call<{ id: string }>(page, 'createNotebook', { name: 'Bēta', stack: 'Darbs' });
      await call(page, 'createNotebook', { name: 'Alfa', stack: 'Darbs' });
      await seedNote(page, { title: 'x', notebook_id: a.id });
      await seedNote(page, { title: 'y', notebook_id: a.id });
      const stack = page.locator('[data-stack="Darbs"]');
      await stack.locator('.stack-label .nav-count').getByText('2', { exact: true }).waitFor();
      assert.deepEqual(await stack.locator('.nav-row.indent-2 .nav-label').allInnerTexts(), ['Alfa', 'Bēta']);
      await stack.getByRole('button', { name: 'Sakļaut' }).click();
      await stack.getByRole('button', { name: 'Izvērst' }).waitFor();
      assert.equal(await stack.locator('.nav-row.indent-2').count(), 0);
    });
  });

  it('sort order and density survive a reload', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      for (const title of ['Banāns', 'ābols', 'Citrons']) await seedNote(page, { title });
      await page.getByTestId('list-count').getByText('3 piezīmes', { exact: true }).waitFor();

      await page.getByTestId('sort-menu').click();
      await page.getByRole('menuitemradio', { name: 'Nosaukums (A–Z)' }).click();
      await page.waitForFunction(() => document.querySelector('.card .card-title > span')?.textContent === 'ābols');
      assert.deepEqual(await listTitles(page), ['ābols', 'Banāns', 'Citrons']);

      await page.getByRole('button', { name: 'Kompakts skats' }).click();
      await page.getByRole('button', { name: 'Skats ar fragmentiem' }).waitFor();
      assert.equal(await page.locator('.card-snippet').count(), 0);

      await page.reload();
      await page.locator('.card').first().waitFor();
      assert.deepEqual(await listTitles(page), ['ābols', 'Banāns', 'Citrons']);
      assert.equal(await page.getByRole('button', { name: 'Skats ar fragmentiem' }).count(), 1);
      assert.equal(await page.locator('.card-snippet').count(), 0);
      await page.getByTestId('sort-menu').click();
      assert.equal(await page.getByRole('menuitemradio', { name: 'Nosaukums (A–Z)' }).getAttribute('aria-checked'), 'true');
    });
  });

  it('↑ and ↓ move the selection through the list without new history entries', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      for (const title of ['A', 'B', 'C']) await seedNote(page, { title });
      await page.getByTestId('sort-menu').click();
      await page.getByRole('menuitemradio', { name: 'Nosaukums (A–Z)' }).click();
      await page.waitForFunction(() => document.querySelector('.card .card-title > span')?.textContent === 'A');
      // The open note stays open when the order changes.
      await page.locator('.card', { has: page.locator('.card-title > span', { hasText: /^C$/ }) }).click();
      await waitForSelected(page, 'C');
      const historyLength = await page.evaluate(() => history.length);
      await page.getByTestId('note-list').focus();
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('ArrowUp');
      await waitForSelected(page, 'B');
      await page.keyboard.press('ArrowUp');
      await waitForSelected(page, 'A');
      await page.keyboard.press('ArrowUp');
      await page.keyboard.press('ArrowDown');
      await waitForSelected(page, 'B');
      assert.equal(await selectedTitle(page), 'B');
      const selectedId = await page.locator('.card.selected').getAttribute('data-note-id');
      assert.ok(fragmentNote(page).endsWith(`note=${selectedId}`));
      assert.equal(await page.evaluate(() => history.length), historyLength);
    });
  });

  it('the narrow layout shows one pane at a time', async () => {
    await withBrowser(
      async ({ page }) => {
        await openApp(page, server.url);
        await seedNote(page, { title: 'Šaurā', content: '<p>teksts</p>' });
        const app = page.getByTestId('app');
        await page.locator('.card').first().waitFor();
        assert.equal(await app.getAttribute('data-pane'), 'list');
        assert.equal(fragmentNote(page).includes('note='), false, 'no automatic selection on narrow windows');

        await page.getByRole('button', { name: 'Izvēlne' }).click();
        await page.waitForFunction(() => document.querySelector('[data-testid="app"]')?.getAttribute('data-pane') === 'sidebar');
        assert.equal(await page.locator('.sidebar').isVisible(), true);
        assert.equal(await page.locator('.list-pane').isVisible(), false);

        await page.getByTestId('nav-all').click();
        await page.waitForFunction(() => document.querySelector('[data-testid="app"]')?.getAttribute('data-pane') === 'list');
        await page.locator('.card').first().click();
        await page.waitForFunction(() => document.querySelector('[data-testid="app"]')?.getAttribute('data-pane') === 'editor');
        await page.waitForFunction(
          () => (document.querySelector('[data-testid="note-title"]') as HTMLInputElement | null)?.value === 'Šaurā',
        );
        assert.equal(await page.locator('.list-pane').isVisible(), false);

        await page.getByRole('button', { name: 'Atpakaļ' }).click();
        await page.waitForFunction(() => document.querySelector('[data-testid="app"]')?.getAttribute('data-pane') === 'list');

        await page.locator('.fab').click();
        await page.waitForFunction(() => document.querySelector('[data-testid="app"]')?.getAttribute('data-pane') === 'editor');
        await page.getByTestId('list-count').getByText('2 piezīmes', { exact: true }).waitFor({ state: 'attached' });
      },
      { width: 390, height: 844 },
    );
  });

  it('the tasks view lists open checklist items and toggles them through the core', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, {
        title: 'Darāmais',
        content:
          '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>Nopirkt pienu</p></li>' +
          '<li data-type="taskItem" data-checked="true"><p>Zvanīt</p></li>' +
          '<li data-type="taskItem" data-checked="false"><p></p></li></ul>',
      });
      await page.getByTestId('nav-tasks').locator('.nav-count').getByText('1', { exact: true }).waitFor();
      await page.getByTestId('nav-tasks').click();
      const view = page.getByTestId('tasks-view');
      await view.getByRole('button', { name: 'Neizpildītie (1)', exact: true }).waitFor();
      await view.getByRole('button', { name: 'Izpildītie (1)', exact: true }).waitFor();
      await view.getByText('Nopirkt pienu').waitFor();
      await view.getByRole('button', { name: 'Atzīmēt kā izpildītu' }).click();
      await view.getByText('Visi uzdevumi izpildīti 🎉').waitFor();
      await view.getByRole('button', { name: 'Izpildītie (2)', exact: true }).click();
      await view.getByRole('button', { name: 'Atzīmēt kā neizpildītu' }).nth(1).waitFor();
      assert.equal(await view.getByRole('button', { name: 'Atzīmēt kā neizpildītu' }).count(), 2);
    });
  });
});

describe('routes, keys and appearance', () => {
  it('follows back and forward, and a search with "&" and "#" survives a reload', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, { title: 'Toms & Jerijs #1', content: '<p>kaķis & pele</p>' });
      await page.getByTestId('nav-tasks').click();
      await page.getByTestId('tasks-view').waitFor();
      await page.getByTestId('nav-trash').click();
      await page.getByTestId('list-title').getByText('Atkritne').waitFor();
      await page.goBack();
      await page.getByTestId('tasks-view').waitFor();
      await page.goForward();
      await page.getByTestId('list-title').getByText('Atkritne').waitFor();

      // ⌘K moves the focus to the search field; Enter opens the search view.
      await page.keyboard.press(`${mod}+k`);
      await page.waitForFunction(() => document.activeElement?.id === 'global-search');
      await page.keyboard.type('Toms & Jerijs #1');
      await page.keyboard.press('Enter');
      await page.waitForURL(/#\/search\?q=/);
      await page.getByTestId('list-title').getByText('„Toms & Jerijs #1”').waitFor();
      await page.reload();
      await page.getByTestId('list-title').getByText('„Toms & Jerijs #1”').waitFor();
      assert.equal(await page.inputValue('#global-search'), 'Toms & Jerijs #1');

      // " Saglabāt" keeps the search under a name; the sidebar then lists it.
      await page.getByRole('button', { name: 'Saglabāt' }).click();
      const dialog = page.getByRole('dialog', { name: 'Saglabāt meklējumu' });
      assert.equal(await dialog.locator('input').inputValue(), 'Toms & Jerijs #1');
      await dialog.locator('input').fill('Multfilmas');
      await dialog.getByRole('button', { name: 'Saglabāt' }).click();
      const section = page.locator('[data-section="searches"]');
      await section.getByRole('button', { name: 'Izvērst' }).click();
      await section.getByText('Multfilmas').waitFor();
      assert.equal(await section.locator('.nav-row.active').count(), 1, 'the open search is the saved one');
    });
  });

  it('an automatic selection answered after the address changed does not replace the new address', async () => {
    await withBrowser(async ({ page }) => {
      // Holds back the core's answers to route builds while `hold` is set, so that one arrives
      // only after the address has moved on.
      let hold = false;
      const heldIds = new Set<number>();
      const held: (() => void)[] = [];
      await page.routeWebSocket(/\/ws$/, (ws) => {
        const core = ws.connectToServer();
        ws.onMessage((m) => {
          const msg = JSON.parse(String(m));
          if (hold && msg.method === 'resolveRoute' && msg.params.route) heldIds.add(msg.id);
          core.send(m);
        });
        core.onMessage((m) => {
          const msg = JSON.parse(String(m));
          if (heldIds.has(msg.id)) held.push(() => ws.send(m));
          else ws.send(m);
        });
      });
      await openApp(page, server.url);
      const tag = await createTag(page, 'ātri');
      const note = await seedNote(page, { title: 'Birkota', tag_ids: [tag.id] });
      // All notes select it first; that route is built before anything is held.
      await page.waitForFunction((id) => location.hash === `#/all?note=${id}`, note.id);
      hold = true;
      await page.evaluate((id) => (location.hash = `#/tag/${id}`), tag.id);
      // The tag's list arrives and the wide layout selects its note: that route is being built.
      for (const end = Date.now() + 10000; held.length === 0; await new Promise((r) => setTimeout(r, 20))) {
        if (Date.now() > end) assert.fail('no automatic selection was asked for');
      }
      const entries = await page.evaluate(() => history.length);
      await page.evaluate(() => (location.hash = '#/tags'));
      await page.getByTestId('view-tags').waitFor();
      hold = false;
      for (const release of held) release();
      // A later answer on the same line: the held one has been handled before it.
      await call(page, 'resolveRoute', { fragment: '#/tags' });
      assert.equal(await page.evaluate(() => location.hash), '#/tags');
      assert.equal(await page.evaluate(() => history.length), entries + 1);
      assert.equal(await page.getByTestId('view-tags').isVisible(), true);
    });
  });

  it('⌘⇧F toggles focus mode, which hides the sidebar and the list', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      await seedNote(page, { title: 'Fokuss' });
      await page.getByTestId('editor').waitFor();
      assert.equal(await page.locator('.sidebar').isVisible(), true);
      await page.keyboard.press(`${mod}+Shift+f`);
      await page.waitForFunction(() => document.querySelector('[data-testid="app"]')?.classList.contains('focus'));
      assert.equal(await page.locator('.sidebar').isVisible(), false);
      assert.equal(await page.locator('.list-pane').isVisible(), false);
      await page.keyboard.press(`${mod}+Shift+F`);
      await page.waitForFunction(() => !document.querySelector('[data-testid="app"]')?.classList.contains('focus'));
      assert.equal(await page.locator('.sidebar').isVisible(), true);
    });
  });

  it('the account menu cycles the theme, and the stored theme is on the page before any script runs', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      const root = () => page.evaluate(() => document.documentElement.getAttribute('data-theme'));
      assert.equal(await root(), null);
      await page.locator('.account-btn').click();
      await page.getByRole('menuitem', { name: 'Tēma: sistēmas' }).click();
      assert.equal(await root(), 'light');
      await page.locator('.account-btn').click();
      await page.getByRole('menuitem', { name: 'Tēma: gaišā' }).click();
      assert.equal(await root(), 'dark');
      await page.locator('.account-btn').click();
      await page.getByRole('menuitem', { name: 'Tēma: tumšā' }).waitFor();
      await page.keyboard.press('Escape');

      // The served start page already carries the choice (no flash in the wrong scheme).
      const html = await page.evaluate(async () => (await fetch('/')).text());
      assert.match(html, /<html[^>]*data-theme="dark"/);
    });
  });

  it('empties the trash after a confirmation', async () => {
    await withBrowser(async ({ page }) => {
      await openApp(page, server.url);
      for (const title of ['Viens', 'Divi']) {
        const n = await seedNote(page, { title });
        await runAction(page, 'trashNote', { id: n.id });
      }
      await page.getByTestId('nav-trash').click();
      await page.getByTestId('list-count').getByText('2 piezīmes', { exact: true }).waitFor();
      const empty = page.getByRole('button', { name: 'Iztukšot atkritni' });

      await empty.click();
      const dialog = page.getByRole('dialog', { name: 'Iztukšot atkritni?' });
      await dialog.getByText('2 piezīmes tiks dzēstas neatgriezeniski.').waitFor();
      await dialog.getByRole('button', { name: 'Atcelt' }).click();
      assert.equal(await page.getByTestId('list-count').innerText(), '2 piezīmes');

      await empty.click();
      await page.getByRole('dialog').getByRole('button', { name: 'Iztukšot' }).click();
      await page.getByTestId('list-empty').getByText('Atkritne ir tukša').waitFor();
      assert.equal(await empty.isDisabled(), true);
    });
  });
});
