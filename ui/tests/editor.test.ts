// The note editor pane in a real browser against a real quillmark-web: autosave and its flushes,
// conflict copies, stored versions arriving while the note is open, canonical content written
// through the app, the trash's read-only state, the tag bar and the link prompt.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import type { Page } from 'playwright-core';
import { browserForSuite, call, keys, mod, serverForFile, createTag, runAction } from './harness.ts';
import { LINK, TASK } from './support/editor_html.ts';

const server = serverForFile();
let page: Page;
browserForSuite(server, { ready: (b) => (page = b.page) });

type Note = { id: string; title: string; content: string; tag_ids: string[] };

const createNote = (fields: Record<string, unknown>) => call<Note>(page, 'createNote', { fields });
const getNote = (id: string) => call<Note | null>(page, 'getNote', { id });
const body = () => page.locator('[data-testid="editor"] .ProseMirror');

async function openNote(id: string, view = 'all') {
  await page.evaluate(([v, n]) => (location.hash = `#/${v}?note=${n}`), [view, id] as const);
  await page.locator(`[data-testid="editor"][data-note-id="${id}"] .ProseMirror`).waitFor();
}

/** Waits until the stored note satisfies the check; fails with the last value seen. */
async function waitForNote(id: string, check: (n: Note) => boolean, what: string): Promise<Note> {
  const deadline = Date.now() + 5000;
  let last: Note | null = null;
  while (Date.now() < deadline) {
    last = await getNote(id);
    if (last && check(last)) return last;
    await new Promise((r) => setTimeout(r, 40));
  }
  assert.fail(`${what}: last stored ${JSON.stringify(last)}`);
}
const waitForContent = (id: string, content: string) =>
  waitForNote(id, (n) => n.content === content, `content ${content}`);

async function notesTitled(title: string): Promise<Note[]> {
  const list = await call<{ items: { id: string; title: string }[] }>(page, 'getNoteList', {
    route: { view: { kind: 'all' }, noteId: null },
    offset: 0,
    limit: 500,
  });
  const out: Note[] = [];
  for (const card of list.items.filter((c) => c.title === title)) out.push((await getNote(card.id))!);
  return out;
}

describe('autosave', () => {
  it('typing and switching notes within 400 ms keeps the text', async () => {
    const a = await createNote({ title: 'Pirmā' });
    const b = await createNote({ title: 'Otrā' });
    await openNote(a.id);
    await body().click();
    await page.keyboard.type('Sveika pasaule');
    // Asked before the switch: nothing saved yet, so the save below is the closing flush's.
    const before = await page.evaluate(
      ([aid, bid]) => {
        const asked = (window as any).quillmark.call('getNote', { id: aid });
        location.hash = `#/all?note=${bid}`;
        return asked;
      },
      [a.id, b.id] as const,
    );
    assert.equal(before.content, '');
    await waitForContent(a.id, '<p>Sveika pasaule</p>');
  });

  it('the quillmark:flush event saves at once', async () => {
    const n = await createNote({ title: 'Flush' });
    await openNote(n.id);
    await body().click();
    await page.keyboard.type('steidzami');
    // The save request leaves during the event, ahead of the read that follows it.
    const seen = await page.evaluate((id) => {
      window.dispatchEvent(new Event('quillmark:flush'));
      return (window as any).quillmark.call('getNote', { id });
    }, n.id);
    assert.equal(seen.content, '<p>steidzami</p>');
  });

  it('a change stored underneath while typing leaves one conflict copy with the other text', async () => {
    const n = await createNote({ title: 'Konflikts', content: '<p>alfa</p>' });
    await openNote(n.id);
    await body().click();
    await page.keyboard.press('End');
    await page.keyboard.type(' beta');
    // Another path (as a synchronisation would) stores a different body before the save.
    await call(page, 'updateNote', { id: n.id, changes: { content: '<p>no citurienes</p>' } });
    await waitForContent(n.id, '<p>alfa beta</p>');
    const copies = await notesTitled('Konflikts (pretrunīga kopija)');
    assert.equal(copies.length, 1);
    assert.equal(copies[0].content, '<p>no citurienes</p>');
    // Typing on makes no second copy.
    await page.keyboard.type('!');
    await waitForContent(n.id, '<p>alfa beta!</p>');
    assert.equal((await notesTitled('Konflikts (pretrunīga kopija)')).length, 1);
  });

  it('a stored change arriving while nothing is pending replaces the body and keeps the cursor', async () => {
    const n = await createNote({ title: 'Vieta', content: '<p>abcdef</p>' });
    await openNote(n.id);
    await body().click();
    await page.keyboard.press('End');
    for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowLeft');
    await call(page, 'updateNote', { id: n.id, changes: { content: '<p>abcdefXYZ</p>', title: 'Vieta 2' } });
    await page.waitForFunction(() => document.querySelector('[data-testid="editor"] .ProseMirror')?.textContent === 'abcdefXYZ');
    assert.equal(await page.getByTestId('note-title').inputValue(), 'Vieta 2');
    await page.keyboard.type('Q');
    await waitForContent(n.id, '<p>abcQdefXYZ</p>');
    assert.equal((await notesTitled('Vieta (pretrunīga kopija)')).length + (await notesTitled('Vieta 2 (pretrunīga kopija)')).length, 0);
  });

  it('clearing the body stores the empty string', async () => {
    const n = await createNote({ title: 'Tukšs', content: '<h2>Virsraksts</h2><p>teksts</p>' });
    await openNote(n.id);
    await body().click();
    await page.keyboard.press(`${mod}+a`);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await waitForContent(n.id, '');
  });

  it('a new empty note opens with the focus in its title; the title is saved', async () => {
    await page.getByTestId('app').click({ position: { x: 5, y: 400 } });
    await page.keyboard.press(`${mod}+n`);
    const title = page.getByTestId('note-title');
    await page.waitForFunction(() => (document.activeElement as HTMLElement | null)?.dataset?.testid === 'note-title');
    const id = await page.locator('[data-testid="editor"]').getAttribute('data-note-id');
    await page.keyboard.type('Jauna');
    await page.keyboard.press('Enter'); // into the body
    await page.keyboard.type('ķermenis');
    assert.equal(await title.inputValue(), 'Jauna');
    await waitForNote(id!, (n) => n.title === 'Jauna' && n.content === '<p>ķermenis</p>', 'title and body');
  });
});

describe('content written through the app', () => {
  const typed: { name: string; keys: string; expected: string }[] = [
    { name: 'heading', keys: '# Virsraksts', expected: '<h1>Virsraksts</h1><p></p>' },
    { name: 'bullet list', keys: '- viens', expected: '<ul><li><p>viens</p></li></ul><p></p>' },
    { name: 'checklist', keys: '[ ] darbs', expected: `<ul data-type="taskList">${TASK(false, '<p>darbs</p>')}</ul><p></p>` },
    { name: 'bold', keys: '**trekns**', expected: '<p><strong>trekns</strong></p>' },
  ];
  for (const c of typed) {
    it(`Markdown typing: ${c.name}`, async () => {
      const n = await createNote({ title: c.name });
      await openNote(n.id);
      await body().click();
      await page.keyboard.type(c.keys);
      await waitForContent(n.id, c.expected);
    });
  }

  const stored: { name: string; input: string; expected: string }[] = [
    {
      name: 'checklist',
      input: '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>a</p></li></ul><p>x</p>',
      expected: `<ul data-type="taskList">${TASK(true, '<p>a</p>')}</ul><p>x.</p>`,
    },
    {
      name: 'table with widths',
      input:
        '<table><colgroup><col width="100"><col></colgroup><tbody><tr><th>h</th><th>g</th></tr>' +
        '<tr><td>1</td><td>2</td></tr></tbody></table><p>x</p>',
      expected:
        '<table style="min-width: 125px"><colgroup><col style="width: 100px"><col style="min-width: 25px"></colgroup><tbody>' +
        '<tr><th colwidth="100"><p>h</p></th><th><p>g</p></th></tr><tr><td colwidth="100"><p>1</p></td><td><p>2</p></td></tr></tbody></table><p>x.</p>',
    },
    {
      name: 'highlighted coloured link',
      input: '<p><mark data-color="#fde68a"><span style="color: #dc2626"><a href="https://a.lv">saite</a></span></mark> x</p>',
      expected: `<p><a ${LINK} href="https://a.lv"><span style="color: #dc2626"><mark data-color="#fde68a" style="background-color: #fde68a; color: inherit">saite</mark></span></a> x.</p>`,
    },
    { name: 'h4 read as a paragraph', input: '<h4>Mazs</h4><p>x</p>', expected: '<p>Mazs</p><p>x.</p>' },
  ];
  for (const c of stored) {
    it(`stored ${c.name} is written back canonically after an edit`, async () => {
      const n = await createNote({ title: c.name });
      await call(page, 'updateNote', { id: n.id, changes: { content: c.input } });
      await openNote(n.id);
      await body().click({ position: { x: 2, y: 2 } });
      await page.keyboard.press(`${mod}+End`);
      await page.keyboard.type('.');
      await waitForContent(n.id, c.expected);
    });
  }
});

describe('trash', () => {
  it('a trashed note is read-only, without toolbar, star or chip remove buttons', async () => {
    const tag = await createTag(page, 'atkritumi');
    const n = await createNote({ title: 'Izmests', content: '<p>vecs</p>', tag_ids: [tag.id] });
    await runAction(page, 'trashNote', { id: n.id });
    await openNote(n.id, 'trash');
    await page.getByTestId('trash-banner').getByText('Šī piezīme ir atkritnē.').waitFor();
    assert.equal(await page.getByRole('toolbar', { name: 'Formatēšana' }).count(), 0);
    assert.equal(await page.getByTestId('star-btn').count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Noņemt birku atkritumi' }).count(), 0);
    assert.equal(await page.getByTestId('tag-chip').count(), 1);
    assert.equal(await body().getAttribute('contenteditable'), 'false');
    assert.equal(await page.getByTestId('note-title').getAttribute('readonly'), '');
    assert.equal(await page.getByTestId('notebook-btn').isDisabled(), true);

    // Restoring from the banner makes it editable again.
    await page.getByTestId('trash-banner').getByRole('button', { name: 'Atjaunot' }).click();
    await page.getByRole('toolbar', { name: 'Formatēšana' }).waitFor();
    assert.equal(await body().getAttribute('contenteditable'), 'true');
    assert.equal(await page.getByRole('button', { name: 'Noņemt birku atkritumi' }).count(), 1);
  });
});

describe('tag bar', () => {
  it('a comma commits the name before it; ↩ takes an existing tag ignoring case; ⌫ removes the last', async () => {
    await createTag(page, 'Darbs');
    const n = await createNote({ title: 'Birkas' });
    await openNote(n.id);
    const input = page.getByTestId('tag-input');
    assert.equal(await input.getAttribute('placeholder'), 'Pievienot birku…');
    await input.click();
    await page.keyboard.type('projekts,');
    await page.getByTestId('tag-chip').filter({ hasText: 'projekts' }).waitFor();
    assert.equal(await input.inputValue(), '');
    assert.equal(await input.getAttribute('placeholder'), '');

    await page.keyboard.type('  DARBS ');
    await page.getByTestId('tag-suggestions').getByText('Darbs').waitFor();
    await page.keyboard.press('Enter');
    await page.getByTestId('tag-chip').filter({ hasText: 'Darbs' }).waitFor();
    const sidebar = await call<{ tags: { items: { name: string }[] } }>(page, 'getSidebar', {
      route: { view: { kind: 'all' }, noteId: null },
    });
    const names = sidebar.tags.items.map((t) => t.name.toLowerCase());
    assert.equal(names.filter((t) => t === 'darbs').length, 1);
    assert.equal(names.filter((t) => t === 'projekts,').length, 0);

    const stored = await waitForNote(n.id, (x) => x.tag_ids.length === 2, 'two tags');
    await page.keyboard.press('Backspace');
    await waitForNote(n.id, (x) => x.tag_ids.length === 1 && x.tag_ids[0] === stored.tag_ids[0], 'last tag removed');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="tag-chip"]').length === 1);
    assert.deepEqual(await page.getByTestId('tag-chip').allInnerTexts(), ['projekts']);
  });

  it('pressing the mouse on a suggestion adds it and keeps the focus in the input', async () => {
    await createTag(page, 'Ēdiens');
    const n = await createNote({ title: 'Pele' });
    await openNote(n.id);
    await page.getByTestId('tag-input').click();
    await page.keyboard.type('edi');
    await page.getByTestId('tag-suggestions').getByText('Ēdiens').click();
    await waitForNote(n.id, (x) => x.tag_ids.length === 1, 'picked tag');
    assert.equal(await page.evaluate(() => (document.activeElement as HTMLElement).dataset.testid), 'tag-input');
  });
});

describe('link prompt', () => {
  it('"https://" removes the link around the cursor; a javascript: address is refused', async () => {
    const n = await createNote({ title: 'Saites', content: `<p><a href="https://a.lv">saite</a> teksts</p>` });
    await openNote(n.id);
    await body().locator('a').click();
    await page.getByRole('button', { name: keys('Saite (⌘K)') }).click();
    const field = page.locator('.modal-field');
    await page.getByRole('dialog', { name: 'Rediģēt saiti' }).waitFor();
    assert.equal(await field.inputValue(), 'https://a.lv');
    await field.fill('https://');
    await page.getByRole('button', { name: 'Saglabāt' }).click();
    await waitForContent(n.id, '<p>saite teksts</p>');

    await body().getByText('saite teksts').dblclick({ position: { x: 60, y: 5 } });
    await page.getByRole('button', { name: keys('Saite (⌘K)') }).click();
    await page.getByRole('dialog', { name: 'Ievietot saiti' }).waitFor();
    assert.equal(await field.inputValue(), 'https://');
    await field.fill('javascript:alert(1)');
    await page.getByRole('button', { name: 'Saglabāt' }).click();
    await page.getByRole('dialog').waitFor({ state: 'detached' });
    await body().click();
    await page.keyboard.press(`${mod}+End`);
    await page.keyboard.type('!');
    await waitForContent(n.id, '<p>saite teksts!</p>');
  });
});

describe('link prompt and the core', () => {
  it('an ftp: address is taken as the core stores it and kept in the body', async () => {
    const n = await createNote({ title: 'FTP', content: '<p>fails</p>' });
    await openNote(n.id);
    await body().getByText('fails').dblclick();
    await page.getByRole('button', { name: keys('Saite (⌘K)') }).click();
    await page.getByRole('dialog', { name: 'Ievietot saiti' }).waitFor();
    await page.locator('.modal-field').fill('  ftp://faili.example.lv/a.txt ');
    await page.getByRole('button', { name: 'Saglabāt' }).click();
    await waitForContent(n.id, `<p><a ${LINK} href="ftp://faili.example.lv/a.txt">fails</a></p>`);
  });
});

describe('"Vairāk" menu', () => {
  it('"Dublēt" saves first, so the copy holds what was just typed', async () => {
    const n = await createNote({ title: 'Oriģināls' });
    await openNote(n.id);
    await body().click();
    await page.keyboard.type('svaigs');
    await page.getByTestId('more-btn').click();
    await page.getByRole('menuitem', { name: 'Dublēt' }).click();
    const deadline = Date.now() + 5000;
    let copies: Note[] = [];
    while (Date.now() < deadline && copies.length === 0) copies = await notesTitled('Oriģināls (kopija)');
    assert.equal(copies.length, 1);
    assert.equal(copies[0].content, '<p>svaigs</p>');
  });

  it('"Saglabāt kā veidni" saves first and "Atvērt" shows the new template; a note made from it copies it', async () => {
    const tag = await createTag(page, 'sapulce');
    const n = await createNote({ title: 'Pirmdienas sapulce', tag_ids: [tag.id] });
    await openNote(n.id);
    await body().click();
    await page.keyboard.type('darba kārtība');
    await page.getByTestId('more-btn').click();
    await page.getByRole('menuitem', { name: 'Saglabāt kā veidni' }).click();
    await page.getByText('Saglabāta kā veidne').waitFor();
    await page.getByRole('button', { name: 'Atvērt' }).click();
    await page.waitForFunction(() => location.hash.startsWith('#/templates?note='));
    const templateId = new URL(page.url()).hash.split('note=')[1];
    assert.notEqual(templateId, n.id);
    const template = (await getNote(templateId)) as Note & { is_template: boolean };
    assert.equal(template.is_template, true);
    assert.equal(template.title, 'Pirmdienas sapulce');
    assert.equal(template.content, '<p>darba kārtība</p>');
    assert.deepEqual(template.tag_ids, [tag.id]);
    await page.locator(`[data-testid="editor"][data-note-id="${templateId}"] .ProseMirror`).waitFor();

    await page.getByTestId('more-btn').click();
    await page.getByRole('menuitem', { name: 'Jauna piezīme no šīs veidnes' }).click();
    await page.waitForFunction(
      (t) => location.hash.startsWith('#/all?note=') && !location.hash.endsWith(t),
      templateId,
    );
    const madeId = new URL(page.url()).hash.split('note=')[1];
    const made = (await getNote(madeId)) as Note & { is_template: boolean };
    assert.equal(made.is_template, false);
    assert.equal(made.title, 'Pirmdienas sapulce');
    assert.equal(made.content, '<p>darba kārtība</p>');
    assert.deepEqual(made.tag_ids, [tag.id]);
  });

  it('lists the items of a template and of a trashed note', async () => {
    const t = await createNote({ title: 'Veidne', is_template: true });
    await openNote(t.id, 'templates');
    await page.getByTestId('more-btn').click();
    await page.getByRole('menu').waitFor();
    const items = await page.getByRole('menuitem').allInnerTexts();
    assert.deepEqual(items.map((s) => s.trim()), ['Jauna piezīme no šīs veidnes', 'Dzēst veidni']);
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });

    const n = await createNote({ title: 'Atkritnē' });
    await runAction(page, 'trashNote', { id: n.id });
    await openNote(n.id, 'trash');
    await page.getByTestId('more-btn').click();
    await page.getByRole('menu').waitFor();
    const trashed = await page.getByRole('menuitem').allInnerTexts();
    assert.deepEqual(trashed.map((s) => s.trim()), ['Atjaunot', 'Dzēst neatgriezeniski']);
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
  });
});

describe('top bar and writing area', () => {
  it('the notebook button moves the note; the star follows the shortcut state', async () => {
    const nb = await call<{ id: string }>(page, 'createNotebook', { name: 'Ceļojumi', stack: null });
    const n = await createNote({ title: 'Kurp' });
    await openNote(n.id);
    const button = page.getByTestId('notebook-btn');
    assert.equal(await button.getAttribute('title'), 'Mainīt piezīmju grāmatu');
    assert.equal(await button.innerText(), 'Mana piezīmju grāmata');
    assert.match(await page.getByTestId('edited-at').innerText(), /^Rediģēts \d+\. \S+ \d{4}, \d+:\d\d$/);
    await button.click();
    const chooser = page.getByRole('dialog', { name: 'Pārvietot uz piezīmju grāmatu' });
    await chooser.getByRole('option', { name: 'Ceļojumi' }).click();
    await waitForNote(n.id, (x) => (x as any).notebook_id === nb.id, 'moved');
    await page.getByTestId('notebook-btn').getByText('Ceļojumi').waitFor();
    // The same move as from a card: the core's toast tells where the note went.
    await page.getByTestId('toast').getByText('Pārvietota uz „Ceļojumi”').waitFor();

    await page.getByRole('button', { name: 'Pievienot saīsnēm' }).click();
    await page.getByRole('button', { name: 'Noņemt no saīsnēm' }).waitFor();
    assert.equal(((await getNote(n.id)) as any).is_shortcut, true);
  });

  it('"Noņemt atgādinājumu" removes the reminder and its done mark', async () => {
    const n = await createNote({ title: 'Atgādinājums' });
    await call(page, 'updateNote', {
      id: n.id,
      changes: { reminder_at: '2030-01-02T08:00:00.000Z', reminder_done_at: '2030-01-02T09:00:00.000Z' },
    });
    await openNote(n.id);
    await page.getByTestId('more-btn').click();
    await page.getByRole('menuitem', { name: 'Noņemt atgādinājumu' }).click();
    const cleared = await waitForNote(n.id, (x) => (x as any).reminder_at === null, 'reminder removed');
    assert.equal((cleared as any).reminder_done_at, null);
    await page.getByTestId('more-btn').click();
    await page.getByRole('menuitem', { name: 'Informācija par piezīmi' }).waitFor();
    assert.equal(await page.getByRole('menuitem', { name: 'Noņemt atgādinājumu' }).count(), 0);
    await page.keyboard.press('Escape');
  });

  it('the information dialog shows the counts and stores a changed source address', async () => {
    const n = await createNote({ title: 'Info', content: '<p>divi vārdi</p><hr><p>x</p>' });
    await openNote(n.id);
    await page.getByTestId('more-btn').click();
    await page.getByRole('menuitem', { name: 'Informācija par piezīmi' }).click();
    const info = page.getByTestId('note-info');
    await info.waitFor();
    const text = await info.innerText();
    // Blocks joined without a separator and the rule as one space: "divi vārdi" + " " + "x".
    assert.match(text, /Vārdi \/ rakstzīmes\s+3 \/ 12/);
    assert.match(text, /Pielikumi\s+—/);
    await page.getByPlaceholder('https://…').fill('https://avots.lv');
    await page.getByRole('button', { name: 'Aizvērt' }).click();
    await waitForNote(n.id, (x) => (x as any).source_url === 'https://avots.lv', 'source address');
  });

  it('a press on the bare writing area puts the cursor at the end of the body', async () => {
    const n = await createNote({ title: 'Fons', content: '<p>sākums</p><p>beigas</p>' });
    await openNote(n.id);
    const area = page.locator('.writing-area');
    const box = (await area.boundingBox())!;
    await page.mouse.click(box.x + box.width / 2, box.y + box.height - 10);
    await page.keyboard.type('!');
    await waitForContent(n.id, '<p>sākums</p><p>beigas!</p>');
  });
});
