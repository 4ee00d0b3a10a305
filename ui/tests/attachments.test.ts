// Attachments in a real browser against a real quillmark-web: files pasted, dropped and picked
// into a note, stored by the core before their blocks appear, drawn from their display
// addresses; unsafe types only ever downloaded; PDF previews; card thumbnails.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import type { Page } from 'playwright-core';
import { browserForSuite, call, serverForFile } from './harness.ts';

const server = serverForFile();
let page: Page;
browserForSuite(server, { ready: (b) => (page = b.page) });

type Note = { id: string; title: string; content: string };
type Card = { id: string; title: string; attachments: number; thumbnail: string | null };

const LIMIT = 52_428_800;
const TOO_BIG = 'Fails ir par lielu: pielikums var būt līdz 50 MB.';
const MINIMAL_PDF =
  '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n' +
  '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n';

const createNote = (fields: Record<string, unknown>) => call<Note>(page, 'createNote', { fields });
const getNote = (id: string) => call<Note | null>(page, 'getNote', { id });
const body = () => page.locator('[data-testid="editor"] .ProseMirror');

async function openNote(id: string) {
  await page.evaluate((n) => (location.hash = `#/all?note=${n}`), id);
  await page.locator(`[data-testid="editor"][data-note-id="${id}"] .ProseMirror`).waitFor();
}

async function waitForNote(id: string, check: (n: Note) => boolean, what: string): Promise<Note> {
  const deadline = Date.now() + 8000;
  let last: Note | null = null;
  while (Date.now() < deadline) {
    last = await getNote(id);
    if (last && check(last)) return last;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`${what}: last stored ${JSON.stringify(last)}`);
}

async function cardOf(id: string): Promise<Card> {
  const list = await call<{ items: Card[] }>(page, 'getNoteList', { route: { view: { kind: 'all' }, noteId: null }, offset: 0, limit: 500 });
  return list.items.find((c) => c.id === id)!;
}

const ids = (content: string) => [...content.matchAll(/data-attachment-id="([^"]+)"/g)].map((m) => m[1]);

// Files as the page would get them from the system: described here, built inside the page.
type FileSpec = { name: string; type: string; text?: string; size?: number; png?: { w: number; h: number; words?: string } };

/** Sends a paste (at: null) or a drop at the given point, carrying the files. */
async function deliver(files: FileSpec[], at: { x: number; y: number } | null): Promise<void> {
  await page.evaluate(
    async ([specs, point]) => {
      const dt = new DataTransfer();
      for (const s of specs) {
        let data: BlobPart;
        if (s.png) {
          const c = document.createElement('canvas');
          c.width = s.png.w;
          c.height = s.png.h;
          const g = c.getContext('2d')!;
          if (s.png.words) {
            // A line of print, as a photographed page would carry it.
            g.fillStyle = '#fff';
            g.fillRect(0, 0, s.png.w, s.png.h);
            g.fillStyle = '#000';
            g.font = '40px "DejaVu Sans", sans-serif';
            g.fillText(s.png.words, 20, s.png.h / 2 + 14);
          } else {
            g.fillStyle = '#1d4ed8';
            g.fillRect(0, 0, s.png.w, s.png.h);
            g.fillStyle = '#f59e0b';
            g.fillRect(s.png.w / 3, 0, s.png.w / 3, s.png.h);
          }
          data = await new Promise<Blob>((r) => c.toBlob((b) => r(b!), 'image/png'));
        } else if (s.size !== undefined) {
          data = new Uint8Array(s.size);
        } else {
          data = s.text ?? '';
        }
        dt.items.add(new File([data], s.name, { type: s.type }));
      }
      const target = document.querySelector('[data-testid="editor"] .ProseMirror')!;
      if (point === null) {
        target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      } else {
        const under = document.elementFromPoint(point.x, point.y) ?? target;
        under.dispatchEvent(new DragEvent('drop', { dataTransfer: dt, clientX: point.x, clientY: point.y, bubbles: true, cancelable: true }));
      }
    },
    [files, at] as const,
  );
}

describe('adding files', () => {
  it('a pasted picture becomes a picture block and an empty paragraph, drawn from its display address', async () => {
    const n = await createNote({ title: 'Ielīmēts', content: '<p>teksts</p>' });
    await openNote(n.id);
    await body().click();
    await page.keyboard.press('End');
    await deliver([{ name: 'ekrāns.png', type: 'image/png', png: { w: 120, h: 60 } }], null);
    const stored = await waitForNote(n.id, (x) => x.content.includes('<img'), 'a picture stored');
    const [id] = ids(stored.content);
    assert.ok(id);
    assert.match(stored.content, /^<p>teksts<\/p><img [^>]*alt="ekrāns.png"[^>]*><p><\/p>$/);
    const img = page.locator('.qm-picture img');
    await img.waitFor();
    assert.match((await img.getAttribute('src')) ?? '', /^blob:/);
    await page.waitForFunction(() => (document.querySelector('.qm-picture img') as HTMLImageElement | null)?.naturalWidth === 120);
    assert.equal(await img.getAttribute('alt'), 'ekrāns.png');
    // The record came first: the block's id is a stored attachment of this note with its bytes.
    const card = await cardOf(n.id);
    assert.equal(card.attachments, 1);
    assert.equal(card.thumbnail, `/attachments/${id}/thumbnail`);
  });

  it('three dropped files with the middle one over the limit: one toast, two blocks in order at the drop point', async () => {
    const n = await createNote({ title: 'Nomests', content: '<p>augša</p><p>apakša</p>' });
    await openNote(n.id);
    const top = await page.locator('.ProseMirror p', { hasText: 'augša' }).boundingBox();
    await deliver(
      [
        { name: 'pirmais.txt', type: 'text/plain', text: 'viens' },
        { name: 'milzīgs.bin', type: 'application/octet-stream', size: LIMIT + 1 },
        { name: 'trešais.pdf', type: 'application/pdf', text: MINIMAL_PDF },
      ],
      { x: top!.x + top!.width - 2, y: top!.y + top!.height / 2 },
    );
    const toast = page.locator('[data-testid="toast"] .toast-message', { hasText: TOO_BIG });
    await toast.waitFor();
    assert.equal(await toast.innerText(), `milzīgs.bin: ${TOO_BIG}`);
    const stored = await waitForNote(n.id, (x) => ids(x.content).length === 2, 'two files stored');
    const order = ['augša', 'pirmais.txt', 'trešais.pdf', 'apakša'].map((s) => stored.content.indexOf(s));
    assert.ok(order.every((i, k) => i >= 0 && (k === 0 || i > order[k - 1])), stored.content);
    assert.equal((await cardOf(n.id)).attachments, 2);
    await page.locator('.qm-file', { hasText: 'pirmais.txt' }).waitFor();
    assert.deepEqual(await page.locator('.qm-file [data-testid="file-name"]').allInnerTexts(), ['pirmais.txt', 'trešais.pdf']);
    await page.waitForFunction(() => document.querySelector('.qm-file [data-testid="file-size"]')?.textContent === '5 B');
  });

  it('"Pievienot failu" adds the picked files at the cursor', async () => {
    const n = await createNote({ title: 'Izvēlēts' });
    await openNote(n.id);
    await body().click();
    const button = page.locator('button[title="Pievienot failu"]');
    assert.equal(await button.isDisabled(), false);
    const chooser = page.waitForEvent('filechooser');
    await button.click();
    await (await chooser).setFiles([
      { name: 'a.txt', mimeType: 'text/plain', buffer: Buffer.from('aaa') },
      { name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('bbbb') },
    ]);
    const stored = await waitForNote(n.id, (x) => ids(x.content).length === 2, 'two files stored');
    assert.ok(stored.content.indexOf('a.txt') < stored.content.indexOf('b.txt'), stored.content);
  });
});

describe('display addresses', () => {
  it('an attachment of type text/html is served as application/octet-stream, as a download', async () => {
    const n = await createNote({ title: 'HTML' });
    await openNote(n.id);
    await body().click();
    await deliver([{ name: 'lapa.html', type: 'text/html', text: '<script>window.pwned = 1</script>' }], null);
    const stored = await waitForNote(n.id, (x) => ids(x.content).length === 1, 'one file stored');
    const [id] = ids(stored.content);
    const seen = await page.evaluate(async (aid) => {
      const res = await fetch(`/attachments/${aid}`);
      return { type: res.headers.get('content-type'), disposition: res.headers.get('content-disposition'), nosniff: res.headers.get('x-content-type-options') };
    }, id);
    assert.equal(seen.type, 'application/octet-stream');
    assert.match(seen.disposition ?? '', /^attachment; filename="lapa.html"/);
    assert.equal(seen.nosniff, 'nosniff');
    // Downloading saves it under the record's name.
    const download = page.waitForEvent('download');
    await page.locator('.qm-file [data-testid="file-download"]').click();
    assert.equal((await download).suggestedFilename(), 'lapa.html');
  });

  it('a PDF preview opens in a 640 px frame from the display address, and closes', async () => {
    const n = await createNote({ title: 'PDF' });
    await openNote(n.id);
    await body().click();
    await deliver([{ name: 'dokuments.pdf', type: 'application/pdf', text: MINIMAL_PDF }], null);
    const preview = page.locator('.qm-file [data-testid="file-preview"]');
    await preview.waitFor();
    assert.equal(await preview.getAttribute('title'), 'Priekšskatīt');
    // Closed, it asks for nothing.
    assert.equal(await page.locator('iframe.qm-file-preview').count(), 0);
    await preview.click();
    const frame = page.locator('iframe.qm-file-preview');
    await frame.waitFor();
    assert.equal(await frame.getAttribute('title'), 'dokuments.pdf');
    assert.equal(Math.round((await frame.boundingBox())!.height), 640);
    const src = (await frame.getAttribute('src')) ?? '';
    assert.match(src, /^blob:/);
    // The object address holds the bytes as served: typed as a PDF.
    // The block is saved with the next autosave, not at once.
    const [id] = ids((await waitForNote(n.id, (x) => ids(x.content).length === 1, 'file block saved')).content);
    assert.equal(await page.evaluate(async (aid) => (await fetch(`/attachments/${aid}`)).headers.get('content-type'), id), 'application/pdf');
    assert.ok(page.frames().some((f) => f.url() === src), 'the frame loads the object address');
    assert.equal(await preview.getAttribute('title'), 'Paslēpt priekšskatījumu');
    await preview.click();
    assert.equal(await page.locator('iframe.qm-file-preview').count(), 0);
  });

  it('a picture is outlined when selected and takes a width from its corner handle', async () => {
    const n = await createNote({ title: 'Platums', content: '<p>x</p>' });
    await openNote(n.id);
    await body().click();
    await page.keyboard.press('End');
    await deliver([{ name: 'mala.png', type: 'image/png', png: { w: 200, h: 100 } }], null);
    const picture = page.locator('.qm-picture');
    await page.waitForFunction(() => (document.querySelector('.qm-picture img') as HTMLImageElement | null)?.naturalWidth === 200);
    await picture.locator('img').click();
    await page.waitForFunction(() => document.querySelector('.qm-picture')?.classList.contains('is-selected'));
    assert.notEqual(await picture.evaluate((el) => getComputedStyle(el).outlineStyle), 'none');
    const handle = picture.locator('[data-testid="picture-resize"]');
    const box = (await handle.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 80, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
    const stored = await waitForNote(n.id, (x) => /width="\d+"/.test(x.content), 'a width stored');
    assert.match(stored.content, /width="120"/);
    assert.equal(Math.round((await picture.locator('img').boundingBox())!.width), 120);
  });

  it('two views of the same picture load its bytes once', async () => {
    const n = await createNote({ title: 'Divreiz', content: '<p>x</p>' });
    await openNote(n.id);
    await body().click();
    await deliver([{ name: 'viena.png', type: 'image/png', png: { w: 40, h: 40 } }], null);
    const [id] = ids((await waitForNote(n.id, (x) => ids(x.content).length === 1, 'picture stored')).content);
    const twice = await createNote({ title: 'Divi skati', content: `<img data-attachment-id="${id}"><p>starpā</p><img data-attachment-id="${id}"><p></p>` });
    // A fresh page has an empty cache of display addresses; every view it draws of the picture
    // (the note open before, then both of the other note) shares one load.
    const loads: string[] = [];
    const count = (r: { url(): string }) => {
      if (new URL(r.url()).pathname === `/attachments/${id}`) loads.push(r.url());
    };
    page.on('request', count);
    await page.reload();
    await page.locator('[data-testid="app"]').waitFor();
    await openNote(twice.id);
    await page.waitForFunction(() => [...document.querySelectorAll('.qm-picture img')].filter((i) => (i as HTMLImageElement).naturalWidth === 40).length === 2);
    page.off('request', count);
    assert.equal(loads.length, 1);
  });

  it('a picture whose bytes cannot be had keeps its placeholder', async () => {
    const n = await createNote({ title: 'Bez baitiem', content: '<img data-attachment-id="00000000-0000-4000-8000-000000000000" alt="x"><p></p>' });
    await openNote(n.id);
    const placeholder = page.locator('[data-testid="picture-placeholder"]');
    await placeholder.waitFor();
    assert.equal(await placeholder.innerText(), 'Ielādē attēlu…');
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.qm-picture img').count(), 0);
  });

  it('words that appear only in a pasted picture are recognised, and a search finds its note with the thumbnail', async () => {
    const n = await createNote({ title: 'Fotografēta lapa', content: '<p>bez vārdiem</p>' });
    await createNote({ title: 'Cita', content: '<p>suns guļ</p>' });
    await openNote(n.id);
    await body().click();
    await deliver([{ name: 'lapa.png', type: 'image/png', png: { w: 900, h: 90, words: 'Lapsa lec pāri slinkajam sunim' } }], null);
    await waitForNote(n.id, (x) => ids(x.content).length === 1, 'picture stored');
    // The recogniser starts a few seconds after a change and reads one picture at a time.
    const deadline = Date.now() + 60_000;
    let found: Card[] = [];
    while (Date.now() < deadline) {
      const list = await call<{ items: Card[] }>(page, 'getNoteList', {
        route: { view: { kind: 'search', query: 'slinkajam' }, noteId: null },
        offset: 0,
        limit: 50,
      });
      found = list.items;
      if (found.length > 0) break;
      await new Promise((r) => setTimeout(r, 500));
    }
    assert.deepEqual(found.map((c) => c.id), [n.id], 'only the note whose picture holds the word');
    await page.locator('#global-search').fill('slinkajam');
    await page.locator('#global-search').press('Enter');
    const thumb = page.locator(`.card[data-note-id="${n.id}"] img.card-thumb`);
    await thumb.waitFor();
    await page.waitForFunction((id) => {
      const img = document.querySelector(`.card[data-note-id="${id}"] img.card-thumb`) as HTMLImageElement | null;
      return img !== null && img.complete && img.naturalWidth === 64;
    }, n.id);
    await page.waitForFunction(() => document.querySelectorAll('.card').length === 1);
  });

  it('the note card shows a 64 × 64 thumbnail of the first picture', async () => {
    const n = await createNote({ title: 'Ar sīktēlu', content: '<p>x</p>' });
    await openNote(n.id);
    await body().click();
    await deliver([{ name: 'plats.png', type: 'image/png', png: { w: 300, h: 100 } }], null);
    await waitForNote(n.id, (x) => ids(x.content).length === 1, 'picture stored');
    const thumb = page.locator(`.card[data-note-id="${n.id}"] img.card-thumb`);
    await thumb.waitFor();
    await page.waitForFunction((id) => {
      const img = document.querySelector(`.card[data-note-id="${id}"] img.card-thumb`) as HTMLImageElement | null;
      return img !== null && img.complete && img.naturalWidth === 64 && img.naturalHeight === 64;
    }, n.id);
  });
});
