// The public pages beside the application, as a browser gets them from quillmark-web: the landing
// page of the desktop sign-in hands the provider's answer, unchanged, to the application's deep
// link and then offers it as a link; the account deletion page says how an account is deleted.
// Both run under the application's content security policy, in light and dark.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import type { Page } from 'playwright-core';
import { httpGet, serverForFile, startBrowser, withBrowser, type Browser } from './harness.ts';

const server = serverForFile();

type Watch = { navigations: string[]; violations: () => Promise<string[]>; closedAfter: () => Promise<number | null> };

// Records what the page tries: navigations the browser is asked for (the deep link never loads
// here), policy violations, and the moment it tries to close its tab.
async function watch(page: Page): Promise<Watch> {
  await page.addInitScript(() => {
    const w = window as unknown as { __violations: string[]; __closedAt: number | null; __start: number };
    w.__violations = [];
    w.__closedAt = null;
    w.__start = performance.now();
    document.addEventListener('securitypolicyviolation', (e) => w.__violations.push(`${e.violatedDirective} ${e.blockedURI}`));
    window.close = () => {
      w.__closedAt = performance.now() - w.__start;
    };
  });
  const cdp = await page.context().newCDPSession(page);
  const navigations: string[] = [];
  cdp.on('Page.frameRequestedNavigation', (e: { url: string }) => navigations.push(e.url));
  await cdp.send('Page.enable');
  return {
    navigations,
    violations: () => page.evaluate(() => (window as unknown as { __violations: string[] }).__violations),
    closedAfter: () => page.evaluate(() => (window as unknown as { __closedAt: number | null }).__closedAt),
  };
}

describe('desktop sign-in landing page', () => {
  // One browser, a fresh tab for each answer.
  let browser: Browser;
  before(async () => {
    browser = await startBrowser();
  });
  after(async () => {
    await browser?.stop();
  });
  const cases = [
    { name: 'a code', address: '?code=0a1b-2c&state=x%2By', failed: false },
    { name: 'an error in the query', address: '?error=access_denied&error_description=Consent+denied', failed: true },
    { name: 'an error in the fragment', address: '#error_description=Email+link+is+invalid', failed: true },
    { name: 'a code and an error elsewhere', address: '?code=abc#error=server_error', failed: true },
  ];
  for (const c of cases) {
    it(`hands ${c.name} to the application unchanged`, async () => {
      const page = await browser.context.newPage();
      try {
        const w = await watch(page);
        await page.goto(`${server.url}desktop-auth.html${c.address}`);
        const deepLink = `quillmark://auth-callback${c.address}`;
        const open = page.getByRole('link', { name: 'Atvērt Quillmark' });
        await open.waitFor();
        assert.equal(await open.getAttribute('href'), deepLink);
        await page.waitForFunction(() => (window as unknown as { __closedAt: number | null }).__closedAt !== null, null, { timeout: 5000 });
        assert.ok(w.navigations.includes(deepLink), `navigations: ${w.navigations.join(', ')}`);
        const heading = page.getByRole('heading', { level: 1 });
        const text = page.locator('p:visible');
        if (c.failed) {
          assert.equal(await heading.innerText(), 'Ielogošanās neizdevās');
          assert.equal(await text.innerText(), 'Atgriezies Quillmark lietotnē un mēģini vēlreiz.');
        } else {
          assert.equal(await heading.innerText(), 'Ielogošanās pabeigta');
          assert.equal(await text.innerText(), 'Quillmark lietotne atveras. Šo cilni vari aizvērt.');
        }
        assert.equal(await page.title(), 'Quillmark — ielogošanās');
        const closedAfter = (await w.closedAfter())!;
        assert.ok(closedAfter >= 1400, `closed after ${closedAfter} ms`);
        assert.deepEqual(await w.violations(), []);
      } finally {
        await page.close();
      }
    });
  }

  it('is not indexed, and is served with the application policy', async () => {
    const res = await httpGet(`${server.url}desktop-auth.html`);
    assert.equal(res.status, 200);
    assert.match(res.body, /<meta name="robots" content="noindex, nofollow">/);
    assert.match(String(res.headers['content-security-policy']), /script-src 'self'/);
    assert.doesNotMatch(res.body, /<script>|<script [^>]*>[^<]/, 'no inline script');
    const script = await httpGet(`${server.url}desktop-auth.js`);
    assert.equal(script.status, 200);
    assert.match(String(script.headers['content-type']), /text\/javascript/);
  });
});

describe('account deletion, privacy and terms pages', () => {
  it('tells how to delete an account, in light and dark', async () => {
    await withBrowser(async ({ page }) => {
      const w = await watch(page);
      await page.goto(`${server.url}delete-account.html`);
      assert.equal(await page.title(), 'Quillmark — konta dzēšana');
      assert.equal(await page.getByRole('heading', { level: 1 }).innerText(), 'Quillmark — konta un datu dzēšana');
      const body = await page.locator('body').innerText();
      for (const text of [
        'Kontu un visus ar to saistītos datus vari dzēst jebkurā brīdī.',
        'Kā dzēst kontu lietotnē',
        'Ja nevari pieteikties',
        'Pieprasījumu izpildām 30 dienu laikā.',
        'Kas tiek dzēsts',
        'Konts (e-pasta adrese un pieteikšanās dati)',
        'Visas piezīmes, piezīmju grāmatas, birkas, atgādinājumi un saglabātie meklējumi',
        'Visi pievienotie faili un attēli',
        'Dati no serveriem tiek dzēsti nekavējoties un neatgriezeniski. Mēs neglabājam kopijas pēc dzēšanas. Ierīcē saglabātā lokālā kopija tiek dzēsta, kad izdzēs lietotni vai izrakstīsies.',
      ]) {
        assert.ok(body.includes(text), text);
      }
      assert.doesNotMatch(body, /\{\{/, 'every deployment setting is filled');
      // Three numbered steps; the web app is this origin.
      const steps = page.locator('ol > li');
      assert.equal(await steps.count(), 3);
      assert.match(await steps.nth(0).innerText(), /iPhone, iPad vai Android/);
      assert.match(await steps.nth(1).innerText(), /„Iestatījumi”/);
      assert.match(await steps.nth(2).innerText(), /„Dzēst kontu”/);
      assert.equal(await steps.nth(0).locator('a').evaluate((a) => (a as HTMLAnchorElement).href), server.url);
      const mail = new URL((await page.locator('a[href^="mailto:"]').getAttribute('href'))!);
      assert.equal(mail.searchParams.get('subject'), 'Quillmark konta dzēšana');
      assert.equal(await page.locator('a[href^="mailto:"]').innerText(), mail.pathname);

      const look = () =>
        page.evaluate(() => ({
          width: document.body.getBoundingClientRect().width,
          background: getComputedStyle(document.documentElement).backgroundColor,
          text: getComputedStyle(document.body).color,
        }));
      await page.emulateMedia({ colorScheme: 'light' });
      const light = await look();
      await page.emulateMedia({ colorScheme: 'dark' });
      const dark = await look();
      assert.ok(light.width <= 720, `body ${light.width}px wide`);
      assert.equal(light.background, 'rgb(255, 255, 255)');
      assert.notEqual(dark.background, light.background);
      assert.notEqual(dark.text, light.text);
      assert.deepEqual(await w.violations(), []);
    });
  });

  it('privacy and terms say what is stored where and lead to the deletion page', async () => {
    for (const [file, title] of [
      ['privacy.html', 'Quillmark — privātums'],
      ['terms.html', 'Quillmark — lietošanas noteikumi'],
    ]) {
      const res = await httpGet(`${server.url}${file}`);
      assert.equal(res.status, 200, file);
      assert.ok(res.body.includes(`<title>${title}</title>`), file);
      assert.doesNotMatch(res.body, /\{\{/, file);
      assert.match(res.body, /href="delete-account.html"/, file);
    }
    const privacy = (await httpGet(`${server.url}privacy.html`)).body;
    for (const word of ['lokālā datubāzē', 'serveri', 'izsekošanas']) assert.ok(privacy.includes(word), word);
  });
});
