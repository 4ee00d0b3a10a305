// Nothing typed is lost, in a real browser against a real quillmark-web: the server killed right
// after the last keystroke and started again on the same folder and port, typing while it is
// down, another tab taking the notes over right after a keystroke, and a full disk.
import { after, before, describe, it, type TestContext } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { closeSync, mkdtempSync, openSync, rmSync, rmdirSync, writeSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { BrowserContext, Dialog, Page } from 'playwright-core';
import { call, openApp, startBrowser, startServer, type Browser, type Server } from './harness.ts';

type Note = { id: string; title: string; content: string };

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A sentence with the letters a Latvian typist uses, made distinct by `label`. */
const sentence = (label: string) => `${label} Ātrā brūnā lapsa lec pāri slinkajam sunim, ķiršu ziedi ļoti smaržo`;
const stored = (text: string) => `<p>${text}</p>`;

const editorBody = (page: Page) => page.locator('[data-testid="editor"] .ProseMirror');
const connectionBanner = (page: Page) => page.getByTestId('connection-banner');
const storeBanner = (page: Page) => page.getByTestId('store-banner');

async function openNote(page: Page, id: string): Promise<void> {
  await page.evaluate((n) => (location.hash = `#/all?note=${n}`), id);
  await page.locator(`[data-testid="editor"][data-note-id="${id}"] .ProseMirror`).waitFor();
}

/** Types at a steady pace into the open note's body, after what is there. */
async function typeIntoBody(page: Page, text: string): Promise<void> {
  await editorBody(page).click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type(text, { delay: 20 });
}

/**
 * Probes until `ok` holds; fails with the last value seen. A probe that hangs (a bridge call
 * waiting for a connection) counts as not yet.
 */
async function waitFor<T>(what: string, probe: () => Promise<T>, ok: (v: T) => boolean, timeoutMs = 20000): Promise<T> {
  const deadline = Date.now() + timeoutMs;
  let last: unknown = 'nothing yet';
  while (Date.now() < deadline) {
    const v = await Promise.race<{ value: T } | { error: string }>([
      probe().then(
        (value) => ({ value }),
        (e) => ({ error: String(e) }),
      ),
      sleep(Math.min(deadline - Date.now(), 2000)).then(() => ({ error: 'no answer' })),
    ]);
    if ('error' in v) last = v.error;
    else {
      last = v.value;
      if (ok(v.value)) return v.value;
    }
    await sleep(50);
  }
  assert.fail(`${what}: last seen ${JSON.stringify(last)}`);
}

/** Waits until the note as stored by the core holds exactly `content`. */
const waitForStored = (page: Page, id: string, content: string, timeoutMs?: number) =>
  waitFor(`stored content of ${id}`, () => call<Note | null>(page, 'getNote', { id }), (n) => n?.content === content, timeoutMs);

/** Waits until the page's editor shows note `id` with exactly `text`. */
async function waitForEditorText(page: Page, id: string, text: string, timeoutMs = 20000): Promise<void> {
  const body = page.locator(`[data-testid="editor"][data-note-id="${id}"] .ProseMirror`);
  await body.waitFor({ timeout: timeoutMs });
  await waitFor(`editor text of ${id}`, () => body.textContent(), (t) => t === text, timeoutMs);
}

/** Titles of conflict copies in the library: a save sent twice must not make one. */
async function conflictCopies(page: Page): Promise<string[]> {
  const list = await call<{ items: { title: string }[] }>(page, 'getNoteList', {
    route: { view: { kind: 'all' }, noteId: null },
    offset: 0,
    limit: 500,
  });
  return list.items.map((c) => c.title).filter((t) => t.endsWith('(pretrunīga kopija)'));
}

/**
 * Reloads the page and waits until it shows note `id` with `text`: what is shown after a reload
 * comes from the core, not from the page's memory.
 */
async function reloadAndRead(page: Page, id: string, text: string): Promise<void> {
  await page.reload();
  await page.locator('[data-testid="app"]').waitFor({ timeout: 20000 });
  await waitForEditorText(page, id, text);
}

/** Leaving the page must ask while changes are not safe: records every beforeunload prompt. */
function watchLeavePrompts(page: Page): { asked: () => number; dismissNext: boolean } {
  let asked = 0;
  const state = {
    asked: () => asked,
    dismissNext: false,
  };
  page.on('dialog', (d: Dialog) => {
    if (d.type() !== 'beforeunload') return void d.dismiss().catch(() => {});
    asked++;
    if (state.dismissNext) {
      state.dismissNext = false;
      void d.dismiss().catch(() => {});
    } else {
      void d.accept().catch(() => {});
    }
  });
  return state;
}

/** A quillmark-web that can be killed and started again on the same data folder and port. */
class Restartable {
  server!: Server;
  private constructor(readonly dataDir: string, private readonly ownDir: boolean) {}

  static async start(dataDir?: string): Promise<Restartable> {
    const r = new Restartable(dataDir ?? mkdtempSync(path.join(os.tmpdir(), 'quillmark-durable-')), !dataDir);
    r.server = await startServer({ dataDir: r.dataDir });
    return r;
  }

  get url(): string {
    return this.server.url;
  }

  kill(): Promise<void> {
    return this.server.kill();
  }

  /** Starts it again if a failed test left it down, so the next test does not wait on it. */
  async ensureRunning(): Promise<void> {
    const p = this.server.proc;
    if (p.exitCode !== null || p.signalCode !== null) {
      this.server = await startServer({ dataDir: this.dataDir, port: this.server.port });
    }
  }

  async restart(): Promise<void> {
    await this.server.kill();
    this.server = await startServer({ dataDir: this.dataDir, port: this.server.port });
  }

  async stop(): Promise<void> {
    await this.server?.stop();
    if (this.ownDir) rmSync(this.dataDir, { recursive: true, force: true });
  }
}

describe('the server killed right after typing', () => {
  let srv: Restartable;
  let b: Browser;
  let page: Page;
  before(async () => {
    srv = await Restartable.start();
    b = await startBrowser();
    page = b.page;
    await openApp(page, srv.url);
  });
  after(async () => {
    await b?.stop();
    await srv?.stop();
  });

  // Killed before the 400 ms save leaves, as it leaves, and while its answer is on the way; the
  // typing takes over 2 s, so a save of the first part went out during it as well.
  for (const delay of [100, 200, 350]) {
    it(`SIGKILL ${delay} ms after the last keystroke: the page reconnects and every character is stored`, async (t) => {
      await srv.ensureRunning();
      const note = await call<Note>(page, 'createNote', { fields: { title: `Kill ${delay}` } });
      await openNote(page, note.id);
      const text = sentence(`Pēc ${delay} ms:`);
      await typeIntoBody(page, text);
      const typed = Date.now();
      await sleep(delay);
      const killed = srv.kill();
      t.diagnostic(`SIGKILL sent ${Date.now() - typed} ms after the last keystroke`);
      await killed;

      // The page keeps the open editor and its text and says the connection is lost.
      await connectionBanner(page).waitFor();
      assert.equal(
        await connectionBanner(page).innerText(),
        'Savienojums ar Quillmark ir pārtraukts. Izmaiņas tiks saglabātas, kad tas atjaunosies.',
      );
      assert.equal(await editorBody(page).textContent(), text);

      await srv.restart();
      await connectionBanner(page).waitFor({ state: 'detached', timeout: 20000 });
      await waitForStored(page, note.id, stored(text));
      await reloadAndRead(page, note.id, text);
      assert.deepEqual(await conflictCopies(page), []);
    });
  }

  it('typing while the server is down is kept on the page and saved once it is back', async () => {
    await srv.ensureRunning();
    const note = await call<Note>(page, 'createNote', { fields: { title: 'Bez servera' } });
    await openNote(page, note.id);
    const before = 'Pirms pārtraukuma.';
    await typeIntoBody(page, before);
    await waitForStored(page, note.id, stored(before));
    const prompts = watchLeavePrompts(page);

    await srv.kill();
    await connectionBanner(page).waitFor();
    const during = ' Rakstīts, kamēr serveris nestrādā: ūdens, šķīvis, ģimene.';
    await typeIntoBody(page, during);
    const all = before + during;
    assert.equal(await editorBody(page).textContent(), all);
    // Past the 400 ms debounce: the save waits for the connection.
    await sleep(600);

    // Leaving now would lose it: the page asks first (and stays when told to).
    prompts.dismissNext = true;
    void page.evaluate(() => location.reload()).catch(() => {});
    await waitFor('the leave prompt', async () => prompts.asked(), (n) => n === 1, 10000);
    assert.equal(await editorBody(page).textContent(), all);
    assert.equal(await connectionBanner(page).isVisible(), true);

    await srv.restart();
    await connectionBanner(page).waitFor({ state: 'detached', timeout: 20000 });
    await waitForStored(page, note.id, stored(all));
    await reloadAndRead(page, note.id, all);
    assert.deepEqual(await conflictCopies(page), []);
    // Everything was safe: the reload did not ask.
    assert.equal(prompts.asked(), 1);
  });
});

describe('"Lietot šeit" right after the other tab\'s last keystroke', () => {
  let srv: Restartable;
  let b: Browser;
  before(async () => {
    srv = await Restartable.start();
    b = await startBrowser();
    await openApp(b.page, srv.url);
  });
  after(async () => {
    await b?.stop();
    await srv?.stop();
  });

  it('the tab that takes over shows every character; the other waits', async (t) => {
    const context: BrowserContext = b.context;
    let holder = b.page; // has the notes
    let other = await context.newPage(); // same browser: the same device
    other.on('pageerror', (e) => console.error('[page]', e.message));
    await other.goto(srv.url);
    await other.getByRole('button', { name: 'Lietot šeit' }).waitFor();

    // The roles swap after each trial, so the hand-over is tried in both directions.
    for (const delay of [50, 150, 250]) {
      const note = await call<Note>(holder, 'createNote', { fields: { title: `Cilne ${delay}` } });
      await openNote(holder, note.id);
      // The waiting tab opens this note once it has the notes.
      await other.evaluate((n) => (location.hash = `#/all?note=${n}`), note.id);
      const text = sentence(`Cilne ${delay} ms:`);
      // Pressed straight through the mouse, so the press lands when meant even on a busy machine.
      const box = (await other.getByRole('button', { name: 'Lietot šeit' }).boundingBox())!;
      await typeIntoBody(holder, text);
      const typed = Date.now();
      await sleep(delay);
      await other.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      t.diagnostic(`"Lietot šeit" pressed ${Date.now() - typed} ms after the last keystroke`);

      await waitForEditorText(other, note.id, text);
      await waitForStored(other, note.id, stored(text));
      await holder.getByText('Quillmark ir atvērta citā cilnē vai logā.').waitFor();
      assert.equal(await holder.locator('[data-testid="app"]').count(), 0);
      assert.deepEqual(await conflictCopies(other), []);
      [holder, other] = [other, holder];
    }
    await other.close();
  });
});

/** Mounts a tmpfs of `size` on `dir`; the reason when it cannot (a sandbox may forbid it). */
function mountTmpfs(dir: string, size: string): string | null {
  try {
    execFileSync('mount', ['-t', 'tmpfs', '-o', `size=${size}`, 'tmpfs', dir], { stdio: 'pipe' });
    return null;
  } catch (e) {
    return `cannot mount a tmpfs here: ${String((e as { stderr?: Buffer }).stderr ?? e).trim()}`;
  }
}

function unmount(dir: string): void {
  try {
    execFileSync('umount', [dir], { stdio: 'pipe' });
  } catch {
    execFileSync('umount', ['-l', dir], { stdio: 'pipe' }); // still busy: detach it
  }
}

/** Writes `file` until the file system has no room left; returns the bytes written. */
function fillUp(file: string): number {
  const fd = openSync(file, 'w');
  let total = 0;
  try {
    for (const size of [1 << 16, 4096, 512, 1]) {
      const chunk = Buffer.alloc(size, 0x55);
      for (;;) {
        try {
          total += writeSync(fd, chunk);
        } catch (e) {
          if ((e as NodeJS.ErrnoException).code === 'ENOSPC') break;
          throw e;
        }
      }
    }
  } finally {
    closeSync(fd);
  }
  return total;
}

describe('a full disk', () => {
  const notRoot = process.getuid?.() !== 0 && 'needs root to mount a 5 MB tmpfs as the data folder';

  it('shows the store banner, writes everything once there is room again, and loses nothing', { skip: notRoot }, async (t) => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'quillmark-full-'));
    const cannot = mountTmpfs(dir, '5m');
    if (cannot) {
      rmdirSync(dir);
      t.skip(cannot);
      return;
    }
    let srv: Restartable | undefined;
    let b: Browser | undefined;
    try {
      srv = await Restartable.start(dir);
      b = await startBrowser();
      await fullDisk(t, srv, b.page, dir);
    } finally {
      await b?.stop();
      await srv?.stop();
      unmount(dir);
      rmdirSync(dir);
    }
  });
});

async function fullDisk(t: TestContext, srv: Restartable, page: Page, dir: string): Promise<void> {
  await openApp(page, srv.url);
  const note = await call<Note>(page, 'createNote', { fields: { title: 'Pilns disks' } });
  await openNote(page, note.id);
  let text = 'Vēl ir vieta.';
  await typeIntoBody(page, text);
  await waitForStored(page, note.id, stored(text));

  const ballast = path.join(dir, 'ballast');
  t.diagnostic(`ballast: ${fillUp(ballast)} bytes`);
  // The database may still have room in a page it owns: type on until a write fails.
  for (let i = 1; !(await storeBanner(page).isVisible()); i++) {
    assert.ok(i <= 20, 'no store banner although the disk is full');
    const more = ` pilns ${i}`;
    await typeIntoBody(page, more);
    text += more;
    await storeBanner(page).waitFor({ timeout: 3000 }).catch(() => {});
  }
  assert.match(await storeBanner(page).innerText(), /^Izmaiņas neizdevās saglabāt/);

  // What is typed while the disk is full stays on the page too.
  const whileFull = ' un vēl, kamēr nav vietas: žņaudzošs';
  await typeIntoBody(page, whileFull);
  text += whileFull;
  assert.equal(await editorBody(page).textContent(), text);
  // Leaving now would lose it: the page asks first.
  const prompts = watchLeavePrompts(page);
  prompts.dismissNext = true;
  void page.evaluate(() => location.reload()).catch(() => {});
  await waitFor('the leave prompt', async () => prompts.asked(), (n) => n === 1, 10000);
  await storeBanner(page).waitFor();

  // Room again: the retries write everything by themselves and the banner goes.
  rmSync(ballast);
  const freed = Date.now();
  await storeBanner(page).waitFor({ state: 'detached', timeout: 35000 });
  t.diagnostic(`store banner gone ${Date.now() - freed} ms after the space was freed`);
  await waitForStored(page, note.id, stored(text));
  await reloadAndRead(page, note.id, text);

  // On disk, not only in the server's memory: a killed and restarted server has it all.
  await srv.restart();
  await reloadAndRead(page, note.id, text);
  assert.equal(await storeBanner(page).count(), 0);
  assert.deepEqual(await conflictCopies(page), []);
}
