// Two browsers signed in to one account through quillmark-web and quillmark-backend (each browser
// is its own device): what is written on one appears on the other through the change feed, the
// status line follows the engine, and the window's network events reach it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import type { Page } from 'playwright-core';
import { call, listTitles, startBrowser, startServer, type Browser, type Server } from './harness.ts';
import { backendMissing, signInInBrowser, signUpInBrowser, startBackend, type Backend } from './support/backend.ts';

const missing = backendMissing();
if (missing) console.log(`# skipped: signed-in devices need ${missing}`);

/** Every text the status line shows, from now on, recorded in the page. */
async function recordStatus(page: Page): Promise<void> {
  // A script text: functions declared inside an evaluated function would be renamed by the test
  // runner's compiler, which the page does not know.
  await page.evaluate(`(() => {
    const seen = [];
    window.statusSeen = seen;
    const note = () => {
      const text = document.querySelector('[data-testid="sync-status"]')?.textContent ?? '';
      if (text && seen[seen.length - 1] !== text) seen.push(text);
    };
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
    note();
  })()`);
}
const statusSeen = (page: Page) => page.evaluate(() => (window as any).statusSeen as string[]);
const statusText = (page: Page) => page.getByTestId('sync-status').innerText();
const waitForStatus = (page: Page, state: string) =>
  page.waitForFunction((s) => document.querySelector('[data-testid="sync-status"]')?.classList.contains(`sync-${s}`), state, {
    timeout: 15000,
  });
const waitForTitle = (page: Page, title: string, timeout = 15000) =>
  page.waitForFunction(
    (t) => [...document.querySelectorAll('.card .card-title > span')].some((el) => el.textContent === t),
    title,
    { timeout },
  );

describe('two devices of one account', { skip: missing ?? false }, () => {
  let backend: Backend;
  let server: Server;
  let a: Browser;
  let b: Browser;
  const email = `dev${Date.now()}@example.test`;

  before(async () => {
    backend = await startBackend();
    server = await startServer({ env: backend.env });
    a = await startBrowser();
    b = await startBrowser();
  });
  after(async () => {
    await a?.stop();
    await b?.stop();
    await server?.stop();
    await backend?.stop();
  });

  it('signs up on one device and in on the other, both synchronised', async () => {
    await a.page.goto(server.url);
    await signUpInBrowser(a.page, email);
    await b.page.goto(server.url);
    // A wrong password is told in words and leaves the screen as it was.
    await b.page.locator('[data-screen="sign-in"]').waitFor();
    await b.page.getByPlaceholder('E-pasts', { exact: true }).fill(email);
    await b.page.getByPlaceholder('Parole', { exact: true }).fill('nav-tā-parole');
    await b.page.getByTestId('sign-in-submit').click();
    assert.equal(await b.page.getByTestId('sign-in-message').innerText(), 'Nepareizs e-pasts vai parole.');
    await signInInBrowser(b.page, email);

    for (const { page } of [a, b]) {
      await page.locator('.account-btn').getByText(email).waitFor();
      await waitForStatus(page, 'idle');
      assert.match(await statusText(page), /^Sinhronizēts/);
    }
  });

  it('a note made on A appears on B without a reload and without waiting for the periodic tick', async () => {
    await recordStatus(a.page);
    await a.page.getByTestId('new-note').click();
    const title = a.page.getByTestId('note-title');
    await title.fill('Piezīme no A');
    const saved = Date.now();
    await waitForTitle(b.page, 'Piezīme no A', 20000);
    // The periodic tick is a minute; the feed brings it in seconds.
    assert.ok(Date.now() - saved < 20000);
    assert.deepEqual(await listTitles(b.page), ['Piezīme no A']);
    // A went through a run and came back to rest.
    await waitForStatus(a.page, 'idle');
    const seen = await statusSeen(a.page);
    assert.ok(seen.includes('Sinhronizē…'), seen.join(' | '));
    assert.match(seen[seen.length - 1], /^Sinhronizēts/);
  });

  it('offline the status says so and nothing arrives until the network is back', async () => {
    await b.page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await waitForStatus(b.page, 'offline');
    assert.equal(await statusText(b.page), 'Bezsaistē — izmaiņas saglabātas ierīcē');

    await a.page.getByTestId('new-note').click();
    await a.page.getByTestId('note-title').fill('Kamēr B bezsaistē');
    // A has it saved and pushed (the command's run ends after its push) while B stays offline.
    await waitForTitle(a.page, 'Kamēr B bezsaistē');
    await call(a.page, 'syncNow');
    await b.page.waitForTimeout(1500);
    assert.equal(await statusText(b.page), 'Bezsaistē — izmaiņas saglabātas ierīcē');
    assert.ok(!(await listTitles(b.page)).includes('Kamēr B bezsaistē'));

    await b.page.evaluate(() => window.dispatchEvent(new Event('online')));
    await waitForTitle(b.page, 'Kamēr B bezsaistē');
    await waitForStatus(b.page, 'idle');
  });

  it('"Sinhronizēt tagad" runs the engine, and "Izrakstīties" signs the device out', async () => {
    await recordStatus(b.page);
    await b.page.locator('.account-btn').click();
    const syncNow = b.page.getByRole('menuitem', { name: 'Sinhronizēt tagad' });
    assert.equal(await syncNow.isEnabled(), true);
    await syncNow.click();
    await b.page.waitForFunction(() => ((window as any).statusSeen as string[]).includes('Sinhronizē…'));
    await waitForStatus(b.page, 'idle');

    await b.page.locator('.account-btn').click();
    await b.page.getByRole('menuitem', { name: 'Izrakstīties' }).click();
    const dialog = b.page.getByRole('dialog');
    await dialog.getByText('Piezīmes tiks noņemtas no šī pārlūka. Serverī un citās ierīcēs tās paliek.').waitFor();
    await dialog.getByRole('button', { name: 'Izrakstīties' }).click();
    await b.page.locator('[data-screen="sign-in"]').waitFor();

    // Signing in again brings everything back from the backend.
    await signInInBrowser(b.page, email);
    await waitForTitle(b.page, 'Kamēr B bezsaistē');
    await waitForTitle(b.page, 'Piezīme no A');
  });
});
