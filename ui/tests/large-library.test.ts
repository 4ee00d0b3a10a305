// 100,000 notes in a real browser: the list is fetched in windows and drawn virtualised.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openApp, startBrowser, startServer, webBinary, type Browser } from './harness.ts';

const NOTES = 100_000;
// The library generator is built with the benchmarks, beside the server's build folder.
const seedBinary = path.resolve(path.dirname(webBinary), '..', '..', 'bench', 'seed_library');

let dataDir: string;
let browser: Browser;
before(() => {
  dataDir = mkdtempSync(path.join(os.tmpdir(), 'quillmark-large-'));
});
after(async () => {
  await browser?.stop();
  rmSync(dataDir, { recursive: true, force: true });
});

it(`scrolls a library of ${NOTES} notes`, { timeout: 240_000, skip: !existsSync(seedBinary) && 'seed_library not built' }, async () => {
  // A first visit makes this browser a device of the server.
  const first = await startServer({ dataDir });
  browser = await startBrowser();
  await openApp(browser.page, first.url);
  await first.stop();
  // The device whose session opened its local database (the page's own requests may have made
  // others before the cookie was stored).
  const devices = readdirSync(path.join(dataDir, 'devices')).filter((d) =>
    existsSync(path.join(dataDir, 'devices', d, 'quillmark-local.sqlite')),
  );
  assert.equal(devices.length, 1);
  execFileSync(seedBinary, [path.join(dataDir, 'devices', devices[0]), 'local', String(NOTES)], { stdio: 'inherit' });

  // Same browser (its cookie names the device), a new server over the seeded folder.
  const server = await startServer({ dataDir });
  try {
    const { page } = browser;
    const started = Date.now();
    await page.goto(server.url);
    await page.locator('.card').first().waitFor({ timeout: 60_000 });
    console.log(`[large] first cards drawn ${Date.now() - started} ms after navigation`);

    const frames = await page.evaluate(async () => {
      const card = document.querySelector('.card')!;
      let el: HTMLElement | null = card.parentElement;
      while (el && el.scrollHeight <= el.clientHeight + 1) el = el.parentElement;
      if (!el) throw new Error('no scrolling list');
      const times: number[] = [];
      let last = performance.now();
      for (let i = 1; i <= 120; ++i) {
        el.scrollTop = (el.scrollHeight - el.clientHeight) * (i / 120);
        await new Promise((r) => requestAnimationFrame(() => r(null)));
        const now = performance.now();
        times.push(now - last);
        last = now;
      }
      return { times, height: el.scrollHeight };
    });
    const sorted = [...frames.times].sort((a, b) => a - b);
    console.log(
      `[large] ${frames.times.length} scroll steps over ${frames.height}px: median frame ${sorted[sorted.length >> 1].toFixed(1)} ms, ` +
        `95th ${sorted[Math.floor(sorted.length * 0.95)].toFixed(1)} ms`,
    );
    assert.ok(frames.height > NOTES * 50, `list height ${frames.height}`);
    // At the bottom the last window arrives and is drawn: a handful of cards with titles, not
    // the whole library.
    await page.waitForFunction(() => {
      const titles = [...document.querySelectorAll('.card .card-title > span')].map((e) => e.textContent ?? '');
      return titles.length > 0 && titles.every((t) => t.length > 0);
    });
    const cards = await page.locator('.card').count();
    assert.ok(cards > 0 && cards < 200, `cards in the page: ${cards}`);
    // The toolbar counts the whole list (the generated library keeps some notes in the trash).
    const counted = /([\d\s\u00a0]+) piezīm/.exec(await page.locator('body').innerText());
    assert.ok(counted && Number(counted[1].replace(/\D/g, '')) > NOTES * 0.9, `count: ${counted?.[0]}`);
  } finally {
    await server.stop();
  }
});
