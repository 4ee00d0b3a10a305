// The end-to-end benchmark: what a user feels through the browser on a large library. For each
// size it seeds a device's local database (kept in the work folder for later runs), starts
// quillmark-web on loopback over it and drives Debian's Chromium. Run through bench/e2e/run.sh.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openApp, startBrowser, startServer, webBinary, type Browser, type Server } from '../../ui/tests/harness.ts';

type Page = Browser['page'];
type Call = { method: string; ms: number; bytes: number; at: number };

const here = path.dirname(fileURLToPath(import.meta.url));
const seedBinary = path.resolve(process.env.SEED_LIBRARY ?? path.join(path.dirname(webBinary), '..', '..', 'bench', 'seed_library'));
const workDir = process.env.E2E_DIR ?? '/tmp/quillmark-e2e';
const label = process.env.E2E_LABEL ?? path.basename(path.dirname(path.dirname(path.dirname(webBinary))));
const ROUNDS = Number(process.env.E2E_ROUNDS ?? 10);
const OPENS = Number(process.env.E2E_OPENS ?? 5);
// A word in about 94 % of the generated notes (typed as a user would, with its diacritic) and
// one in none.
const COMMON = 'budžets';
const ABSENT = 'zilonis';

const median = (xs: number[]) => {
  if (xs.length === 0) return NaN;
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const worst = (xs: number[]) => (xs.length ? Math.max(...xs) : NaN);
const ms = (x: number) => (Number.isFinite(x) ? (x >= 100 ? x.toFixed(0) : x.toFixed(1)) : '–');
const sleep = (t: number) => new Promise((r) => setTimeout(r, t));

// With E2E_PROFILE=<folder>, `perf record` samples the server during the named phases of the
// last round (<folder>/<notes>-<phase>.data; read with `perf report -i`).
const profileDir = process.env.E2E_PROFILE;
async function profiled<T>(pid: number, name: string, fn: () => Promise<T>): Promise<T> {
  if (!profileDir) return fn();
  mkdirSync(profileDir, { recursive: true });
  const perf = spawn('perf', ['record', '-q', '-F', '499', '-g', '-p', String(pid), '-o', path.join(profileDir, `${name}.data`)], {
    stdio: 'inherit',
  });
  const ended = new Promise((r) => perf.once('exit', r));
  await sleep(300);
  try {
    return await fn();
  } finally {
    perf.kill('SIGINT');
    await ended;
  }
}

// Seeds a device for `notes` notes once; later runs reuse it.
async function seeded(notes: number): Promise<{ dataDir: string; device: string }> {
  const dir = path.join(workDir, String(notes));
  const dataDir = path.join(dir, 'data');
  const deviceFile = path.join(dir, 'device');
  if (existsSync(deviceFile)) return { dataDir, device: readFileSync(deviceFile, 'utf8').trim() };
  mkdirSync(dataDir, { recursive: true });
  // A first visit makes a device; its cookie names its folder.
  const server = await startServer({ dataDir });
  const b = await startBrowser();
  let device = '';
  try {
    await openApp(b.page, server.url);
    device = (await b.context.cookies()).find((c) => c.name === 'quillmark-device')?.value ?? '';
  } finally {
    await b.stop();
    await server.stop();
  }
  const folder = path.join(dataDir, 'devices', device);
  if (!device || !existsSync(path.join(folder, 'quillmark-local.sqlite'))) throw new Error(`no device database for cookie "${device}"`);
  const started = Date.now();
  execFileSync(seedBinary, [folder, 'local', String(notes)], { stdio: 'inherit' });
  console.log(`[e2e] seeded ${notes} notes in ${((Date.now() - started) / 1000).toFixed(1)} s`);
  writeFileSync(deviceFile, device);
  return { dataDir, device };
}

function storedBytes(dataDir: string, device: string): number {
  const folder = path.join(dataDir, 'devices', device);
  let total = 0;
  for (const f of readdirSync(folder)) if (f.startsWith('quillmark-local.sqlite')) total += statSync(path.join(folder, f)).size;
  return total;
}

function rssBytes(pid: number): number {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) * 1024 : NaN;
}

async function browserFor(server: Server, device: string): Promise<Browser> {
  const b = await startBrowser({ width: 1280, height: 820 });
  await b.context.addCookies([{ name: 'quillmark-device', value: device, domain: '127.0.0.1', path: '/' }]);
  await b.context.addInitScript({ path: path.join(here, 'page_probe.js') });
  b.context.setDefaultTimeout(120_000);
  return b;
}

// Waits until no bridge request is open and none was answered for `quietMs`.
async function settle(page: Page, quietMs = 400, limitMs = 60_000): Promise<void> {
  const until = Date.now() + limitMs;
  while (Date.now() < until) {
    const quiet = await page.evaluate((q) => {
      const p = (window as any).__probe;
      return p.pending.size === 0 && performance.now() - p.lastActivity > q;
    }, quietMs);
    if (quiet) return;
    await sleep(50);
  }
}

async function takeCalls(page: Page): Promise<Call[]> {
  return page.evaluate(() => {
    const p = (window as any).__probe;
    const c = p.calls;
    p.calls = [];
    return c;
  });
}

async function measured(page: Page, check: string, arg: unknown, act: () => Promise<void>, timeoutMs = 60_000): Promise<number> {
  await page.evaluate(([c, a]) => (window as any).__probe.arm(c, a, false), [check, arg] as const);
  await act();
  const t = await page.evaluate((to) => (window as any).__probe.result(to), timeoutMs);
  if (t === null) throw new Error(`${check}(${JSON.stringify(arg)}) did not happen within ${timeoutMs} ms`);
  return t;
}

async function search(page: Page, query: string, found: boolean): Promise<number> {
  const box = page.locator('#global-search');
  await box.fill(query);
  const t = await measured(page, found ? 'searchFound' : 'searchEmpty', query, () => box.press('Enter'));
  await settle(page, 150);
  return t;
}

// Per bridge method: how often, median time and median answer size.
function callTable(calls: Call[]): string {
  const by = new Map<string, Call[]>();
  for (const c of calls) by.set(c.method, [...(by.get(c.method) ?? []), c]);
  return [...by]
    .sort((a, b) => b[1].reduce((s, c) => s + c.ms, 0) - a[1].reduce((s, c) => s + c.ms, 0))
    .map(([m, cs]) => `${m}×${cs.length} ${ms(median(cs.map((c) => c.ms)))} ms ${(median(cs.map((c) => c.bytes)) / 1024).toFixed(1)} KB`)
    .join('; ');
}

type Row = { what: string; value: string };

async function runSize(notes: number): Promise<Row[]> {
  const { dataDir, device } = await seeded(notes);
  const stored = storedBytes(dataDir, device);
  const opens: number[] = [];
  const sidebars: number[] = [];
  const firstSearches: number[] = [];
  const reloads: number[] = [];
  const rssLoad: number[] = [];
  const rows: Row[] = [];
  const calls: Record<string, Call[]> = {};
  const keep = (phase: string, cs: Call[]) => (calls[phase] = [...(calls[phase] ?? []), ...cs]);

  for (let round = 0; round < OPENS; ++round) {
    const last = round === OPENS - 1;
    // Answers are not checked against the schema here: the figures are what a user gets.
    const server = await startServer({ dataDir, checkAnswers: false });
    const b = await browserFor(server, device);
    const { page } = b;
    try {
      // Open the app: a new server (the library is not loaded yet) and a new page.
      const open = async () => {
        await page.goto(server.url);
        await page.locator('.card').first().waitFor({ timeout: 180_000 });
      };
      await (last ? profiled(server.proc.pid!, `${notes}-open-app`, open) : open());
      const seen = await page.evaluate(() => ({ card: (window as any).__probe.firstCard, nav: (window as any).__probe.firstNav }));
      opens.push(seen.card);
      sidebars.push(seen.nav);
      await settle(page);
      keep('open', await takeCalls(page));
      rssLoad.push(rssBytes(server.proc.pid!));

      firstSearches.push(await search(page, COMMON, true));
      keep('first search', await takeCalls(page));
      if (!last) continue;

      // Warm searches, alternating so that every answer changes what is drawn.
      const none: number[] = [];
      const many: number[] = [];
      let found = 0;
      await profiled(server.proc.pid!, `${notes}-search`, async () => {
        for (let i = 0; i < ROUNDS; ++i) {
          none.push(await search(page, ABSENT, false));
          many.push(await search(page, COMMON, true));
        }
      });
      keep('warm search', await takeCalls(page));
      found = Number(((await page.locator('[data-testid="list-count"]').innerText()).match(/[\d\s\u00a0]+/)?.[0] ?? '').replace(/\D/g, ''));
      const rssSearch = rssBytes(server.proc.pid!);

      // Back to all notes.
      await page.locator('[data-testid="nav-all"]').click();
      await page.waitForFunction(() => !document.querySelector('[data-testid="list-title"]')?.textContent?.startsWith('\u201e'));
      await settle(page);
      const total = Number(((await page.locator('[data-testid="list-count"]').innerText()).match(/[\d\s\u00a0]+/)?.[0] ?? '').replace(/\D/g, ''));
      await takeCalls(page);

      // Open notes: click cards of the first screen one after another.
      const noteOpens: number[] = [];
      await profiled(server.proc.pid!, `${notes}-open-note`, async () => {
        for (let i = 0; i < ROUNDS; ++i) {
          const card = page.locator(`.card[data-index="${(i % 5) + 1}"]`);
          const id = await card.getAttribute('data-note-id');
          const open = await page.evaluate(() => document.querySelector('[data-testid="editor"]')?.getAttribute('data-note-id'));
          if (id === open) continue;
          noteOpens.push(await measured(page, 'noteOpen', id, () => card.click()));
          await settle(page, 200);
        }
      });
      keep('open note', await takeCalls(page));

      // The bridge alone: one request at a time with nothing else on the way, for an answer in
      // one WebSocket frame and for answers of several frames.
      const openId = await page.evaluate(() => document.querySelector('[data-testid="editor"]')?.getAttribute('data-note-id'));
      const transport: Record<string, number[]> = await page.evaluate((id) => (window as any).__probe.transport(id, 30), openId);
      await takeCalls(page);

      // Scrolled windows: jumps to far positions, then drags of the scrollbar (a scroll step
      // each frame) where the window for the final position is what counts.
      const rowH = await page.evaluate(() => {
        const c = document.querySelector('.card') as HTMLElement;
        return c.getBoundingClientRect().height;
      });
      let rng = 12345;
      const next = () => (rng = (rng * 1103515245 + 12345) % 2147483648) / 2147483648;
      const jumps: number[] = [];
      for (let i = 0; i < ROUNDS * 2; ++i) {
        const index = Math.floor(next() * (total - 20));
        await page.evaluate(([top, idx]) => (window as any).__probe.scrollTo(top, idx + 2), [index * rowH, index] as const);
        const t = await page.evaluate((to) => (window as any).__probe.result(to), 60_000);
        if (t === null) throw new Error('a scrolled window did not arrive');
        jumps.push(t);
        await settle(page, 200);
      }
      keep('scroll', await takeCalls(page));
      const drags: number[] = [];
      for (let i = 0; i < 5; ++i) {
        const from = Math.floor(next() * total * 0.3);
        const to = Math.min(total - 20, from + Math.floor(total * (0.3 + next() * 0.4)));
        const t = await page.evaluate(
          async ([a, z, h]) => {
            const el = document.querySelector('[data-testid="note-list"]') as HTMLElement;
            // About a second of dragging: one step per frame.
            for (let s = 1; s <= 60; ++s) {
              el.scrollTop = (a + ((z - a) * s) / 60) * h;
              await new Promise((r) => requestAnimationFrame(r));
            }
            const p = (window as any).__probe;
            p.arm('cardAt', z + 2, true);
            return p.result(60_000);
          },
          [from, to, rowH] as const,
        );
        if (t === null) throw new Error('the window after a drag did not arrive');
        drags.push(t);
        await settle(page, 300);
      }
      keep('drag', await takeCalls(page));

      // Keystrokes in a note's text with the shortcut section of the sidebar open.
      await page.evaluate(() => ((document.querySelector('[data-testid="note-list"]') as HTMLElement).scrollTop = 0));
      await settle(page, 300);
      const chevron = page.locator('[data-section="shortcuts"] .chevron');
      if ((await chevron.getAttribute('aria-expanded')) !== 'true') {
        await chevron.click();
        await page.locator('[data-section="shortcuts"] .section-body').waitFor();
        await settle(page);
      }
      const shortcutRows = await page.locator('[data-section="shortcuts"] .section-body button').count();
      const sidebarNodes = await page.evaluate(() => document.querySelectorAll('.sidebar *').length);
      const card = page.locator('.card[data-index="3"]');
      const id = await card.getAttribute('data-note-id');
      await card.click();
      await page.locator(`[data-testid="editor"][data-note-id="${id}"] .ProseMirror`).click();
      await page.keyboard.press('Control+End');
      await settle(page, 300);
      await takeCalls(page);
      await page.evaluate(() => ((window as any).__probe.keysOn = true));
      await page.keyboard.type(' ātrā brūnā lapsa lec pāri slinkajam sunim un tad vēl pāri sētai', { delay: 90 });
      await sleep(300);
      const keys: number[] = await page.evaluate(() => {
        const p = (window as any).__probe;
        p.keysOn = false;
        return p.keys;
      });
      await settle(page, 1500);
      keep('typing', await takeCalls(page));

      // A reload of the page on the same server.
      for (let i = 0; i < 3; ++i) {
        await page.reload();
        await page.locator('.card').first().waitFor({ timeout: 180_000 });
        reloads.push(await page.evaluate(() => (window as any).__probe.firstCard));
        await settle(page);
      }
      keep('reload', await takeCalls(page));
      const rssEnd = rssBytes(server.proc.pid!);

      rows.push(
        { what: 'open a note', value: `${ms(median(noteOpens))} ms (worst ${ms(worst(noteOpens))})` },
        { what: `warm search, word in no note ("${ABSENT}")`, value: `${ms(median(none))} ms (worst ${ms(worst(none))})` },
        {
          what: `warm search, word in most notes ("${COMMON}")`,
          value: `${ms(median(many))} ms (worst ${ms(worst(many))}; in ${((100 * found) / total).toFixed(0)} % of ${total})`,
        },
        {
          what: 'one bridge request alone, round trip',
          value: Object.entries(transport)
            .map(([name, xs]) => `${name} ${ms(median(xs))} ms`)
            .join('; '),
        },
        { what: 'a scrolled list window arriving (jump)', value: `${ms(median(jumps))} ms (worst ${ms(worst(jumps))})` },
        { what: 'dragging the scrollbar: last window after the drag', value: `${ms(median(drags))} ms (worst ${ms(worst(drags))})` },
        {
          what: 'keystroke → next frame (shortcut section shown)',
          value: `${ms(median(keys))} ms (95th ${ms([...keys].sort((a, b) => a - b)[Math.floor(keys.length * 0.95)])}; ${shortcutRows} shortcuts, ${sidebarNodes} sidebar nodes)`,
        },
        { what: 'reload the page on the same server → first cards', value: `${ms(median(reloads))} ms` },
        {
          what: 'server memory after searches / after everything',
          value: `${(rssSearch / stored).toFixed(2)}× / ${(rssEnd / stored).toFixed(2)}× (${(rssSearch / 2 ** 20).toFixed(0)} / ${(rssEnd / 2 ** 20).toFixed(0)} MB)`,
        },
      );
    } finally {
      await b.stop();
      await server.stop();
    }
  }
  rows.unshift(
    { what: 'open the app (new server) → first cards drawn', value: `${ms(median(opens))} ms (worst ${ms(worst(opens))}; sidebar ${ms(median(sidebars))} ms)` },
    { what: 'first search of a session', value: `${ms(median(firstSearches))} ms (worst ${ms(worst(firstSearches))})` },
    {
      what: 'server memory after load (RSS / stored bytes)',
      value: `${(median(rssLoad) / stored).toFixed(2)}× (${(median(rssLoad) / 2 ** 20).toFixed(0)} MB for ${(stored / 2 ** 20).toFixed(0)} MB)`,
    },
  );
  console.log(`\n[e2e] ${notes} notes, bridge requests per phase (count, median time, median answer):`);
  for (const [phase, cs] of Object.entries(calls)) console.log(`  ${phase}: ${callTable(cs)}`);
  return rows;
}

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
if (sizes.length === 0) {
  console.error('usage: run.sh NOTES [NOTES …]   (for example: run.sh 10000 100000)');
  process.exit(2);
}
if (!existsSync(seedBinary)) throw new Error(`seed_library not found at ${seedBinary} (set SEED_LIBRARY)`);
const results = new Map<number, Row[]>();
for (const n of sizes) {
  console.log(`[e2e] ${n} notes with ${webBinary}`);
  results.set(n, await runSize(n));
  for (const r of results.get(n)!) console.log(`  ${r.what}: ${r.value}`);
}
// One table: a row per measurement, a column per size.
const whats = results.get(sizes[0])!.map((r) => r.what);
console.log(`\n## ${label}: medians (${ROUNDS} rounds, ${OPENS} opens)\n`);
console.log(`| What the user does | ${sizes.map((n) => n.toLocaleString('en')).join(' | ')} |`);
console.log(`|---|${sizes.map(() => '---').join('|')}|`);
for (let i = 0; i < whats.length; ++i) console.log(`| ${whats[i]} | ${sizes.map((n) => results.get(n)![i]?.value ?? '').join(' | ')} |`);
