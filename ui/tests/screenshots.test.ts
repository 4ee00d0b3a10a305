// Pictures of the main window, wide and narrow, light and dark, for looking at the design.
// They go to QUILLMARK_SCREENSHOTS (default: <tmp>/quillmark-screenshots) and are not kept.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { call, openApp, startBrowser, startServer, type Server } from './harness.ts';

const outDir = process.env.QUILLMARK_SCREENSHOTS ?? path.join(os.tmpdir(), 'quillmark-screenshots');

let server: Server;
before(async () => {
  server = await startServer();
});
after(async () => {
  await server?.stop();
});

const NOTES: { title: string; content: string; star?: boolean; remind?: boolean }[] = [
  {
    title: 'Sapulces piezīmes',
    content:
      '<h2>Dalībnieki</h2><p>Anna, Jānis, Līga</p><h2>Lēmumi</h2><p>Jaunā versija iznāks pirms svētkiem; dizains paliek kā ir.</p>' +
      '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p>Nosūtīt protokolu</p></li></ul>',
    star: true,
  },
  { title: 'Iepirkumu saraksts', content: '<p>Piens, maize, āboli, kafija un kaut kas saldais vakaram.</p>' },
  {
    title: 'Ceļojums uz Kuldīgu',
    content: '<p>Ventas rumba, vecpilsēta, pusdienas pie upes. Atpakaļ vakarā pa jūrmalas ceļu.</p>',
    remind: true,
  },
  { title: 'Grāmatas, ko izlasīt', content: '<p>Dvēseļu putenis, Mērnieku laiki, Baltā grāmata.</p>' },
  { title: 'Idejas dāvanām', content: '<p>Siltas zeķes, termoss, galda spēle ģimenei.</p>' },
  { title: '', content: '<p>Ātra doma: pārbaudīt, vai rēķins ir apmaksāts.</p>' },
];

it('takes pictures of the main window', async () => {
  mkdirSync(outDir, { recursive: true });
  const b = await startBrowser();
  try {
    const { page } = b;
    await openApp(page, server.url);
    for (const n of NOTES) {
      const note = await call<{ id: string }>(page, 'createNote', { fields: { title: n.title, content: n.content } });
      if (n.star) await call(page, 'toggleShortcut', { id: note.id });
      if (n.remind) await call(page, 'updateNote', { id: note.id, changes: { reminder_at: '2030-05-04T09:00:00.000Z' } });
    }
    for (const theme of ['light', 'dark'] as const) {
      await call(page, 'setTheme', { theme });
      for (const [width, height] of [
        [1280, 820],
        [390, 844],
      ]) {
        await page.setViewportSize({ width, height });
        await openApp(page, server.url);
        // The stored theme is on the document before any script ran.
        assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), theme);
        await page.locator('.card').nth(NOTES.length - 1).waitFor();
        await page.evaluate(() => document.fonts.ready);
        const file = path.join(outDir, `main-${width}x${height}-${theme}.png`);
        await page.screenshot({ path: file });
        assert.ok(statSync(file).size > 10000, `${file} holds a picture`);
      }
    }
    await call(page, 'setTheme', { theme: 'system' });
    console.log(`screenshots in ${outDir}`);
  } finally {
    await b.stop();
  }
});
