// Public note links in real browsers against quillmark-web and quillmark-backend: the owner shares
// a note from the editor's menu; a browser that never visited (no cookie, no account) opens the
// link and reads the note as the backend has it; stopping makes the link a missing note; a
// backend that cannot be reached is told apart. A hostile note loads nothing from the web and runs
// nothing on the public page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { call, freePort, startBrowser, startServer, type Browser, type Server } from './harness.ts';
import { PASSWORD, backendMissing, signUpInBrowser, startBackend, type Backend } from './support/backend.ts';

const missing = backendMissing();
if (missing) console.log(`# skipped: public links need ${missing}`);

const toast = (page: Page) => page.getByTestId('toast');
const dialog = (page: Page) => page.getByRole('dialog', { name: 'Koplietot piezīmi' });
const devices = (server: Server) => readdirSync(path.join(server.dataDir, 'devices')).filter((n) => !n.startsWith('.'));

/** The backend's REST interface as the signed-in owner sees it (for what no view shows). */
async function ownerToken(backend: Backend, email: string): Promise<string> {
  const r = await fetch(`${backend.url}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: backend.anonKey, 'content-type': 'application/json' },
    body: JSON.stringify({ email, password: PASSWORD }),
  });
  assert.equal(r.status, 200, await r.clone().text());
  return ((await r.json()) as { access_token: string }).access_token;
}
async function rest(backend: Backend, token: string, method: string, pathAndQuery: string, body?: unknown): Promise<any> {
  const r = await fetch(`${backend.url}/rest/v1/${pathAndQuery}`, {
    method,
    headers: { apikey: backend.anonKey, authorization: `Bearer ${token}`, 'content-type': 'application/json', prefer: 'return=representation' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  assert.ok(r.status < 300, `${method} ${pathAndQuery}: ${r.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

/** Opens the note in the editor and shares it from "Vairāk"; the link the dialog shows. */
async function shareFromMenu(page: Page, noteId: string): Promise<string> {
  await page.evaluate((id) => (location.hash = `#/all?note=${id}`), noteId);
  await page.locator('.note-body .ProseMirror').waitFor();
  await page.getByTestId('more-btn').click();
  await page.getByTestId('note-menu-share').click();
  await dialog(page).waitFor();
  return page.getByTestId('share-link').inputValue();
}

describe('a public note link', { skip: missing ?? false }, () => {
  let backend: Backend;
  let server: Server;
  let owner: Browser;
  let origin: string;
  let link = '';
  let noteId = '';
  const email = `share${Date.now()}@example.test`;

  before(async () => {
    backend = await startBackend();
    const port = await freePort();
    origin = `http://127.0.0.1:${port}`;
    server = await startServer({ port, env: { ...backend.env, QUILLMARK_WEB_APP_ORIGIN: origin } });
    owner = await startBrowser();
    await owner.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin });
  });
  after(async () => {
    await owner?.stop();
    await server?.stop();
    await backend?.stop();
  });

  it('is made from the editor menu, copied, and the same when shared again', async () => {
    await owner.page.goto(server.url);
    await signUpInBrowser(owner.page, email);
    const note = await call<{ id: string }>(owner.page, 'createNote', {
      fields: { title: 'Ceļojuma plāns', content: '<p>Rīga → Cēsis</p><ul data-type="taskList"><li data-checked="false" data-type="taskItem"><label><input type="checkbox"><span></span></label><div><p>Biļetes</p></div></li></ul>' },
    });
    noteId = note.id;
    link = await shareFromMenu(owner.page, noteId);
    assert.match(link, new RegExp(`^${origin}/#/s/[0-9a-f]{36}$`));
    const d = dialog(owner.page);
    await d.getByText('Ikviens ar šo saiti var lasīt piezīmi, bet ne rediģēt. Izmaiņas piezīmē saitē redzamas uzreiz.').waitFor();
    assert.equal(await owner.page.getByTestId('share-link').getAttribute('readonly'), '');
    assert.equal(await owner.page.evaluate(() => document.activeElement?.textContent), 'Gatavs');
    await d.getByRole('button', { name: 'Nokopēts' }).waitFor();
    assert.equal(await owner.page.evaluate(() => navigator.clipboard.readText()), link);
    // The field selects the whole link when it takes the focus.
    await owner.page.getByTestId('share-link').focus();
    const selected = await owner.page.evaluate(() => {
      const f = document.activeElement as HTMLInputElement;
      return f.value.slice(f.selectionStart ?? 0, f.selectionEnd ?? 0);
    });
    assert.equal(selected, link);
    await d.getByRole('button', { name: 'Gatavs' }).click();
    await d.waitFor({ state: 'detached' });

    assert.equal(await shareFromMenu(owner.page, noteId), link);
    await owner.page.keyboard.press('Escape');
    await dialog(owner.page).waitFor({ state: 'detached' });
    const rows = await rest(backend, await ownerToken(backend, email), 'GET', `note_shares?select=token&note_id=eq.${noteId}`);
    assert.deepEqual(rows, [{ token: link.slice(link.lastIndexOf('/') + 1) }]);

    // "Kopēt iekšējo saiti" is the application's own address of the note, not a public one.
    await owner.page.getByTestId('more-btn').click();
    await owner.page.getByTestId('note-menu-copyLink').click();
    await toast(owner.page).getByText('Saite nokopēta').waitFor();
    assert.equal(await owner.page.evaluate(() => navigator.clipboard.readText()), `${origin}/#/all?note=${noteId}`);
  });

  it('opens read-only in a browser that never visited, making no device there', async () => {
    const before = devices(server);
    const visitor = await startBrowser();
    try {
      assert.equal((await visitor.context.cookies()).length, 0);
      await visitor.page.goto(link);
      const view = visitor.page.locator('[data-screen="shared-note"]');
      await view.getByRole('heading', { name: 'Ceļojuma plāns' }).waitFor();
      await view.getByText('Tikai lasīšanai').waitFor();
      await view.getByText('Rīga → Cēsis').waitFor();
      assert.match(await view.locator('.shared-updated').innerText(), /^Atjaunināta \d+\. \S+ \d{4}, \d+:\d\d$/);
      assert.equal(await visitor.page.title(), 'Ceļojuma plāns — Quillmark');
      assert.equal(await view.locator('.shared-footer').innerText(), 'Izveidots ar Quillmark — piezīmes visās ierīcēs, bez maksas.');
      // The box cannot be ticked.
      const box = view.locator('input[type="checkbox"]');
      assert.equal(await box.isDisabled(), true);
      await box.click({ force: true });
      assert.equal(await box.isChecked(), false);
      assert.equal(await visitor.page.locator('[data-testid="app"], [data-screen="sign-in"]').count(), 0);
      assert.deepEqual(devices(server), before);
      // Changing the address afterwards does not leave the view until the page loads again.
      await visitor.page.evaluate(() => (location.hash = '#/all'));
      await visitor.page.waitForTimeout(300);
      assert.equal(await view.count(), 1);
    } finally {
      await visitor.stop();
    }
  });

  it('shows the edit once it is synchronised', async () => {
    await owner.page.evaluate((id) => (location.hash = `#/all?note=${id}`), noteId);
    const body = owner.page.locator('.note-body .ProseMirror');
    await body.getByText('Rīga → Cēsis').click();
    await owner.page.keyboard.press('End');
    await owner.page.keyboard.type(' un Valmiera');
    await owner.page.getByText('Rīga → Cēsis un Valmiera').waitFor();
    // Saved now, then synchronised; the public page shows it on its next load.
    await owner.page.evaluate(() => window.dispatchEvent(new Event('quillmark:flush')));
    await owner.page.waitForTimeout(300);
    await call(owner.page, 'syncNow');
    const visitor = await startBrowser();
    try {
      const deadline = Date.now() + 15000;
      for (;;) {
        await visitor.page.goto(link);
        await visitor.page.locator('[data-screen="shared-note"]').waitFor();
        if ((await visitor.page.getByText('Rīga → Cēsis un Valmiera').count()) > 0) break;
        assert.ok(Date.now() < deadline, 'the edit never reached the link');
        await visitor.page.waitForTimeout(500);
        await visitor.page.goto('about:blank');
      }
    } finally {
      await visitor.stop();
    }
  });

  it('a 23-character or upper-case token opens the application instead', async () => {
    const visitor = await startBrowser();
    try {
      for (const token of ['0123456789abcdef0123456', '0123456789ABCDEF0123456789ABCDEF']) {
        await visitor.page.goto(`${server.url}#/s/${token}`);
        await visitor.page.locator('[data-screen="sign-in"]').waitFor();
        assert.equal(await visitor.page.locator('[data-screen^="shared-"]').count(), 0, token);
      }
    } finally {
      await visitor.stop();
    }
  });

  it('"Pārtraukt koplietošanu" makes the old link a missing note', async () => {
    await shareFromMenu(owner.page, noteId);
    await dialog(owner.page).getByRole('button', { name: 'Pārtraukt koplietošanu' }).click();
    await toast(owner.page).getByText('Koplietošana pārtraukta — saite vairs nedarbojas').waitFor();
    const visitor = await startBrowser();
    try {
      await visitor.page.goto(link);
      const screen = visitor.page.locator('[data-screen="shared-missing"]');
      await screen.getByText('Piezīme nav pieejama').waitFor();
      await screen.getByText('Saite ir nepareiza, vai īpašnieks ir pārtraucis koplietošanu.').waitFor();
      assert.equal(await screen.getByRole('link', { name: 'Uzzināt par Quillmark' }).getAttribute('href'), 'https://quillmark.lv');
    } finally {
      await visitor.stop();
    }
  });

  it('a hostile shared note loads nothing from the web and runs no script', async () => {
    const token = await ownerToken(backend, email);
    const notebook = (await rest(backend, token, 'GET', 'notebooks?select=id&limit=1'))[0].id as string;
    const id = crypto.randomUUID();
    const hostile =
      '<p>Bīstamā</p>' +
      '<img src="https://evil.example.test/pixel.png" onerror="window.__ran = 1">' +
      '<img src="http://evil.example.test/plain.png">' +
      '<img data-attachment-id="00000000-0000-4000-8000-000000000001" src="https://evil.example.test/bound.png">' +
      '<video src="https://evil.example.test/v.mp4" autoplay></video>' +
      '<audio controls><source src="https://evil.example.test/a.mp3"><track src="https://evil.example.test/t.vtt"></audio>' +
      '<script>window.__ran = 2</script><p onclick="window.__ran = 3" id="p">x</p>';
    // Written by another client straight to the backend, as no editor of ours would write it.
    const pushed = await rest(backend, token, 'POST', 'rpc/sync_push', {
      p_entity: 'notes',
      p_rows: [{ id, notebook_id: notebook, title: 'Slazds', content: hostile, writer: crypto.randomUUID(), base_seq: 0 }],
    });
    assert.ok(JSON.stringify(pushed).includes(id), JSON.stringify(pushed));
    const shareToken = 'ab'.repeat(18);
    await rest(backend, token, 'POST', 'note_shares', { token: shareToken, note_id: id });

    const visitor = await startBrowser();
    try {
      const requests: string[] = [];
      await visitor.context.route('**/*', (route) => {
        requests.push(route.request().url());
        return route.request().url().includes('evil.example.test') ? route.abort() : route.continue();
      });
      await visitor.page.goto(`${server.url}#/s/${shareToken}`);
      const content = visitor.page.getByTestId('shared-content');
      await content.getByText('Bīstamā').waitFor();
      await content.getByText('🖼 Attēls').waitFor();
      await content.locator('#p').click().catch(() => {});
      await visitor.page.waitForTimeout(500);
      assert.deepEqual(requests.filter((u) => u.includes('evil.example.test')), []);
      assert.equal(await visitor.page.evaluate(() => (window as any).__ran), undefined);
      assert.equal(await content.locator('img, script, source, track, [onerror], [onclick]').count(), 0);
      for (const src of await content.locator('video, audio').evaluateAll((els) => els.map((e) => e.getAttribute('src')))) {
        assert.ok(!src || !/^(https?:)?\/\//i.test(src), String(src));
      }
    } finally {
      await visitor.stop();
    }
  });

  it('a backend that cannot be reached is an error, not a missing note', async () => {
    const again = await shareFromMenu(owner.page, noteId);
    await dialog(owner.page).getByRole('button', { name: 'Gatavs' }).click();
    await backend.stop();
    const visitor = await startBrowser();
    try {
      await visitor.page.goto(again);
      const screen = visitor.page.locator('[data-screen="shared-error"]');
      await screen.getByText('Neizdevās ielādēt piezīmi. Pārbaudi interneta savienojumu.').waitFor({ timeout: 30000 });
    } finally {
      await visitor.stop();
    }
  });
});
