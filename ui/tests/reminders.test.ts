// Reminders in a real browser against a real quillmark-web whose notifier checks every 300 ms:
// the dialog, the editor's button and pill, the reminders view, and the due toast and system
// notification (the browser's notification facility is replaced by a recorder).
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import type { BrowserContext, Page } from 'playwright-core';
import { call, openApp, seedNote, serverForFile, withBrowser } from './harness.ts';

const server = serverForFile(['--test-reminder-check-ms', '300']);

type Shown = { title: string; body: string; tag: string };

// Records permission requests and notifications; `permission` starts as given. Plain script text:
// the test runner's compiler would add helpers to a function that the page does not have.
async function recordNotifications(context: BrowserContext, permission: 'default' | 'denied') {
  await context.addInitScript({
    content: `(() => {
      const log = { requests: 0, shown: [] };
      window.__notifications = log;
      function Recorder(title, options) {
        this.title = title;
        this.body = (options && options.body) || '';
        this.tag = (options && options.tag) || '';
        this.onclick = null;
        log.shown.push(this);
      }
      Recorder.prototype.close = function () {};
      Recorder.permission = ${JSON.stringify(permission)};
      Recorder.requestPermission = function () {
        log.requests++;
        Recorder.permission = 'granted';
        return Promise.resolve('granted');
      };
      Object.defineProperty(window, 'Notification', { value: Recorder, configurable: true, writable: true });
    })();`,
  });
}

const notifications = (page: Page) =>
  page.evaluate(() => {
    const log = (window as any).__notifications;
    return { requests: log.requests as number, shown: log.shown.map((n: any) => ({ title: n.title, body: n.body, tag: n.tag })) as Shown[] };
  });

// The browser's local date and time of this minute, as the date-and-time field writes it.
const thisMinute = (page: Page) =>
  page.evaluate<string>(`(() => {
    const d = new Date();
    const two = (n) => String(n).padStart(2, '0');
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + 'T' + two(d.getHours()) + ':' + two(d.getMinutes());
  })()`);

const getNote = (page: Page, id: string) =>
  call<{ reminder_at: string | null; reminder_done_at: string | null }>(page, 'getNote', { id });

async function waitForNote(page: Page, id: string, ok: (n: { reminder_at: string | null; reminder_done_at: string | null }) => boolean) {
  for (let i = 0; i < 100; i++) {
    const n = await getNote(page, id);
    if (ok(n)) return n;
    await page.waitForTimeout(50);
  }
  throw new Error(`note ${id} did not reach the expected state`);
}

async function openNote(page: Page, id: string) {
  await page.evaluate((h) => (location.hash = h), `#/all?note=${id}`);
  await page.locator(`[data-testid="editor"][data-note-id="${id}"]`).waitFor();
}

const dialog = (page: Page) => page.getByRole('dialog', { name: 'Atgādinājums' });

describe('reminders', () => {
  it('a reminder set through the dialog is listed, announced once with a toast and a notification, and done from the pill', async () => {
    await withBrowser(async ({ context, page }) => {
      await recordNotifications(context, 'default');
      await openApp(page, server.url);
      const note = await seedNote(page, { title: 'Zvanīt Annai' });
      await openNote(page, note.id);

      const button = page.getByTestId('reminder-btn');
      assert.equal(await button.getAttribute('title'), 'Iestatīt atgādinājumu');
      assert.equal(await button.getAttribute('aria-pressed'), 'false');
      assert.equal(await page.getByTestId('reminder-pill').count(), 0);
      await button.click();
      await dialog(page).waitFor();
      for (const label of ['Vēlāk šodien', 'Rīt', 'Pēc nedēļas', 'Atcelt', 'Saglabāt']) {
        await dialog(page).getByRole('button', { name: label, exact: true }).waitFor();
      }
      assert.equal(await dialog(page).getByRole('button', { name: 'Noņemt', exact: true }).count(), 0, 'no reminder to remove yet');
      const field = dialog(page).getByLabel('Datums un laiks');
      assert.match(await field.inputValue(), /^\d{4}-\d\d-\d\dT\d\d:\d\d$/);

      // An empty field is no moment: the dialog stays and nothing changes; Escape cancels.
      await field.fill('');
      await dialog(page).getByRole('button', { name: 'Saglabāt' }).click();
      await page.waitForTimeout(300);
      assert.equal(await dialog(page).count(), 1);
      assert.equal((await getNote(page, note.id)).reminder_at, null);
      await page.keyboard.press('Escape');
      await dialog(page).waitFor({ state: 'detached' });
      assert.equal((await getNote(page, note.id)).reminder_at, null);
      assert.equal((await notifications(page)).requests, 0, 'no permission asked without a moment');

      // This minute: already due when saved.
      await button.click();
      await field.fill(await thisMinute(page));
      await dialog(page).getByRole('button', { name: 'Saglabāt' }).click();
      await dialog(page).waitFor({ state: 'detached' });
      const set = await waitForNote(page, note.id, (n) => n.reminder_at !== null);
      assert.equal(set.reminder_done_at, null);
      assert.equal((await notifications(page)).requests, 1, 'permission asked once, while undecided');

      // The due toast, and one notification tagged with the reminder's key.
      const toast = page.getByTestId('toast');
      await toast.getByText('Atgādinājums: Zvanīt Annai', { exact: true }).waitFor();
      await page.waitForFunction(() => (window as any).__notifications.shown.length > 0);
      const key = `${note.id}@${set.reminder_at}`;
      assert.deepEqual((await notifications(page)).shown, [{ title: 'Quillmark — atgādinājums', body: 'Zvanīt Annai', tag: key }]);

      // The button and the pill follow the note.
      await page.waitForFunction(() => document.querySelector('[data-testid="reminder-btn"]')?.getAttribute('aria-pressed') === 'true');
      assert.match((await button.getAttribute('title')) ?? '', /^Atgādinājums: \d+\. .+ \d{4}, \d+:\d\d$/);
      const pill = page.getByTestId('reminder-pill');
      await pill.getByRole('button', { name: 'Atzīmēt kā izdarītu' }).waitFor();
      assert.equal(await page.getByTestId('nav-reminders').locator('.nav-count').innerText(), '1');

      // "Atvērt" shows the reminders view with the note selected.
      await toast.getByRole('button', { name: 'Atvērt' }).click();
      await page.waitForFunction((id) => location.hash === `#/reminders?note=${id}`, note.id);
      await page.locator(`.card.selected[data-note-id="${note.id}"]`).waitFor();
      await page.locator(`[data-testid="editor"][data-note-id="${note.id}"]`).waitFor();

      // A click on the notification does the same from anywhere.
      await page.evaluate(() => (location.hash = '#/all'));
      await page.waitForFunction(() => location.hash === '#/all');
      await page.evaluate(() => (window as any).__notifications.shown[0].onclick());
      await page.waitForFunction((id) => location.hash === `#/reminders?note=${id}`, note.id);

      // Announced once: further checks (a dozen periods) say nothing more.
      await page.waitForTimeout(1200);
      assert.equal((await notifications(page)).shown.length, 1);

      // Done from the pill: dimmed, "Izdarīts ✓", struck through in the list, not counted.
      await pill.getByRole('button', { name: 'Atzīmēt kā izdarītu' }).click();
      await pill.getByRole('button', { name: 'Izdarīts ✓' }).waitFor();
      await page.locator('[data-testid="reminder-pill"].done').waitFor();
      await page.locator(`.card.done[data-note-id="${note.id}"]`).waitFor();
      await page.getByTestId('nav-reminders').locator('.nav-count').waitFor({ state: 'detached' });
      assert.notEqual((await getNote(page, note.id)).reminder_done_at, null);
      await pill.getByRole('button', { name: 'Izdarīts ✓' }).click();
      await pill.getByRole('button', { name: 'Atzīmēt kā izdarītu' }).waitFor();
      assert.equal((await getNote(page, note.id)).reminder_done_at, null);

      // "Noņemt atgādinājumu" in "Vairāk" removes it.
      await page.getByTestId('more-btn').click();
      await page.getByRole('menuitem', { name: 'Noņemt atgādinājumu' }).click();
      await pill.waitFor({ state: 'detached' });
      await waitForNote(page, note.id, (n) => n.reminder_at === null);
      assert.equal(await button.getAttribute('aria-pressed'), 'false');
    });
  });

  it('quick buttons set their moment and clear done, "Noņemt" removes, a click outside cancels; a refused permission still toasts', async () => {
    await withBrowser(async ({ context, page }) => {
      await recordNotifications(context, 'denied');
      await openApp(page, server.url);
      const note = await seedNote(page, { title: 'Sapulce' });
      await call(page, 'updateNote', {
        id: note.id,
        changes: { reminder_at: '2035-01-02T08:00:00.000Z', reminder_done_at: '2035-01-02T09:00:00.000Z' },
      });
      await openNote(page, note.id);
      const button = page.getByTestId('reminder-btn');
      await page.getByTestId('reminder-pill').locator('.reminder-done-btn', { hasText: 'Izdarīts ✓' }).waitFor();

      // The field starts at the note's reminder; a click outside changes nothing.
      await button.click();
      const field = dialog(page).getByLabel('Datums un laiks');
      const first = await field.inputValue();
      assert.match(first, /^2035-01-02T\d\d:00$/);
      await page.getByTestId('modal-layer').click({ position: { x: 5, y: 5 } });
      await dialog(page).waitFor({ state: 'detached' });
      assert.equal((await getNote(page, note.id)).reminder_done_at, '2035-01-02T09:00:00.000Z');

      // "Rīt": the moment the core gave the button, and no longer done.
      await button.click();
      const tomorrow = dialog(page).getByRole('button', { name: 'Rīt', exact: true });
      const at = await tomorrow.getAttribute('data-at');
      await tomorrow.click();
      await dialog(page).waitFor({ state: 'detached' });
      const set = await waitForNote(page, note.id, (n) => n.reminder_at === at);
      assert.equal(set.reminder_done_at, null);
      assert.equal((await notifications(page)).requests, 0, 'a decided permission is not asked again');

      // "Noņemt" is offered now, and removes both fields.
      await button.click();
      await dialog(page).getByRole('button', { name: 'Noņemt', exact: true }).click();
      await dialog(page).waitFor({ state: 'detached' });
      await waitForNote(page, note.id, (n) => n.reminder_at === null && n.reminder_done_at === null);

      // Permission refused: no system notification, the toast still comes.
      await button.click();
      await field.fill(await thisMinute(page));
      await dialog(page).getByRole('button', { name: 'Saglabāt' }).click();
      await page.getByTestId('toast').getByText('Atgādinājums: Sapulce', { exact: true }).waitFor();
      assert.deepEqual((await notifications(page)).shown, []);
    });
  });
});
