// The notebook and tag lists and the template flows, in a real browser against a real
// quillmark-web. Each describe uses one browser profile, which is one device with its own library.
import { before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import type { Page } from 'playwright-core';
import { browserForSuite, call, serverForFile, createTag, runAction } from './harness.ts';
import { TASK } from './support/editor_html.ts';

const server = serverForFile();

type Row = { type: string; name: string; count?: string; updated?: string; badge?: string };

// The notebook table as drawn: stack rows as "[name]", notebooks in a stack indented.
async function tableShape(page: Page): Promise<string[]> {
  return page.$$eval('[data-testid="notebook-table"] tbody tr', (trs) =>
    trs.map((tr) => {
      const name = tr.getAttribute('data-name') ?? '';
      if (tr.getAttribute('data-testid') === 'stack-row') return `[${name}]`;
      return (tr.classList.contains('in-stack') ? '  ' : '') + name;
    }),
  );
}

async function waitForShape(page: Page, expected: string[]): Promise<void> {
  try {
    await page.waitForFunction((want) => {
      const trs = [...document.querySelectorAll('[data-testid="notebook-table"] tbody tr')];
      const got = trs.map((tr) => {
        const name = tr.getAttribute('data-name') ?? '';
        if (tr.getAttribute('data-testid') === 'stack-row') return `[${name}]`;
        return (tr.classList.contains('in-stack') ? '  ' : '') + name;
      });
      return JSON.stringify(got) === JSON.stringify(want);
    }, expected);
  } catch {
    assert.deepEqual(await tableShape(page), expected);
  }
}

async function notebookRow(page: Page, name: string): Promise<Row> {
  const tr = page.locator(`[data-testid="notebook-row"][data-name="${name}"]`);
  return {
    type: 'notebook',
    name,
    count: await tr.getByTestId('notebook-count').innerText(),
    updated: await tr.getByTestId('notebook-updated').innerText(),
    badge: (await tr.getByTestId('default-badge').count()) ? await tr.getByTestId('default-badge').innerText() : '',
  };
}

async function tagShape(page: Page): Promise<string[]> {
  return page.$$eval('[data-testid="tag-group"]', (groups) =>
    groups.map(
      (g) =>
        `${g.getAttribute('data-letter')}: ` +
        [...g.querySelectorAll('[data-testid="tag-row"] .tag-chip')].map((c) => c.textContent).join(', '),
    ),
  );
}

async function waitForTags(page: Page, expected: string[]): Promise<void> {
  try {
    await page.waitForFunction((want) => {
      const got = [...document.querySelectorAll('[data-testid="tag-group"]')].map(
        (g) =>
          `${g.getAttribute('data-letter')}: ` +
          [...g.querySelectorAll('[data-testid="tag-row"] .tag-chip')].map((c) => c.textContent).join(', '),
      );
      return JSON.stringify(got) === JSON.stringify(want);
    }, expected);
  } catch {
    assert.deepEqual(await tagShape(page), expected);
  }
}

async function goTo(page: Page, fragment: string) {
  await page.evaluate((f) => (location.hash = f), fragment);
}

const openNoteId = (page: Page) => new URLSearchParams(new URL(page.url()).hash.split('?')[1] ?? '').get('note');

/** The ids of all notes in the library now. */
async function noteIds(page: Page): Promise<string[]> {
  const list = await call(page, 'getNoteList', { route: { view: { kind: 'all' }, noteId: null }, offset: 0, limit: 500 });
  return list.items.map((c: { id: string }) => c.id);
}

// A wide window may show an automatically selected note at any moment: wait for a note that did
// not exist before, opened in all notes.
async function waitForNewNote(page: Page, known: string[]): Promise<void> {
  await page.waitForFunction(
    (ids) => {
      const m = /^#\/all\?note=([^&]+)$/.exec(location.hash);
      return m !== null && !ids.includes(m[1]);
    },
    known,
  );
}

// The local date as the built-in titles write it.
function stamp(d = new Date()): string {
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()}`;
}

describe('notebook list', () => {
  const b = browserForSuite(server);
  const ids: Record<string, string> = {};
  before(async () => {
    const page = b.page;
    // The first note without a notebook makes the default notebook.
    const first = await call(page, 'createNote', { fields: { title: 'Pirmā' } });
    ids['Mana piezīmju grāmata'] = first.notebook_id;
    for (const [name, stack] of [
      ['Zebra', 'Darbs'],
      ['Ābols', 'Darbs'],
      ['Ģitāra', 'Hobiji'],
      ['Vaļīga', null],
      ['Tikai atkritnē', null],
    ] as const) {
      ids[name] = (await call(page, 'createNotebook', { name, stack })).id;
    }
    await call(page, 'createNote', { fields: { title: 'Z1', notebook_id: ids.Zebra } });
    await call(page, 'createNote', { fields: { title: 'Z2', notebook_id: ids.Zebra } });
    // A template in Zebra counts nowhere.
    await call(page, 'createNote', { fields: { title: 'Veidne', notebook_id: ids.Zebra, is_template: true } });
    const gone = await call(page, 'createNote', { fields: { title: 'Izmesta', notebook_id: ids['Tikai atkritnē'] } });
    await runAction(page, 'trashNote', { id: gone.id });
  });

  it('lists stacks in order with their notebooks, then loose notebooks, with counts, dates and the badge', async () => {
    const { page } = b;
    await goTo(page, '#/notebooks');
    await page.getByTestId('view-notebooks').waitFor();
    assert.equal(await page.locator('.pane-title').innerText(), 'Piezīmju grāmatas');
    // The table is drawn once the core's answer arrives.
    await page.locator('[data-testid="notebook-table"] thead th').first().waitFor();
    assert.deepEqual(await page.locator('[data-testid="notebook-table"] thead th').allInnerTexts(), [
      'Nosaukums',
      'Piezīmes',
      'Atjaunināta',
      '',
    ]);
    await waitForShape(page, [
      '[Darbs]',
      '  Ābols',
      '  Zebra',
      '[Hobiji]',
      '  Ģitāra',
      'Mana piezīmju grāmata',
      'Tikai atkritnē',
      'Vaļīga',
    ]);
    assert.deepEqual(await notebookRow(page, 'Zebra'), { type: 'notebook', name: 'Zebra', count: '2', updated: 'tikko', badge: '' });
    assert.deepEqual(await notebookRow(page, 'Mana piezīmju grāmata'), {
      type: 'notebook',
      name: 'Mana piezīmju grāmata',
      count: '1',
      updated: 'tikko',
      badge: 'noklusējuma',
    });
    // Notes only in the trash, and none at all: 0 and "—".
    for (const name of ['Tikai atkritnē', 'Ābols']) {
      const row = await notebookRow(page, name);
      assert.equal(row.count, '0', name);
      assert.equal(row.updated, '—', name);
    }
  });

  it('filters by stack name and by notebook name, folding accents and case', async () => {
    const { page } = b;
    await goTo(page, '#/notebooks');
    const filter = page.getByTestId('manage-filter');
    assert.equal(await filter.getAttribute('placeholder'), 'Atrast piezīmju grāmatu…');
    await filter.fill('darbs');
    await waitForShape(page, ['[Darbs]', '  Ābols', '  Zebra']);
    await filter.fill('ABOLS');
    await waitForShape(page, ['[Darbs]', '  Ābols']);
    await filter.fill('vaļ');
    await waitForShape(page, ['Vaļīga']);
    await filter.fill('');
    await waitForShape(page, ['[Darbs]', '  Ābols', '  Zebra', '[Hobiji]', '  Ģitāra', 'Mana piezīmju grāmata', 'Tikai atkritnē', 'Vaļīga']);
  });

  it('opens a notebook by double click and a stack by its link', async () => {
    const { page } = b;
    await goTo(page, '#/notebooks');
    await page.locator('[data-testid="notebook-row"][data-name="Zebra"] [data-testid="notebook-count"]').dblclick();
    await page.waitForFunction((id) => /^#\/notebook\/([^?]*)(\?|$)/.exec(location.hash)?.[1] === id, ids.Zebra);
    // The list's title comes with the list, after the route.
    await page.getByTestId('list-title').getByText('Zebra', { exact: true }).waitFor();

    await goTo(page, '#/notebooks');
    await page.locator('[data-testid="stack-row"][data-name="Hobiji"] a').click();
    await page.waitForFunction(() => /^#\/stack\/Hobiji(\?|$)/.test(location.hash));
    await page.getByTestId('list-title').getByText('Hobiji', { exact: true }).waitFor();
  });

  it('dissolving a stack from its row menu lists its notebooks after the remaining stacks', async () => {
    const { page } = b;
    await goTo(page, '#/notebooks');
    await waitForShape(page, ['[Darbs]', '  Ābols', '  Zebra', '[Hobiji]', '  Ģitāra', 'Mana piezīmju grāmata', 'Tikai atkritnē', 'Vaļīga']);
    await page.locator('[data-testid="stack-row"][data-name="Darbs"]').getByRole('button', { name: 'Darbības' }).click();
    await page.getByRole('menuitem', { name: 'Izjaukt kaudzi' }).click();
    await waitForShape(page, ['[Hobiji]', '  Ģitāra', 'Ābols', 'Mana piezīmju grāmata', 'Tikai atkritnē', 'Vaļīga', 'Zebra']);
  });

  it('the narrow layout hides the date column and its menu button shows the sidebar', async () => {
    const { page } = b;
    await goTo(page, '#/notebooks');
    await page.setViewportSize({ width: 600, height: 800 });
    try {
      await page.getByTestId('view-notebooks').waitFor();
      assert.equal(await page.locator('th.col-updated').isVisible(), false);
      await page.getByTestId('view-notebooks').getByRole('button', { name: 'Izvēlne' }).click();
      await page.waitForFunction(() => document.querySelector('[data-testid="app"]')?.getAttribute('data-pane') === 'sidebar');
    } finally {
      await page.setViewportSize({ width: 1280, height: 820 });
    }
    assert.equal(await page.getByTestId('view-notebooks').getByRole('button', { name: 'Izvēlne' }).isVisible(), false);
    assert.equal(await page.locator('th.col-updated').isVisible(), true);
  });
});

describe('tag list', () => {
  const b = browserForSuite(server);
  before(async () => {
    const page = b.page;
    const tags: Record<string, string> = {};
    for (const name of ['Bērzs', 'ābele', 'auto', 'Ārs']) tags[name] = (await createTag(page, name)).id;
    await call(page, 'createNote', { fields: { title: 'a', tag_ids: [tags.auto, tags['Ārs']] } });
    await call(page, 'createNote', { fields: { title: 'b', tag_ids: [tags.auto] } });
    const gone = await call(page, 'createNote', { fields: { title: 'c', tag_ids: [tags['Bērzs']] } });
    await runAction(page, 'trashNote', { id: gone.id });
  });

  it('groups ā and Ā under Ā after A, counts notes not in the trash, and filters', async () => {
    const { page } = b;
    await goTo(page, '#/tags');
    await page.getByTestId('view-tags').waitFor();
    assert.equal(await page.locator('.pane-title').innerText(), 'Birkas');
    await waitForTags(page, ['A: auto 2', 'Ā: ābele 0, Ārs 1', 'B: Bērzs 0']);
    const filter = page.getByTestId('manage-filter');
    assert.equal(await filter.getAttribute('placeholder'), 'Atrast birku…');
    await filter.fill('ARS');
    await waitForTags(page, ['Ā: Ārs 1']);
    await filter.fill('');
    await waitForTags(page, ['A: auto 2', 'Ā: ābele 0, Ārs 1', 'B: Bērzs 0']);

    await page.locator('[data-testid="tag-row"][data-name="auto"] a').click();
    await page.waitForFunction(() => location.hash.startsWith('#/tag/'));
    await page.getByTestId('list-title').getByText('auto', { exact: true }).waitFor();
  });

  it('"Jauna birka" with a name that exists in another letter case only shows a toast', async () => {
    const { page } = b;
    await goTo(page, '#/tags');
    await page.getByTestId('view-tags').waitFor();
    await page.getByRole('button', { name: 'Jauna birka' }).click();
    const dialog = page.getByRole('dialog', { name: 'Jauna birka' });
    await dialog.getByPlaceholder('Birkas nosaukums').fill('ĀBELE');
    await dialog.getByRole('button', { name: 'Izveidot' }).click();
    await page.getByTestId('toast').getByText('Birka „ĀBELE” jau eksistē').waitFor();
    const list = await call(page, 'getTagList', { filter: '' });
    assert.deepEqual(
      list.groups.flatMap((g: { tags: { name: string }[] }) => g.tags.map((t) => t.name)),
      ['auto', 'ābele', 'Ārs', 'Bērzs'],
    );
    assert.equal(new URL(page.url()).hash, '#/tags');
  });
});

describe('templates', () => {
  const b = browserForSuite(server);

  async function openPicker(page: Page) {
    await page.getByRole('button', { name: 'Jauna piezīme no veidnes' }).click();
    await page.getByRole('menuitem', { name: 'Jauna piezīme no veidnes…' }).click();
    const dialog = page.getByRole('dialog', { name: 'Jauna piezīme no veidnes' });
    await dialog.getByTestId('template-picker').getByText('Gatavas veidnes').waitFor();
    return dialog;
  }

  it('the built-in todo template from the sidebar menu makes the dated checklist note', async () => {
    const { page } = b;
    await goTo(page, '#/all');
    const dialog = await openPicker(page);
    // Without own templates only the built-ins are offered, in their order, at least 190 px wide.
    assert.equal(await dialog.getByText('Manas veidnes').count(), 0);
    const names = await dialog.locator('[data-testid^="template-builtin-"] .template-card-title').allInnerTexts();
    assert.deepEqual(names, [
      'Sapulces piezīmes',
      'Uzdevumu saraksts',
      'Projekta plāns',
      'Nedēļas plāns',
      'Dienasgrāmata',
      'Ceļojuma plāns',
      'Recepte',
    ]);
    const box = await dialog.getByTestId('template-builtin-todo').boundingBox();
    assert.ok(box && box.width >= 190, `card width ${box?.width}`);

    const known = await noteIds(page);
    await dialog.getByTestId('template-builtin-todo').click();
    await waitForNewNote(page, known);
    assert.equal(await dialog.count(), 0);
    const note = await call(page, 'getNote', { id: openNoteId(page) });
    assert.match(note.title, /^Uzdevumi — \d{2}\.\d{2}\.\d{4}$/);
    assert.equal(note.title, `Uzdevumi — ${stamp()}`);
    // Stored as the editor would store it.
    const item = TASK(false, '<p></p>');
    assert.equal(
      note.content,
      `<h2>Svarīgākais</h2><ul data-type="taskList">${item}${item}${item}</ul>` +
        `<h2>Ja paliks laiks</h2><ul data-type="taskList">${item}</ul>`,
    );
    assert.deepEqual(note.tag_ids, []);
    assert.equal(note.is_template, false);
  });

  it('closing the picker makes nothing', async () => {
    const { page } = b;
    await goTo(page, '#/all');
    const before = (await call(page, 'getNoteList', { route: { view: { kind: 'all' }, noteId: null } })).total;
    const dialog = await openPicker(page);
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
    const afterCount = (await call(page, 'getNoteList', { route: { view: { kind: 'all' }, noteId: null } })).total;
    assert.equal(afterCount, before);
  });

  it('an untitled user template shows "Bez nosaukuma" and makes an untitled note with its tags', async () => {
    const { page } = b;
    const tag = await createTag(page, 'darbs');
    const templ = await call(page, 'createNote', {
      fields: { title: '', content: '<p>Dienas kopsavilkums</p>', tag_ids: [tag.id], is_template: true },
    });
    await call(page, 'createNote', { fields: { title: 'Tukšā', is_template: true } });
    await goTo(page, '#/all');
    const dialog = await openPicker(page);
    await dialog.getByText('Manas veidnes').waitFor();
    const card = dialog.getByTestId(`template-mine-${templ.id}`);
    assert.equal(await card.locator('.template-card-title').innerText(), 'Bez nosaukuma');
    assert.equal(await card.locator('.template-card-text').innerText(), 'Dienas kopsavilkums');
    const mine = await dialog.locator('[data-testid^="template-mine-"] .template-card-title').allInnerTexts();
    assert.deepEqual(mine, ['Bez nosaukuma', 'Tukšā']);
    assert.equal(
      await dialog.locator('[data-testid^="template-mine-"]').nth(1).locator('.template-card-text').innerText(),
      'Tukša veidne',
    );

    const known = [...(await noteIds(page)), templ.id];
    await card.click();
    await waitForNewNote(page, known);
    const note = await call(page, 'getNote', { id: openNoteId(page) });
    assert.equal(note.title, '');
    assert.equal(note.content, '<p>Dienas kopsavilkums</p>');
    assert.deepEqual(note.tag_ids, [tag.id]);
    assert.equal(note.is_template, false);
    // The template itself is unchanged.
    const again = await call(page, 'getNote', { id: templ.id });
    assert.equal(again.modified_at, templ.modified_at);
    assert.equal(again.is_template, true);
  });

  it('"Jauna veidne" while a notebook is shown puts the template in the default notebook', async () => {
    const { page } = b;
    await call(page, 'createNote', { fields: { title: 'x' } }); // makes the default notebook if none
    const other = await call(page, 'createNotebook', { name: 'Cita' });
    const list = await call(page, 'getNotebookList', { filter: '' });
    const def = list.rows.find((r: { isDefault?: boolean }) => r.isDefault);
    assert.ok(def && def.id !== other.id);
    await goTo(page, `#/notebook/${other.id}`);
    await page.getByTestId('list-title').getByText('Cita').waitFor();
    await page.getByRole('button', { name: 'Jauna piezīme no veidnes' }).click();
    await page.getByRole('menuitem', { name: 'Jauna veidne' }).click();
    await page.waitForFunction(() => location.hash.startsWith('#/templates?note='));
    const made = await call(page, 'getNote', { id: openNoteId(page) });
    assert.equal(made.is_template, true);
    assert.equal(made.notebook_id, def.id);
    assert.equal(made.title, '');
  });

  it('saveAsTemplate copies the note into a new template and offers to open it', async () => {
    const { page } = b;
    const tag = await createTag(page, 'sapulce');
    const note = await call(page, 'createNote', { fields: { title: 'Plāns', content: '<p>Teksts</p>', tag_ids: [tag.id] } });
    const saved = await call(page, 'saveAsTemplate', { id: note.id });
    assert.equal(saved.template.is_template, true);
    assert.equal(saved.template.title, 'Plāns');
    assert.equal(saved.template.content, '<p>Teksts</p>');
    assert.deepEqual(saved.template.tag_ids, [tag.id]);
    assert.equal(saved.template.notebook_id, note.notebook_id);
    assert.deepEqual(saved.toast, {
      message: 'Saglabāta kā veidne',
      action: { label: 'Atvērt', route: { view: { kind: 'templates' }, noteId: saved.template.id } },
    });
    assert.equal(await call(page, 'saveAsTemplate', { id: 'nav-tāda' }), null);
  });
});
