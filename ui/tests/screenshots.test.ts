// Pictures of the main window and its dialogs, menus and views, wide and narrow, light and dark,
// for looking at the design. They go to QUILLMARK_SCREENSHOTS (default:
// <tmp>/quillmark-screenshots) and are not kept.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, statSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { call, keys, openApp, startBrowser, startServer, type Server, createTag, runAction } from './harness.ts';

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

// The note shown open in the editor: most of what the body can hold.
const PLAN = {
  title: 'Vasaras izbrauciena plāns',
  content:
    '<h1>Kurzemes piekraste</h1>' +
    '<p>Trīs dienas gar jūru: <strong>Pāvilosta</strong>, Jūrkalne un Kolka. ' +
    '<mark data-color="#fde68a">Naktsmītnes jārezervē līdz jūnija beigām</mark>, pārējo var izlemt uz vietas. ' +
    'Maršruts un laikapstākļi: <span style="color: #2563eb"><a href="https://www.meteo.lv/">meteo.lv</a></span>.</p>' +
    '<h2>Sagatavošanās</h2>' +
    '<ul data-type="taskList">' +
    '<li data-type="taskItem" data-checked="true"><p>Pārbaudīt riepas un eļļu</p></li>' +
    '<li data-type="taskItem" data-checked="true"><p>Nopirkt jaunu telti</p></li>' +
    '<li data-type="taskItem" data-checked="false"><p>Rezervēt viesu namu Pāvilostā</p></li>' +
    '<li data-type="taskItem" data-checked="false"><p>Uzlādēt lukturīšus un pulksteni</p></li>' +
    '</ul>' +
    '<h2>Izmaksas</h2>' +
    '<table><colgroup><col width="220"><col width="120"><col></colgroup><tbody>' +
    '<tr><th><p>Pozīcija</p></th><th><p>Summa</p></th><th><p>Piezīmes</p></th></tr>' +
    '<tr><td><p>Degviela</p></td><td><p>85 €</p></td><td><p>apmēram 600 km</p></td></tr>' +
    '<tr><td><p>Naktsmītnes</p></td><td><p>240 €</p></td><td><p>divas naktis, brokastis iekļautas</p></td></tr>' +
    '<tr><td><p>Ēdiens</p></td><td><p>120 €</p></td><td><p>kūpinātas zivis Jūrkalnē!</p></td></tr>' +
    '</tbody></table>' +
    '<h3>Ko neaizmirst</h3>' +
    '<ul><li><p>Saules krēms un cepures</p></li><li><p>Pludmales dvieļi</p></li></ul>' +
    '<blockquote><p>Kolkasrags agrā rītā ir skaistākais brīdis visā ceļojumā.</p></blockquote>',
};

it('takes pictures of the main window, dialogs and views', async () => {
  mkdirSync(outDir, { recursive: true });
  const b = await startBrowser();
  try {
    const { page } = b;
    await openApp(page, server.url);
    let reminded = '';
    for (const n of NOTES) {
      const note = await call<{ id: string }>(page, 'createNote', { fields: { title: n.title, content: n.content } });
      if (n.star) await runAction(page, 'toggleShortcut', { id: note.id });
      if (n.remind) {
        await call(page, 'updateNote', { id: note.id, changes: { reminder_at: '2030-05-04T09:00:00.000Z' } });
        reminded = note.id;
      }
    }

    // Notebooks in a stack and loose ones, tags over several letters, a template, a trashed note.
    const travel = await call<{ id: string }>(page, 'createNotebook', { name: 'Ceļojumi', stack: 'Personīgi' });
    await call(page, 'createNotebook', { name: 'Mājas un dārzs', stack: 'Personīgi' });
    await call(page, 'createNotebook', { name: 'Klientu projekti', stack: 'Darbs' });
    await call(page, 'createNotebook', { name: 'Sapulces', stack: 'Darbs' });
    await call(page, 'createNotebook', { name: 'Receptes', stack: null });
    const tagIds: string[] = [];
    for (const name of ['ceļojumi', 'vasara', 'ģimene', 'budžets', 'idejas', 'iepirkumi', 'darbs', 'āra dzīve', 'Ēdiens', 'svarīgi']) {
      tagIds.push((await createTag(page, name)).id);
    }
    const plan = await call<{ id: string }>(page, 'createNote', {
      fields: { ...PLAN, notebook_id: travel.id, tag_ids: [tagIds[0], tagIds[1], tagIds[2], tagIds[3]] },
    });
    await runAction(page, 'toggleShortcut', { id: plan.id });
    await call(page, 'createNote', { fields: { title: 'Nopirkt', content: '<p>Piens, maize</p>', tag_ids: [tagIds[5]] } });
    await call(page, 'createNote', { fields: { title: 'Darba ideja', content: '<p>x</p>', tag_ids: [tagIds[4], tagIds[6]] } });
    await call(page, 'createNote', {
      fields: {
        title: 'Iknedēļas atskaite',
        content: '<h2>Paveiktais</h2><p>…</p><h2>Nākamnedēļ</h2><p>…</p>',
        is_template: true,
      },
    });
    const gone = await call<{ id: string }>(page, 'createNote', {
      fields: {
        title: 'Vecais iepirkumu saraksts',
        content: '<p>Milti, cukurs, olas, sviests — pirms Ziemassvētku cepumiem.</p>',
        tag_ids: [tagIds[5]],
      },
    });
    await runAction(page, 'trashNote', { id: gone.id });

    const shoot = async (name: string) => {
      await page.evaluate(() => document.fonts.ready);
      const file = path.join(outDir, `${name}.png`);
      // Transitions (focus mode, hover colours) are drawn at their end state.
      await page.screenshot({ path: file, animations: 'disabled' });
      assert.ok(statSync(file).size > 10000, `${file} holds a picture`);
    };
    // A fresh page each time: a change of the fragment alone would keep toasts and the narrow
    // layout's pane from the page before.
    const go = async (fragment: string) => {
      await page.goto('about:blank');
      await page.goto(`${server.url}${fragment}`);
      await page.locator('[data-testid="app"]').waitFor();
    };
    const openPlan = async () => {
      await go(`#/all?note=${plan.id}`);
      await page.locator(`[data-testid="editor"][data-note-id="${plan.id}"] .ProseMirror table`).waitFor();
    };
    const closeAll = async () => {
      await page.keyboard.press('Escape');
      await page.getByRole('dialog').waitFor({ state: 'detached' });
      await page.getByRole('menu').waitFor({ state: 'detached' });
    };

    for (const theme of ['light', 'dark'] as const) {
      await call(page, 'setTheme', { theme });

      // ---- wide window ----
      await page.setViewportSize({ width: 1280, height: 820 });
      await openApp(page, server.url);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), theme);
      await page.locator('.card').nth(NOTES.length - 1).waitFor();
      await shoot(`main-1280-${theme}`);

      await openPlan();
      const bar = await page
        .getByTestId('format-toolbar')
        .evaluate((el) => ({ content: el.scrollWidth, shown: el.clientWidth, height: el.clientHeight }));
      console.log(`toolbar at 1280 px: ${bar.content} px of buttons in ${bar.shown} px, ${bar.height} px high`);
      await shoot(`editor-1280-${theme}`);

      // The toolbar's colour menu with the cursor in the table.
      await page.locator('.ProseMirror td').nth(1).click();
      await page.locator('.fmt-toolbar button[title="Teksta krāsa"]').click();
      await page.getByRole('menu').waitFor();
      await shoot(`editor-colour-menu-1280-${theme}`);
      await closeAll();

      // A toolbar button under the pointer.
      await page.locator(`.fmt-toolbar button[title="${keys('Treknraksts (⌘B)')}"]`).hover();
      await shoot(`editor-toolbar-hover-1280-${theme}`);

      await page.getByTestId('more-btn').click();
      await page.getByRole('menu').waitFor();
      await shoot(`editor-more-menu-1280-${theme}`);
      await closeAll();

      // The notebook chooser with a filter: matches and the create entry.
      await page.getByTestId('notebook-btn').click();
      const chooser = page.getByTestId('notebook-chooser');
      await chooser.waitFor();
      await page.keyboard.type('ce');
      await chooser.getByText('Izveidot „ce”').waitFor();
      await shoot(`chooser-1280-${theme}`);
      await closeAll();

      // A note with a reminder: the pill above the title, and the reminder dialog.
      await go(`#/all?note=${reminded}`);
      await page.getByTestId('reminder-pill').waitFor();
      await page.getByTestId('reminder-btn').click();
      await page.getByRole('dialog').waitFor();
      await shoot(`reminder-dialog-1280-${theme}`);
      await closeAll();
      await openPlan();

      // A toast with an undo button over the open note.
      // As a string: the test's compiler would wrap a function literal in a helper the page lacks.
      await page.evaluate(
        `window.quillmark.showToast('„Iepirkumu saraksts” pārvietota uz atkritni', { label: 'Atsaukt', run() {} })`,
      );
      await page.getByTestId('toast').waitFor();
      await shoot(`toast-1280-${theme}`);

      // Tag suggestions above the tag bar.
      await page.getByTestId('tag-input').click();
      await page.getByTestId('tag-suggestions').waitFor();
      await shoot(`tag-suggestions-1280-${theme}`);
      await page.locator('.note-title').click();

      // A note card's context menu.
      await page.locator('.card').nth(1).click({ button: 'right' });
      await page.getByRole('menu').waitFor();
      await shoot(`card-menu-1280-${theme}`);
      await closeAll();

      // Focus mode: the writing area alone.
      await page.locator('.focus-btn').click();
      await shoot(`editor-focus-1280-${theme}`);
      await page.locator('.focus-btn').click();

      // The trashed note: banner and read-only body.
      await go(`#/trash?note=${gone.id}`);
      await page.getByTestId('trash-banner').waitFor();
      await shoot(`trashed-1280-${theme}`);

      // Notebook list, its prompt and its danger confirmation.
      await go('#/notebooks');
      await page.getByTestId('notebook-table').waitFor();
      await shoot(`notebooks-1280-${theme}`);
      await page.getByTestId('manage-main').click();
      await page.getByRole('dialog').waitFor();
      await page.keyboard.type('Dārza darbi');
      await shoot(`prompt-1280-${theme}`);
      await closeAll();
      await page.locator('[data-testid="notebook-row"][data-name="Receptes"] [data-testid="row-menu"]').click();
      await page.getByRole('menu').waitFor();
      await shoot(`notebook-row-menu-1280-${theme}`);
      await page.locator('.menu-item.danger').click();
      await page.getByRole('dialog').waitFor();
      await shoot(`confirm-danger-1280-${theme}`);
      await closeAll();

      await go('#/tags');
      await page.getByTestId('tag-group').first().waitFor();
      await shoot(`tags-1280-${theme}`);

      await go('#/all');
      await page.getByRole('button', { name: 'Jauna piezīme no veidnes' }).click();
      await page.getByRole('menuitem', { name: 'Jauna piezīme no veidnes…' }).click();
      await page.getByText('Manas veidnes').waitFor();
      await shoot(`templates-1280-${theme}`);
      await closeAll();

      // ---- narrow window ----
      await page.setViewportSize({ width: 390, height: 844 });
      await go('#/all');
      await page.locator('.card').first().waitFor();
      await shoot(`main-390-${theme}`);

      await openPlan();
      await shoot(`editor-390-${theme}`);
      await page.getByTestId('more-btn').click();
      await page.getByRole('menu').waitFor();
      await shoot(`editor-more-menu-390-${theme}`);
      await closeAll();
      await page.locator('.note-open').evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await shoot(`editor-390-end-${theme}`);

      await go(`#/trash?note=${gone.id}`);
      await page.getByTestId('trash-banner').waitFor();
      await shoot(`trashed-390-${theme}`);

      await go('#/notebooks');
      await page.getByTestId('notebook-table').waitFor();
      await shoot(`notebooks-390-${theme}`);
      await page.getByTestId('manage-main').click();
      await page.getByRole('dialog').waitFor();
      await shoot(`prompt-390-${theme}`);
      await closeAll();

      await go('#/tags');
      await page.getByTestId('tag-group').first().waitFor();
      await shoot(`tags-390-${theme}`);
    }
    await call(page, 'setTheme', { theme: 'system' });
    console.log(`screenshots in ${outDir}`);
  } finally {
    await b.stop();
  }
});

// The empty states a new user sees first, in both palettes, wide and narrow: a new library, an
// empty notebook reached from a list of ten notes, no templates, an empty trash, no tags.
it('takes pictures of the empty states', async () => {
  mkdirSync(outDir, { recursive: true });
  for (const theme of ['light', 'dark'] as const) {
    // A browser of its own: a new device with an empty library.
    const b = await startBrowser();
    try {
      const { page } = b;
      await openApp(page, server.url);
      await call(page, 'setTheme', { theme });
      const shoot = async (name: string) => {
        await page.evaluate(() => document.fonts.ready);
        const file = path.join(outDir, `${name}.png`);
        await page.screenshot({ path: file, animations: 'disabled' });
        assert.ok(statSync(file).size > 10000, `${file} holds a picture`);
      };
      // In the application (no page load), as a user moves between views.
      const show = async (fragment: string, title: string) => {
        await page.evaluate((f) => {
          location.hash = f;
        }, fragment);
        await page.getByTestId('list-title').getByText(title, { exact: true }).waitFor();
      };
      const emptyList = async () => {
        await page.getByTestId('list-empty').waitFor();
        const button = page.getByTestId('list-empty').locator('button');
        if ((await button.count()) > 0) {
          const r = await button.evaluate((el) => el.getBoundingClientRect().bottom);
          assert.ok(r <= (page.viewportSize()?.height ?? 0), 'the button is inside the window');
        }
      };

      await page.setViewportSize({ width: 1280, height: 820 });
      await openApp(page, server.url);
      await emptyList();
      await shoot(`empty-start-1280-${theme}`);
      await page.setViewportSize({ width: 390, height: 844 });
      await emptyList();
      await shoot(`empty-start-390-${theme}`);

      await page.setViewportSize({ width: 1280, height: 820 });
      await page.evaluate(() => {
        location.hash = '#/tags';
      });
      await page.getByTestId('manage-empty').waitFor();
      await shoot(`empty-tags-1280-${theme}`);

      for (let i = 1; i <= 10; i++) await call(page, 'createNote', { fields: { title: `Piezīme ${i}`, content: '<p>Teksts</p>' } });
      const empty = await call<{ id: string }>(page, 'createNotebook', { name: 'Tukšā' });
      await show('#/all', 'Piezīmes');
      await page.getByTestId('list-count').getByText('10 piezīmes').waitFor();
      await show(`#/notebook/${empty.id}`, 'Tukšā');
      await emptyList();
      await shoot(`empty-notebook-1280-${theme}`);
      await show('#/templates', 'Veidnes');
      await emptyList();
      await shoot(`empty-templates-1280-${theme}`);
      await show('#/trash', 'Atkritne');
      await emptyList();
      await shoot(`empty-trash-1280-${theme}`);

      await page.setViewportSize({ width: 390, height: 844 });
      await show('#/all', 'Piezīmes');
      await page.getByTestId('list-count').getByText('10 piezīmes').waitFor();
      await show(`#/notebook/${empty.id}`, 'Tukšā');
      await emptyList();
      await shoot(`empty-notebook-390-${theme}`);
      await call(page, 'setTheme', { theme: 'system' });
    } finally {
      await b.stop();
    }
  }
  console.log(`screenshots in ${outDir}`);
});
