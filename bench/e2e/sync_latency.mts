// Steady state of two signed-in devices: the time from a save on device A to the note drawn in
// device B's list, through quillmark-web, quillmark-backend (own PostgreSQL cluster) and two
// Chromium profiles. Run through bench/e2e/sync.sh; it measures and never fails on a figure.
//
// A save wakes A's engine 1500 ms later (edits are gathered), the backend's change feed wakes B
// 300 ms after A's push; both delays are the engine's fixed timings and are part of the figure.
import { call, startBrowser, startServer } from '../../ui/tests/harness.ts';
import { backendMissing, signInInBrowser, signUpInBrowser, startBackend } from '../../ui/tests/support/backend.ts';

const ROUNDS = Number(process.env.SYNC_ROUNDS ?? 10);
const median = (xs: number[]) => {
  const s = [...xs].sort((x, y) => x - y);
  return s.length % 2 ? s[s.length >> 1] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const missing = backendMissing();
if (missing) {
  console.error(`cannot run: ${missing}`);
  process.exit(2);
}

const backend = await startBackend();
const server = await startServer({ env: backend.env, checkAnswers: false });
const a = await startBrowser();
const b = await startBrowser();
try {
  const email = `bench${Date.now()}@example.test`;
  await a.page.goto(server.url);
  await signUpInBrowser(a.page, email);
  await b.page.goto(server.url);
  await signInInBrowser(b.page, email);
  const idle = (p: typeof a.page) =>
    p.waitForFunction(() => document.querySelector('[data-testid="sync-status"]')?.classList.contains('sync-idle'), null, { timeout: 30000 });
  await idle(a.page);
  await idle(b.page);

  const total: number[] = [];
  for (let i = 0; i < ROUNDS; ++i) {
    const title = `Mērījums ${i}`;
    // B notes the moment the card is drawn, on its own clock (both pages run on this machine).
    const shown = b.page.waitForFunction(
      (t) => {
        const found = [...document.querySelectorAll('.card .card-title > span')].some((el) => el.textContent === t);
        return found ? performance.timeOrigin + performance.now() : false;
      },
      title,
      { timeout: 60000, polling: 'raf' },
    );
    await call(a.page, 'createNote', { fields: { title } });
    const saved = Date.now();
    const at = Number(await (await shown).jsonValue());
    total.push(at - saved);
    // Let both engines come to rest so rounds do not overlap.
    await a.page.waitForTimeout(2500);
  }
  const fmt = (x: number) => x.toFixed(0);
  console.log(`save on A → shown on B, ${ROUNDS} rounds: median ${fmt(median(total))} ms, best ${fmt(Math.min(...total))} ms, worst ${fmt(Math.max(...total))} ms`);
  console.log(`  of which the engine's fixed wake-up delays: 1500 ms (A, after a local change) + 300 ms (B, after the feed event)`);
  console.log(`  the rest (push, feed, pull, redraw): median ${fmt(median(total) - 1800)} ms`);
} finally {
  await a.stop();
  await b.stop();
  await server.stop();
  await backend.stop();
}
