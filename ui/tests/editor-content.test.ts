// The note body editor on its own: canonical HTML, reading foreign HTML, typing rules, links
// and the toolbar. The editor module is bundled in memory and loaded into a blank page.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { keys, mod, startBrowser, type Browser } from './harness';
import { loadEditorPage } from './support/editor_page';
import { LINK, TASK } from './support/editor_html';
import { isAllowedLink } from '../editor/links';
import type { Page } from 'playwright-core';

let browser: Browser;
let page: Page;

const mount = (html: string, options: { editable?: boolean; toolbar?: boolean; views?: boolean } = {}) =>
  page.evaluate(([h, o]) => (window as any).qm.mount(h, o), [html, options] as const) as Promise<string>;
const html = () => page.evaluate(() => (window as any).qm.html()) as Promise<string>;
const changes = () => page.evaluate(() => (window as any).qm.current.changes) as Promise<number>;

before(async () => {
  browser = await startBrowser();
  page = browser.page;
  await loadEditorPage(page);
});
after(async () => {
  await browser?.stop();
});

describe('canonical HTML', () => {
  const cases: { name: string; input: string; expected: string }[] = [
    {
      name: 'nested checklist, empty data-checked read as checked',
      input:
        '<ul data-type="taskList"><li data-type="taskItem" data-checked="true"><p>a</p>' +
        '<ul data-type="taskList"><li data-type="taskItem" data-checked=""><p>b</p></li></ul></li>' +
        '<li data-type="taskItem" data-checked="false"><p>c &amp; d</p></li></ul>',
      expected: `<ul data-type="taskList">${TASK(true, `<p>a</p><ul data-type="taskList">${TASK(true, '<p>b</p>')}</ul>`)}${TASK(false, '<p>c &amp; d</p>')}</ul>`,
    },
    {
      name: 'canonical checklist is read back from its div',
      input: `<ul data-type="taskList">${TASK(false, '<p>x</p>')}</ul>`,
      expected: `<ul data-type="taskList">${TASK(false, '<p>x</p>')}</ul>`,
    },
    {
      name: 'table with widths from colgroup: one column without width',
      input: '<table><colgroup><col width="120"><col></colgroup><tbody><tr><th>A</th><th><p>B</p></th></tr><tr><td></td><td>x</td></tr></tbody></table>',
      expected:
        '<table style="min-width: 145px"><colgroup><col style="width: 120px"><col style="min-width: 25px"></colgroup><tbody>' +
        '<tr><th colwidth="120"><p>A</p></th><th><p>B</p></th></tr><tr><td colwidth="120"><p></p></td><td><p>x</p></td></tr></tbody></table>',
    },
    {
      name: 'table with every width, a span and alignment; thead is transparent',
      input:
        '<table><thead><tr><th colspan="2" colwidth="100,20" style="text-align: center">H</th><th colwidth="80">I</th></tr></thead>' +
        '<tbody><tr><td colwidth="100" align="right">1</td><td colwidth="20">2</td><td colwidth="80">3</td></tr></tbody></table>',
      expected:
        '<table style="width: 200px"><colgroup><col style="width: 100px"><col style="width: 25px"><col style="width: 80px"></colgroup><tbody>' +
        '<tr><th colspan="2" colwidth="100,20" style="text-align: center"><p>H</p></th><th colwidth="80"><p>I</p></th></tr>' +
        '<tr><td colwidth="100" style="text-align: right"><p>1</p></td><td colwidth="20"><p>2</p></td><td colwidth="80"><p>3</p></td></tr></tbody></table>',
    },
    {
      name: 'marks nest a, span, strong, code, em, s, u, mark whatever the input order',
      input:
        '<p><mark data-color="#fde68a"><u><s><em><strong><span style="color: #dc2626"><a href="https://example.lv/?a=1&amp;b=2" title="T">l</a></span></strong></em></s></u></mark></p>',
      expected:
        `<p><a ${LINK} href="https://example.lv/?a=1&amp;b=2" title="T"><span style="color: #dc2626"><strong><em><s><u>` +
        '<mark data-color="#fde68a" style="background-color: #fde68a; color: inherit">l</mark></u></s></em></strong></span></a></p>',
    },
    {
      name: 'marks stay open across neighbouring text',
      input: '<p><strong>a<em>b</em>c</strong> <mark>m</mark> <mark style="background-color: #bbf7d0">g</mark></p>',
      expected:
        '<p><strong>a<em>b</em>c</strong> <mark>m</mark> <mark data-color="#bbf7d0" style="background-color: #bbf7d0; color: inherit">g</mark></p>',
    },
    { name: 'h4 is read as a paragraph', input: '<h4>Title</h4>', expected: '<p>Title</p>' },
    {
      name: 'headings, alignment, line break and rule',
      input: '<h1>A</h1><h2 style="text-align:center">B</h2><h3>C</h3><h6>D</h6><p style="text-align: justify">a<br>b</p><hr>',
      expected: '<h1>A</h1><h2 style="text-align: center">B</h2><h3>C</h3><p>D</p><p style="text-align: justify">a<br>b</p><hr>',
    },
    {
      name: 'unknown blocks give their content, inline runs become paragraphs',
      input: '<div><section>one <b>two</b><article><h5>three</h5></article>four</section><figure>five</figure></div>',
      expected: '<p>one <strong>two</strong></p><p>three</p><p>four</p><p>five</p>',
    },
    {
      name: 'unknown inline elements give their text',
      input: '<p>E=mc<sup>2</sup> <font color="red">red</font> <small>s</small> <span>plain</span></p>',
      expected: '<p>E=mc2 red s plain</p>',
    },
    {
      name: 'b, i and inline styles',
      input:
        '<p><b>b</b> <b style="font-weight: normal">n</b> <i>i</i> <i style="font-style: normal">n</i> ' +
        '<span style="font-weight: 700">w</span> <strong><span style="font-weight: 400">x</span></strong> ' +
        '<span style="font-style: italic">y</span> <span style="text-decoration: underline line-through">z</span> <del>d</del> <strike>k</strike></p>',
      expected: '<p><strong>b</strong> n <em>i</em> n <strong>w</strong> x <em>y</em> <s><u>z</u></s> <s>d</s> <s>k</s></p>',
    },
    {
      name: 'styles of nested spans are merged',
      input: '<p><span style="color: #2563eb"><span style="font-size: 20px">blue</span></span><span style="font-size: 9px">plain</span></p>',
      expected: '<p><span style="color: #2563eb">blue</span>plain</p>',
    },
    {
      name: 'inline code excludes other marks',
      input: '<p><strong><code>x</code></strong> <a href="https://a.lv"><code>y</code></a></p>',
      expected: '<p><code>x</code> <code>y</code></p>',
    },
    {
      name: 'list items wrap inline content; an item beginning with a list gets a paragraph first',
      input: '<ul><li>one</li><li><ul><li>n</li></ul></li></ul><ol start="3" style="list-style-type: lower-alpha"><li>a</li></ol><ol start="1" type="1"><li><p></p></li></ol>',
      expected: '<ul><li><p>one</p></li><li><p></p><ul><li><p>n</p></li></ul></li></ul><ol start="3" type="a"><li><p>a</p></li></ol><ol><li><p></p></li></ol>',
    },
    {
      name: 'ordered list type from its first item',
      input: '<ol><li style="list-style-type: upper-roman">a</li></ol><blockquote>q<p>r</p></blockquote>',
      expected: '<ol type="I"><li><p>a</p></li></ol><blockquote><p>q</p><p>r</p></blockquote>',
    },
    {
      name: 'white space collapses except in pre; code language from the class',
      input: '<p>  a \n\n  b  </p><pre><code class="language-js x">  if (a &lt; b)\n    go();</code></pre>',
      expected: '<p>a b</p><pre><code class="language-js">  if (a &lt; b)\n    go();</code></pre>',
    },
    {
      name: 'escaping of text and attributes',
      input: '<p>a&nbsp;b &amp; &lt;tag&gt; "q" \'s\'</p><p><a href="https://x.lv/&quot;">q</a></p>',
      expected: `<p>a&nbsp;b &amp; &lt;tag&gt; "q" 's'</p><p><a ${LINK} href="https://x.lv/&quot;">q</a></p>`,
    },
    {
      name: 'disallowed link addresses keep only their text',
      input: '<p><a href="javascript:alert(1)">x</a> <a href="data:text/html,1">y</a> <a>z</a> <a href="#/all?note=n1">note</a></p>',
      expected: `<p>x y z <a ${LINK} href="#/all?note=n1">note</a></p>`,
    },
    {
      name: 'bound picture drops its src; an img without id or src is dropped; data addresses kept',
      input:
        '<p>t</p><img data-attachment-id="A1" src="https://x.lv/y.png" alt="kaķis.png" width="300"><img alt="nothing">' +
        '<img src="data:image/png;base64,iVBORw0KGgo=" title="t">',
      expected: '<p>t</p><img alt="kaķis.png" width="300" data-attachment-id="A1"><img src="data:image/png;base64,iVBORw0KGgo=" title="t">',
    },
    {
      name: 'file block written empty gets its text; its own text is ignored',
      input:
        '<div data-type="attachment" data-attachment-id="F1" data-name="a &quot;b&quot;.pdf" data-size="1234" data-mime="application/pdf"></div>' +
        '<div data-type="attachment" data-attachment-id="F2" data-name="x.bin" data-mime="">old text</div>',
      expected:
        '<div data-type="attachment" data-attachment-id="F1" data-name="a &quot;b&quot;.pdf" data-size="1234" data-mime="application/pdf">📎 a "b".pdf</div>' +
        '<div data-type="attachment" data-attachment-id="F2" data-name="x.bin">📎 x.bin</div>',
    },
    { name: 'empty document', input: '', expected: '' },
    { name: 'empty paragraphs and headings', input: '<p></p><h1></h1><p> </p>', expected: '' },
    { name: 'only an empty checklist item', input: '<ul data-type="taskList"><li data-type="taskItem" data-checked="false"><p></p></li></ul>', expected: '' },
    { name: 'only an empty table', input: '<table><tbody><tr><th><p></p></th></tr><tr><td></td></tr></tbody></table>', expected: '' },
    { name: 'only a rule is not empty', input: '<hr>', expected: '<hr>' },
    { name: 'only a line break is not empty', input: '<p><br></p>', expected: '<p><br></p>' },
    { name: 'only a picture is not empty', input: '<img data-attachment-id="P">', expected: '<img data-attachment-id="P">' },
  ];

  for (const c of cases) {
    test(c.name, async () => {
      assert.equal(await mount(c.input), c.expected);
      // Canonical HTML reads back to itself.
      assert.equal(await mount(c.expected), c.expected);
    });
  }
});

describe('editor handle', () => {
  test('loading, setHtml and clicking raise no change; typing does', async () => {
    await mount('<p>first</p><table><tbody><tr><td>x</td></tr></tbody></table>');
    await page.click('.qm-body p');
    assert.equal(await changes(), 0);
    await page.evaluate(() => (window as any).qm.current.handle.setHtml('<p>second version</p>'));
    assert.equal(await changes(), 0);
    assert.equal(await html(), '<p>second version</p>');
    await page.keyboard.type('!');
    assert.equal(await changes(), 1);
  });

  test('clearing every character gives the empty string', async () => {
    await mount('<h1>T</h1><ul data-type="taskList"><li data-type="taskItem"><p>x</p></li></ul><table><tbody><tr><td>c</td></tr></tbody></table>');
    await page.click('.qm-body h1');
    await page.keyboard.press(`${mod}+a`);
    await page.keyboard.press('Backspace');
    assert.equal(await html(), '');
    assert.equal(await page.evaluate(() => (window as any).qm.current.handle.isEmpty()), true);
  });

  test('setHtml keeps the selection where it still exists', async () => {
    await mount('<p>abcdef</p>');
    await page.evaluate(() => (window as any).qm.select(3, 5));
    await page.evaluate(() => (window as any).qm.current.handle.setHtml('<p>abcdefgh</p>'));
    const sel = await page.evaluate(() => {
      const { from, to } = (window as any).qm.current.handle.editor.state.selection;
      return [from, to];
    });
    assert.deepEqual(sel, [3, 5]);
  });

  test('placeholder shows only while the document is empty', async () => {
    await mount('');
    const shown = () =>
      page.evaluate(() => {
        const el = document.querySelector('.qm-body .is-editor-empty');
        return el ? getComputedStyle(el, '::before').content : null;
      });
    assert.equal(await shown(), '"Sāc rakstīt vai ievelc failu…"');
    await page.click('.qm-body');
    await page.keyboard.type('x');
    assert.equal(await shown(), null);
  });

  test('read-only body takes no typing; editable again takes it', async () => {
    await mount('<p>ro</p>', { editable: false });
    await page.click('.qm-body');
    await page.keyboard.type('zz');
    assert.equal(await html(), '<p>ro</p>');
    await page.evaluate(() => (window as any).qm.current.handle.setEditable(true));
    // Focus is immediate: keys typed right after it land in the body.
    await page.evaluate(() => (window as any).qm.current.handle.focus('end'));
    await page.keyboard.type('!');
    assert.equal(await html(), '<p>ro!</p>');
  });

  test('pictures and file blocks are drawn by the views passed in', async () => {
    const stored = '<img alt="a.png" data-attachment-id="I1"><div data-type="attachment" data-attachment-id="F1" data-name="f.txt">📎 f.txt</div>';
    assert.equal(await mount(stored, { views: true }), stored);
    const drawn = await page.evaluate(() => [...document.querySelectorAll('.qm-body .test-view')].map((e) => e.textContent));
    assert.deepEqual(drawn, ['image:I1', 'file:F1']);
  });

  test('a checklist box toggles its item; not in a read-only body', async () => {
    const item = (checked: boolean) => `<ul data-type="taskList">${TASK(checked, '<p>x</p>')}</ul>`;
    await mount(item(false));
    await page.click('.qm-body input[type="checkbox"]');
    assert.equal(await html(), `${item(true)}<p></p>`);
    await mount(item(false), { editable: false });
    await page.click('.qm-body input[type="checkbox"]');
    assert.equal(await html(), item(false));
    assert.equal(await page.isChecked('.qm-body input[type="checkbox"]'), false);
  });

  test('typing pauses over 500 ms start a new undo step', async () => {
    await mount('');
    await page.click('.qm-body');
    await page.keyboard.type('one');
    // The pause itself is what is tested.
    await page.waitForTimeout(650);
    await page.keyboard.type(' two');
    await page.keyboard.press(`${mod}+z`);
    assert.equal(await html(), '<p>one</p>');
  });

  test('dragging a column border resizes it and writes the widths', async () => {
    await mount('<table><tbody><tr><th><p>A</p></th><th><p>B</p></th></tr><tr><td><p>1</p></td><td><p>2</p></td></tr></tbody></table><p></p>');
    const box = (await page.locator('.qm-body th').first().boundingBox())!;
    const x = box.x + box.width - 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x - 20, y);
    await page.mouse.move(x, y);
    await page.waitForSelector('.qm-body .column-resize-handle');
    await page.mouse.down();
    await page.mouse.move(x + 40, y, { steps: 4 });
    await page.mouse.up();
    const out = await html();
    const m = out.match(/^<table style="min-width: (\d+)px"><colgroup><col style="width: (\d+)px"><col style="min-width: 25px"><\/colgroup><tbody><tr><th colwidth="(\d+)">/);
    assert.ok(m, out);
    assert.equal(m[2], m[3]);
    assert.equal(Number(m[1]), Number(m[2]) + 25);
    assert.ok(Math.abs(Number(m[2]) - (box.width + 40)) <= 3, `width ${m[2]} after dragging from ${box.width}`);
  });

  test('word and character counts treat leaves as spaces', async () => {
    await mount('<p>viens divi</p><p>trīs<br>četri</p><hr>');
    const counts = await page.evaluate(() => (window as any).qm.current.handle.counts());
    // "viens divi" + "trīs" + " " + "četri" + " " joined without separators.
    assert.deepEqual(counts, { words: 4, characters: 10 + 4 + 1 + 5 + 1 });
  });
});

describe('typing rules', () => {
  const cases: { typed: string; expected: string }[] = [
    { typed: '# Title', expected: '<h1>Title</h1><p></p>' },
    { typed: '### Small', expected: '<h3>Small</h3><p></p>' },
    { typed: '#### four', expected: '<p>#### four</p>' },
    { typed: '- item', expected: '<ul><li><p>item</p></li></ul><p></p>' },
    { typed: '+ plus', expected: '<ul><li><p>plus</p></li></ul><p></p>' },
    { typed: '1. first', expected: '<ol><li><p>first</p></li></ol><p></p>' },
    { typed: '> quote', expected: '<blockquote><p>quote</p></blockquote><p></p>' },
    { typed: '[ ] task', expected: `<ul data-type="taskList">${TASK(false, '<p>task</p>')}</ul><p></p>` },
    { typed: '[x] done', expected: `<ul data-type="taskList">${TASK(true, '<p>done</p>')}</ul><p></p>` },
    { typed: '**bold** x', expected: '<p><strong>bold</strong> x</p>' },
    { typed: '__bold__ x', expected: '<p><strong>bold</strong> x</p>' },
    { typed: 'an *it* x', expected: '<p>an <em>it</em> x</p>' },
    { typed: '~~gone~~ x', expected: '<p><s>gone</s> x</p>' },
    { typed: 'a `c` x', expected: '<p>a <code>c</code> x</p>' },
    { typed: '==hi== x', expected: '<p><mark>hi</mark> x</p>' },
    { typed: '```js x', expected: '<pre><code class="language-js">x</code></pre><p></p>' },
    { typed: '~~~ y', expected: '<pre><code>y</code></pre><p></p>' },
    { typed: '---', expected: '<hr><p></p>' },
    { typed: '![kaķis](https://x.lv/k.png)', expected: '<img src="https://x.lv/k.png" alt="kaķis"><p></p>' },
    { typed: 'a ![b](data:image/png;base64,iVBO "T")', expected: '<p>a </p><img src="data:image/png;base64,iVBO" alt="b" title="T"><p></p>' },
    { typed: 'see example.com ', expected: `<p>see <a ${LINK} href="https://example.com">example.com</a> </p>` },
  ];
  for (const c of cases) {
    test(`typing ${JSON.stringify(c.typed)}`, async () => {
      await mount('');
      await page.click('.qm-body');
      await page.keyboard.type(c.typed);
      assert.equal(await html(), c.expected);
    });
  }

  // Some of these chords are browser shortcuts in Chromium (⌘E, ⇧⌘B, ⇧⌘H), so the key events
  // go to the body directly, as the desktop web view delivers them.
  const chord = (combo: string) =>
    page.evaluate((c) => {
      const parts = c.split('+');
      const key = parts.pop()!;
      const shift = parts.includes('Shift');
      const init: KeyboardEventInit = {
        key: shift && key.length === 1 ? key.toUpperCase() : key,
        code: /^[a-z]$/i.test(key) ? `Key${key.toUpperCase()}` : `Digit${key}`,
        keyCode: key.toUpperCase().charCodeAt(0),
        ctrlKey: parts.includes('Control'),
        metaKey: parts.includes('Meta'),
        altKey: parts.includes('Alt'),
        shiftKey: shift,
        bubbles: true,
        cancelable: true,
      } as KeyboardEventInit;
      document.querySelector('.qm-body')!.dispatchEvent(new KeyboardEvent('keydown', init));
    }, combo);
  const keys: { name: string; keys: string[]; expected: string }[] = [
    { name: 'bold', keys: [`${mod}+b`], expected: '<p><strong>text</strong></p>' },
    { name: 'strike', keys: [`${mod}+Shift+s`], expected: '<p><s>text</s></p>' },
    { name: 'inline code', keys: [`${mod}+e`], expected: '<p><code>text</code></p>' },
    { name: 'highlight', keys: [`${mod}+Shift+h`], expected: '<p><mark>text</mark></p>' },
    { name: 'heading 2', keys: [`${mod}+Alt+2`], expected: '<h2>text</h2><p></p>' },
    { name: 'heading then paragraph', keys: [`${mod}+Alt+1`, `${mod}+Alt+0`], expected: '<p>text</p><p></p>' },
    { name: 'checklist', keys: [`${mod}+Shift+9`], expected: `<ul data-type="taskList">${TASK(false, '<p>text</p>')}</ul><p></p>` },
    { name: 'ordered list', keys: [`${mod}+Shift+7`], expected: '<ol><li><p>text</p></li></ol><p></p>' },
    { name: 'block quote', keys: [`${mod}+Shift+b`], expected: '<blockquote><p>text</p></blockquote><p></p>' },
    { name: 'centre', keys: [`${mod}+Shift+e`], expected: '<p style="text-align: center">text</p>' },
    { name: 'undo', keys: [`${mod}+b`, `${mod}+z`], expected: '<p>text</p>' },
    { name: 'redo', keys: [`${mod}+b`, `${mod}+z`, `${mod}+y`], expected: '<p><strong>text</strong></p>' },
  ];
  for (const c of keys) {
    test(`keys: ${c.name}`, async () => {
      await mount('<p>text</p>');
      await page.evaluate(() => (window as any).qm.select(1, 5));
      for (const k of c.keys) await chord(k);
      assert.equal(await html(), c.expected);
    });
  }

  test('line break, list split, indent and outdent', async () => {
    await mount('');
    await page.click('.qm-body');
    await page.keyboard.type('[ ] a');
    await page.keyboard.press('Enter');
    await page.keyboard.type('b');
    await page.keyboard.press('Tab');
    await page.keyboard.press('Shift+Enter');
    await page.keyboard.type('c');
    assert.equal(await html(), `<ul data-type="taskList">${TASK(false, `<p>a</p><ul data-type="taskList">${TASK(false, '<p>b<br>c</p>')}</ul>`)}</ul><p></p>`);
    await page.keyboard.press('Shift+Tab');
    assert.equal(await html(), `<ul data-type="taskList">${TASK(false, '<p>a</p>')}${TASK(false, '<p>b<br>c</p>')}</ul><p></p>`);
  });

  test('⌘K in the body asks for the link prompt', async () => {
    await mount('<p>x</p>');
    await page.click('.qm-body');
    await page.keyboard.press(`${mod}+k`);
    assert.equal(await page.evaluate(() => (window as any).qm.current.links), 1);
  });
});

describe('links', () => {
  // The same table as the core's link rule test, plus a few more.
  const addresses: [string, boolean][] = [
    ['https://example.lv', true],
    ['HTTP://EXAMPLE.LV', true],
    ['ftp://x', true],
    ['ftps://x', true],
    ['mailto:a@b.lv', true],
    ['tel:+37120000000', true],
    ['callto:x', true],
    ['sms:1', true],
    ['cid:part1', true],
    ['xmpp:a@b', true],
    ['#/all?note=1b2c', true],
    ['/relative', true],
    ['relative/path:with-colon-later', true],
    ['file.name', true],
    ['example.com', true],
    ['', true],
    ['1abc:x', true],
    ['javascript:alert(1)', false],
    ['JaVaScRiPt:alert(1)', false],
    ['  javascript:alert(1)', false],
    ['java\tscript:alert(1)', false],
    ['java\nscript:alert(1)', false],
    ['java\0script:x', false],
    ['\u2028javascript:x', false],
    ['java\u00a0script:x', false],
    ['java\u200bscript:x', false],
    ['vbscript:msgbox', false],
    ['data:text/html,<script>', false],
    ['file:///etc/passwd', false],
    ['blob:https://x/1', false],
    ['a+b.c-d:x', false],
    ['httpx:x', false],
    ['javascript1:x', false],
  ];
  test('isAllowedLink agrees with the core rule', () => {
    for (const [address, allowed] of addresses) assert.equal(isAllowedLink(address), allowed, JSON.stringify(address));
  });

  test('setLink: "https://" removes the whole link, a refused address changes nothing', async () => {
    await mount('<p><a href="https://a.lv">link</a> text</p>');
    await page.evaluate(() => (window as any).qm.select(3, 3));
    assert.equal(await page.evaluate(() => (window as any).qm.setLink('javascript:alert(1)')), false);
    assert.equal(await html(), `<p><a ${LINK} href="https://a.lv">link</a> text</p>`);
    assert.equal(await page.evaluate(() => (window as any).qm.setLink('https://b.lv')), true);
    assert.equal(await html(), `<p><a ${LINK} href="https://b.lv">link</a> text</p>`);
    assert.equal(await page.evaluate(() => (window as any).qm.setLink('https://')), true);
    assert.equal(await html(), '<p>link text</p>');
  });

  test('setLink on a selection, and with no selection inserts the address', async () => {
    await mount('<p>one two</p>');
    await page.evaluate(() => (window as any).qm.select(5, 8));
    await page.evaluate(() => (window as any).qm.setLink('#/all?note=abc'));
    assert.equal(await html(), `<p>one <a ${LINK} href="#/all?note=abc">two</a></p>`);
    await page.evaluate(() => (window as any).qm.select(1, 1));
    await page.evaluate(() => (window as any).qm.setLink('mailto:a@b.lv'));
    assert.equal(await html(), `<p><a ${LINK} href="mailto:a@b.lv">mailto:a@b.lv</a>one <a ${LINK} href="#/all?note=abc">two</a></p>`);
  });

  test('pasting an address over a selection links it; a refused one is pasted as text', async () => {
    const paste = (text: string) =>
      page.evaluate((t) => {
        const dt = new DataTransfer();
        dt.setData('text/plain', t);
        document.querySelector('.qm-body')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
      }, text);
    await mount('<p>click here</p>');
    await page.evaluate(() => (window as any).qm.select(7, 11));
    await paste('https://example.lv/page');
    assert.equal(await html(), `<p>click <a ${LINK} href="https://example.lv/page">here</a></p>`);
  });

  test('pasted HTML is read with the same rules', async () => {
    await mount('');
    await page.click('.qm-body');
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData('text/html', '<meta charset="utf-8"><ul><li><ul><li>n</li></ul></li></ul><h5>h</h5><a href="javascript:x()">j</a>');
      dt.setData('text/plain', 'n h j');
      document.querySelector('.qm-body')!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
    });
    assert.equal(await html(), '<ul><li><p></p><ul><li><p>n</p></li></ul></li></ul><p>h</p><p>j</p>');
  });

  test('a click on a link does not open it', async () => {
    for (const editable of [true, false]) {
      await mount('<p><a href="https://example.invalid/">go</a></p>', { editable });
      const prevented = await page.evaluate(() => {
        const a = document.querySelector('.qm-body a')!;
        const e = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0 });
        a.dispatchEvent(e);
        return e.defaultPrevented;
      });
      assert.equal(prevented, true, `editable ${editable}`);
    }
  });
});

describe('toolbar', () => {
  const button = (title: string) => page.locator(`.fmt-toolbar button[title="${title}"]`);
  const bodyFocused = () => page.evaluate(() => document.activeElement === document.querySelector('.qm-body'));

  test('buttons act on the selection, keep the focus in the body and show pressed state', async () => {
    await mount('<p>word</p>', { toolbar: true });
    assert.equal(await page.getAttribute('.fmt-toolbar', 'aria-label'), 'Formatēšana');
    assert.equal(await button(keys('Atsaukt (⌘Z)')).isDisabled(), true);
    await page.evaluate(() => (window as any).qm.select(1, 5));
    await button(keys('Treknraksts (⌘B)')).click();
    assert.equal(await html(), '<p><strong>word</strong></p>');
    assert.equal(await bodyFocused(), true);
    assert.equal(await button(keys('Treknraksts (⌘B)')).getAttribute('aria-pressed'), 'true');
    assert.equal(await button(keys('Slīpraksts (⌘I)')).getAttribute('aria-pressed'), 'false');
    assert.equal(await button(keys('Atsaukt (⌘Z)')).isDisabled(), false);
    await button(keys('Kontrolsaraksts (⇧⌘T)')).click();
    assert.equal(await html(), `<ul data-type="taskList">${TASK(false, '<p><strong>word</strong></p>')}</ul><p></p>`);
    await button(keys('Atsaukt (⌘Z)')).click();
    await button(keys('Atsaukt (⌘Z)')).click();
    assert.equal(await html(), '<p>word</p>');
    assert.equal(await bodyFocused(), true);
  });

  test('colour, highlight, block type, table and alignment menus', async () => {
    await mount('<p>word</p>', { toolbar: true });
    const choose = async (title: string | null, label: string) => {
      await page.evaluate(() => (window as any).qm.select(1, 5));
      if (title) await button(title).click();
      else await page.locator('[data-testid="fmt-block-type"]').click();
      await page.locator('.menu-item', { hasText: label }).first().click();
    };
    await choose('Teksta krāsa', 'Sarkana');
    assert.equal(await html(), '<p><span style="color: #dc2626">word</span></p>');
    assert.equal(await bodyFocused(), true);
    await choose('Iezīmēt', 'Zaļš');
    assert.equal(await html(), '<p><span style="color: #dc2626"><mark data-color="#bbf7d0" style="background-color: #bbf7d0; color: inherit">word</mark></span></p>');
    assert.equal(await button('Iezīmēt').getAttribute('aria-pressed'), 'true');
    await choose('Iezīmēt', 'Noņemt iezīmējumu');
    await choose('Teksta krāsa', 'Noklusējuma');
    assert.equal(await html(), '<p>word</p>');
    await choose(null, 'Virsraksts 2');
    assert.equal(await html(), '<h2>word</h2><p></p>');
    assert.equal(await page.locator('[data-testid="fmt-block-type"]').innerText(), 'Virsraksts 2');
    await choose('Līdzinājums', 'Pa labi');
    assert.equal(await html(), '<h2 style="text-align: right">word</h2><p></p>');
    assert.equal(await button('Līdzinājums').getAttribute('aria-pressed'), 'true');
    await choose(null, 'Teksts');
    await choose('Tabula', 'Ievietot tabulu 2×4');
    const shape = await page.evaluate(() => {
      const rows = [...document.querySelectorAll('.qm-body table tr')];
      return rows.map((r) => [...r.children].map((c) => c.tagName).join(','));
    });
    assert.deepEqual(shape, ['TH,TH', 'TD,TD', 'TD,TD', 'TD,TD']);
    assert.equal(await button('Tabula').getAttribute('aria-pressed'), 'true');
    await button('Tabula').click();
    await page.locator('.menu-item', { hasText: 'Dzēst tabulu' }).click();
    assert.equal(await page.locator('.qm-body table').count(), 0);
  });
});
