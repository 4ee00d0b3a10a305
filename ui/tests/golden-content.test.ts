// The golden corpus of note bodies, shared with the core's test (tests/content/golden): each
// NAME.in.html read into the real editor must be written exactly as NAME.out.html, which is what
// the core stores for it, and NAME.out.html must read back to itself.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBrowser, type Browser } from './harness';
import { loadEditorPage } from './support/editor_page';
import type { Page } from 'playwright-core';

const GOLDEN = join(import.meta.dirname, '..', '..', 'tests', 'content', 'golden');

let browser: Browser;
let page: Page;

const mount = (html: string) => page.evaluate((h) => (window as any).qm.mount(h, {}), html) as Promise<string>;

before(async () => {
  browser = await startBrowser();
  page = browser.page;
  await loadEditorPage(page);
});
after(async () => {
  await browser?.stop();
});

describe('golden corpus', () => {
  const names = readdirSync(GOLDEN)
    .filter((f) => f.endsWith('.in.html'))
    .map((f) => f.slice(0, -'.in.html'.length))
    .sort();
  test('the corpus is there', () => assert.ok(names.length >= 8, `${names.length} cases in ${GOLDEN}`));
  for (const name of names) {
    test(name, async () => {
      const input = readFileSync(join(GOLDEN, `${name}.in.html`), 'utf8');
      const expected = readFileSync(join(GOLDEN, `${name}.out.html`), 'utf8');
      assert.equal(await mount(input), expected);
      assert.equal(await mount(expected), expected);
    });
  }
});
