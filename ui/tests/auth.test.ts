// The sign-in screens against quillmark-backend through quillmark-web: a new account confirmed by
// its mailed link, the password reset, Google sign-in through the backend's local consent page
// (in the browser and as the desktop application does it), e-mail links opened while someone
// else is signed in, signing out with changes that would be lost, and deleting the account. Then
// what an attacker might put into the addresses.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import type { Page } from 'playwright-core';
import { call, freePort, startBrowser, startServer, type Browser, type Server } from './harness.ts';
import { PASSWORD, backendMissing, signInInBrowser, startBackend, type Backend } from './support/backend.ts';

const missing = backendMissing();
if (missing) console.log(`# skipped: signed-in devices need ${missing}`);

const signInScreen = (page: Page) => page.locator('[data-screen="sign-in"]');
const message = (page: Page) => page.getByTestId('sign-in-message');
const appShown = (page: Page) => page.locator('[data-testid="app"]').waitFor();
const signedInAs = async (page: Page) => ((await call(page, 'getSession')) as { user: { email: string } | null }).user?.email ?? null;

/** Files under `dir` (recursively) whose name starts with `prefix`. */
function filesStartingWith(dir: string, prefix: string): string[] {
  if (!existsSync(dir)) return [];
  return readdirSync(dir, { recursive: true, withFileTypes: true })
    .filter((e) => e.isFile() && e.name.startsWith(prefix))
    .map((e) => path.join(e.parentPath, e.name));
}

describe('sign-in screens against the local backend', { skip: missing ?? false }, () => {
  let backend: Backend;
  let server: Server;
  const browsers: Browser[] = [];
  const stamp = Date.now();
  const confirmed = `konts${stamp}@example.test`;

  const origin = () => new URL(server.url).origin;
  const browser = async () => {
    const b = await startBrowser();
    browsers.push(b);
    return b;
  };
  const lastMail = (to: string, kind: string) => {
    const mail = backend.mails().filter((m) => m.to === to && m.kind === kind).at(-1);
    assert.ok(mail, `a ${kind} mail to ${to}`);
    return mail.link;
  };
  /** A confirmed account made through the screens; its page is left signed in. */
  const signUpConfirmed = async (page: Page, email: string) => {
    await page.goto(server.url);
    await signInScreen(page).waitFor();
    await page.locator('.sign-in-links').getByRole('button', { name: 'Izveidot kontu' }).click();
    await page.getByPlaceholder('E-pasts', { exact: true }).fill(email);
    await page.getByPlaceholder('Atkārto e-pastu').fill(email);
    await page.getByPlaceholder('Parole', { exact: true }).fill(PASSWORD);
    await page.getByPlaceholder('Atkārto paroli').fill(PASSWORD);
    await page.getByTestId('sign-in-submit').click();
    await message(page).getByText('Nosūtījām apstiprinājuma saiti').waitFor();
    await page.goto(lastMail(email, 'signup'));
    await page.getByRole('button', { name: 'Turpināt' }).click();
    await appShown(page);
  };
  const signOutFromMenu = async (page: Page) => {
    await page.locator('.account-btn').click();
    await page.getByRole('menuitem', { name: 'Izrakstīties' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Izrakstīties' }).click();
    await signInScreen(page).waitFor();
  };

  before(async () => {
    backend = await startBackend({ confirmByMail: true, providers: true });
    // The desktop landing page is the web app's own: this server is the web app origin.
    const port = await freePort();
    server = await startServer({ port, env: { ...backend.env, QUILLMARK_WEB_APP_ORIGIN: `http://127.0.0.1:${port}` } });
  });
  after(async () => {
    for (const b of browsers) await b.stop();
    await server?.stop();
    await backend?.stop();
  });

  it('a new account: the meter and rules, the mailed link confirmed with "Turpināt", then signing in', async () => {
    const { page, context } = await browser();
    await page.goto(server.url);
    await signInScreen(page).waitFor();
    // Signing in: providers, divider, e-mail and password; no meter.
    assert.equal(await page.getByRole('button', { name: 'Turpināt ar Google' }).count(), 1);
    assert.equal(await page.getByText('vai ar e-pastu').count(), 1);
    assert.equal(await page.getByTestId('pw-meter').count(), 0);
    await page.locator('.sign-in-links').getByRole('button', { name: 'Izveidot kontu' }).click();
    await page.getByPlaceholder('E-pasts', { exact: true }).fill(confirmed);
    // The repeated e-mail refuses a paste: it must be typed.
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: server.url });
    await page.evaluate((t) => navigator.clipboard.writeText(t), confirmed);
    const repeat = page.getByPlaceholder('Atkārto e-pastu');
    await repeat.focus();
    await page.keyboard.press('Control+V');
    assert.equal(await repeat.inputValue(), '');
    await page.getByPlaceholder('E-pasts', { exact: true }).focus();
    await page.keyboard.press('Control+A');
    await page.keyboard.press('Control+V');
    assert.equal(await page.getByPlaceholder('E-pasts', { exact: true }).inputValue(), confirmed, 'pasting works elsewhere');
    // Letter case and blanks around the repetition do not matter.
    await repeat.fill(`  ${confirmed.toUpperCase()} `);

    const meter = page.getByTestId('pw-meter');
    const submit = page.getByTestId('sign-in-submit');
    const cases: { password: string; score: number; label: string }[] = [
      { password: 'Quillmark-2024-ok', score: 1, label: 'Vāja' },
      { password: 'abcdefghijkl', score: 1, label: 'Vāja' },
      { password: 'Ab1!efghij', score: 2, label: 'Vidēja' },
      { password: 'Ozols-7-Lapa!', score: 3, label: 'Laba' },
      { password: PASSWORD, score: 4, label: 'Stipra' },
    ];
    for (const c of cases) {
      await page.getByPlaceholder('Parole', { exact: true }).fill(c.password);
      await page.getByPlaceholder('Atkārto paroli').fill(c.password);
      await page.waitForFunction((s) => document.querySelector('[data-testid="pw-meter"]')?.classList.contains(`s${s}`), c.score);
      assert.equal(await meter.locator('.pw-bar span.on').count(), c.score, c.password);
      assert.equal(await meter.locator('.pw-label').innerText(), c.label);
      await page.waitForFunction((on) => (document.querySelector('[data-testid="sign-in-submit"]') as HTMLButtonElement).disabled === !on, c.score >= 3);
    }
    const rules = await page.getByTestId('pw-rules').locator('li').allInnerTexts();
    assert.deepEqual(rules, [
      '✓ Vismaz 12 rakstzīmes',
      '✓ Mazais un lielais burts',
      '✓ Cipars',
      '✓ Simbols (piem. ! ? # %)',
      '✓ E-pasta adreses sakrīt',
      '✓ Paroles sakrīt',
    ]);
    await page.getByPlaceholder('Atkārto paroli').fill(PASSWORD + 'x');
    await page.getByTestId('pw-rules').getByText('• Paroles sakrīt').waitFor();
    assert.equal(await submit.isDisabled(), true);
    await page.getByPlaceholder('Atkārto paroli').fill(PASSWORD);

    await submit.click();
    await message(page).getByText(`Nosūtījām apstiprinājuma saiti uz ${confirmed}. Atver to, lai aktivizētu kontu, un tad piesakies.`).waitFor();
    // Back on signing in, the e-mail kept and the passwords emptied.
    assert.equal(await submit.innerText(), 'Pieteikties');
    assert.equal(await page.getByPlaceholder('Parole', { exact: true }).inputValue(), '');

    // Not confirmed yet: the screen says so and offers the mail again.
    await page.getByPlaceholder('Parole', { exact: true }).fill(PASSWORD);
    await submit.click();
    await message(page).getByText('E-pasts vēl nav apstiprināts. Pārbaudi savu pastkastīti.').waitFor();
    const mailsBefore = backend.mails().length;
    await page.getByRole('button', { name: 'Nosūtīt apstiprinājumu vēlreiz' }).click();
    await message(page).getByText('Apstiprinājuma saite nosūtīta vēlreiz.').waitFor();
    assert.equal(backend.mails().length, mailsBefore + 1);

    // The mailed link leads here; the address loses the token, nothing is verified yet.
    const link = lastMail(confirmed, 'signup');
    assert.equal(new URL(link).origin, origin(), link);
    await page.goto(link);
    const screen = page.locator('[data-screen="email-link"]');
    await screen.waitFor();
    assert.equal(await screen.locator('.boot-title').innerText(), 'E-pasta apstiprināšana');
    assert.equal(await page.getByTestId('email-link-text').innerText(), 'Turpini tikai tad, ja šo kontu izveidoji tu pats.');
    assert.ok(!page.url().includes('token_hash'), page.url());
    await screen.getByRole('button', { name: 'Turpināt' }).click();
    await appShown(page);
    await page.locator('.account-btn').getByText(confirmed).waitFor();

    // Signed out, the password now signs in.
    await signOutFromMenu(page);
    await signInInBrowser(page, confirmed);

    // The same link again, signed out: it is spent.
    await signOutFromMenu(page);
    await page.goto(link);
    await page.getByRole('button', { name: 'Turpināt' }).click();
    await message(page).getByText('Saite vairs nav derīga. Pieprasi jaunu.').waitFor();
  });

  it('a wrong password is told in words', async () => {
    const { page } = await browser();
    await page.goto(server.url);
    await signInScreen(page).waitFor();
    await page.getByPlaceholder('E-pasts', { exact: true }).fill(confirmed);
    assert.equal(await page.getByTestId('sign-in-submit').isDisabled(), true, 'no password yet');
    await page.getByPlaceholder('Parole', { exact: true }).fill('nav-tā-parole');
    await page.getByTestId('sign-in-submit').click();
    assert.equal(await message(page).innerText(), 'Nepareizs e-pasts vai parole.');
    assert.equal(await message(page).getAttribute('class'), 'sign-in-message error');
  });

  it('a password reset through the mailed link and the new-password screen', async () => {
    const { page } = await browser();
    await page.goto(server.url);
    await signInScreen(page).waitFor();
    await page.getByRole('button', { name: 'Aizmirsi paroli?' }).click();
    assert.equal(await page.getByText('Atjauno paroli').count(), 1);
    assert.equal(await page.getByPlaceholder('Parole', { exact: true }).count(), 0);
    assert.equal(await page.getByRole('button', { name: 'Turpināt ar Apple' }).count(), 0);
    const submit = page.getByTestId('sign-in-submit');
    assert.equal(await submit.innerText(), 'Nosūtīt saiti');
    await page.getByPlaceholder('E-pasts', { exact: true }).fill('nav-adrese');
    assert.equal(await submit.isDisabled(), true);
    await page.getByPlaceholder('E-pasts', { exact: true }).fill(confirmed);
    await page.waitForFunction(() => !(document.querySelector('[data-testid="sign-in-submit"]') as HTMLButtonElement).disabled);
    await submit.click();
    await message(page).getByText('Ja konts eksistē, paroles atjaunošanas saite ir nosūtīta uz e-pastu.').waitFor();

    await page.goto(lastMail(confirmed, 'recovery'));
    const screen = page.locator('[data-screen="email-link"]');
    await screen.waitFor();
    assert.equal(await screen.locator('.boot-title').innerText(), 'Paroles atjaunošana');
    assert.equal(await page.getByTestId('email-link-text').innerText(), 'Turpini tikai tad, ja paroles atjaunošanu pieprasīji tu pats.');
    await screen.getByRole('button', { name: 'Turpināt' }).click();

    const form = page.locator('[data-screen="new-password"]');
    await form.waitFor();
    await form.getByText(`Izvēlies jaunu paroli kontam ${confirmed}`).waitFor();
    const save = page.getByTestId('new-password-save');
    const newPassword = 'Jauns-Kalns-93!';
    // The account's own name in the password makes it weak.
    const local = confirmed.split('@')[0];
    await page.getByPlaceholder('Jaunā parole').fill(`${local.toUpperCase()}-x1!`);
    await page.getByPlaceholder('Atkārto paroli').fill(`${local.toUpperCase()}-x1!`);
    await form.locator('.pw-meter.s1').waitFor();
    assert.equal(await save.isDisabled(), true);
    await page.getByPlaceholder('Jaunā parole').fill(newPassword);
    await page.getByPlaceholder('Atkārto paroli').fill(newPassword + '?');
    await form.getByText('• Paroles sakrīt').waitFor();
    assert.equal(await save.isDisabled(), true);
    await page.getByPlaceholder('Atkārto paroli').fill(newPassword);
    await form.getByText('✓ Paroles sakrīt').waitFor();
    await page.waitForFunction(() => !(document.querySelector('[data-testid="new-password-save"]') as HTMLButtonElement).disabled);
    await save.click();
    await appShown(page);

    await signOutFromMenu(page);
    await page.getByPlaceholder('E-pasts', { exact: true }).fill(confirmed);
    await page.getByPlaceholder('Parole', { exact: true }).fill(PASSWORD);
    await page.getByTestId('sign-in-submit').click();
    await message(page).getByText('Nepareizs e-pasts vai parole.').waitFor();
    await signInInBrowser(page, confirmed, newPassword);
  });

  it('Google sign-in in the browser goes through the consent page and back; a refusal is told', async () => {
    const { page } = await browser();
    const email = `google${stamp}@example.test`;
    await page.goto(server.url);
    await signInScreen(page).waitFor();
    await page.getByRole('button', { name: 'Turpināt ar Google' }).click();
    await page.waitForURL((u) => u.href.startsWith(`${backend.url}/auth/v1/authorize`));
    await page.getByLabel('E-pasts').fill(email);
    await page.getByRole('button', { name: 'Turpināt' }).click();
    await appShown(page);
    await page.locator('.account-btn').getByText(email).waitFor();
    assert.ok(!page.url().includes('code='), page.url());

    await signOutFromMenu(page);
    await page.getByRole('button', { name: 'Turpināt ar Google' }).click();
    await page.getByRole('button', { name: 'Atcelt' }).click();
    await signInScreen(page).waitFor();
    // The provider's description of the refusal is what is mapped.
    await message(page).getByText('Pieteikšanās tika atcelta.').waitFor();
    await page.waitForURL((u) => u.search === '' && u.hash === '#/all');
  });

  it('the desktop way: the address opens elsewhere, the landing page hands its code back by deep link', async () => {
    const { page } = await browser();
    const email = `desktop${stamp}@example.test`;
    await page.goto(server.url);
    await signInScreen(page).waitFor();
    // What the host does with the sign-in button: ask the core for the address (no page origin).
    const start = await call<{ address: string | null }>(page, 'startProviderSignIn', { provider: 'google', pageOrigin: null });
    assert.ok(start.address?.includes(encodeURIComponent(`${origin()}/desktop-auth.html`)), start.address ?? '');
    // The system browser: another profile, without the verifier.
    const system = await browser();
    await system.page.goto(start.address!);
    await system.page.getByLabel('E-pasts').fill(email);
    await system.page.getByRole('button', { name: 'Turpināt' }).click();
    await system.page.waitForURL((u) => u.pathname === '/desktop-auth.html');
    const handle = await system.page.waitForFunction(() => {
      const href = document.getElementById('open-app')?.getAttribute('href') ?? '';
      return href.includes('?') ? href : null;
    });
    const deepLink = (await handle.jsonValue()) as string;
    assert.match(deepLink, /^quillmark:\/\/auth-callback\?code=/);
    // The code alone is worth nothing in the other profile's hands.
    await system.page.goto(server.url);
    await signInScreen(system.page).waitFor();
    const elsewhere = await call<{ focus: boolean }>(system.page, 'handleAuthCallback', { link: deepLink });
    assert.equal(elsewhere.focus, true);
    assert.equal(await signedInAs(system.page), null);
    // The host raises the link as a window event; the application exchanges it.
    await page.evaluate((l) => window.dispatchEvent(new CustomEvent('quillmark:deep-link', { detail: [l] })), deepLink);
    await appShown(page);
    assert.equal(await signedInAs(page), email);
  });

  it('a confirmation link opened while another user is signed in signs that user out only on "Turpināt"', async () => {
    const a = await browser();
    const signedIn = `pirmais${stamp}@example.test`;
    await signUpConfirmed(a.page, signedIn);
    // Another account whose confirmation link reaches the first user's browser.
    const b = await browser();
    const other = `otrais${stamp}@example.test`;
    await b.page.goto(server.url);
    await signInScreen(b.page).waitFor();
    await b.page.locator('.sign-in-links').getByRole('button', { name: 'Izveidot kontu' }).click();
    await b.page.getByPlaceholder('E-pasts', { exact: true }).fill(other);
    await b.page.getByPlaceholder('Atkārto e-pastu').fill(other);
    await b.page.getByPlaceholder('Parole', { exact: true }).fill(PASSWORD);
    await b.page.getByPlaceholder('Atkārto paroli').fill(PASSWORD);
    await b.page.getByTestId('sign-in-submit').click();
    await message(b.page).getByText('Nosūtījām apstiprinājuma saiti').waitFor();
    const link = lastMail(other, 'signup');

    await a.page.goto(link);
    const screen = a.page.locator('[data-screen="email-link"]');
    await screen.waitFor();
    assert.equal(
      await a.page.getByTestId('email-link-text').innerText(),
      `Turpini tikai tad, ja šo kontu izveidoji tu pats. Tu esi pieteicies kā ${signedIn}: šajā pārlūkā tiksi izrakstīts no šī konta.`,
    );
    assert.equal(await signedInAs(a.page), signedIn, 'opening the link changes nothing');
    await screen.getByRole('button', { name: 'Atcelt' }).click();
    await appShown(a.page);
    assert.equal(await signedInAs(a.page), signedIn);

    await a.page.goto(link);
    await screen.getByRole('button', { name: 'Turpināt' }).click();
    await a.page.locator('.account-btn').getByText(other).waitFor();
    assert.equal(await signedInAs(a.page), other);
  });

  it('signing out with three changes the backend has not got, offline, warns in the danger style', async () => {
    const { page } = await browser();
    await signUpConfirmed(page, `bezsaiste${stamp}@example.test`);
    // The first note brings the default notebook; both reach the backend before the network goes.
    await page.getByTestId('new-note').click();
    await page.getByTestId('note-title').fill('Nulle');
    await page.waitForFunction(() => [...document.querySelectorAll('.card .card-title > span')].some((el) => el.textContent === 'Nulle'));
    await call(page, 'syncNow');
    await page.waitForFunction(() => document.querySelector('[data-testid="sync-status"]')?.classList.contains('sync-idle'));
    await page.evaluate(() => window.dispatchEvent(new Event('offline')));
    await page.waitForFunction(() => document.querySelector('[data-testid="sync-status"]')?.classList.contains('sync-offline'));
    for (const title of ['Viens', 'Divi', 'Trīs']) {
      await page.getByTestId('new-note').click();
      await page.getByTestId('note-title').fill(title);
      await page.waitForFunction((t) => [...document.querySelectorAll('.card .card-title > span')].some((el) => el.textContent === t), title);
    }
    await page.locator('.account-btn').click();
    await page.getByRole('menuitem', { name: 'Izrakstīties' }).click();
    const dialog = page.getByRole('dialog');
    const warning = dialog.getByText('izmaiņas vēl nav nosūtītas uz serveri (nav interneta) un pēc izrakstīšanās pazudīs.');
    await warning.waitFor();
    assert.equal(await warning.innerText(), '3 izmaiņas vēl nav nosūtītas uz serveri (nav interneta) un pēc izrakstīšanās pazudīs.');
    assert.match((await dialog.getByRole('button', { name: 'Izrakstīties' }).getAttribute('class')) ?? '', /danger-solid/);
    await dialog.getByRole('button', { name: 'Izrakstīties' }).click();
    await signInScreen(page).waitFor();
  });

  it('deleting the account removes its files and rows on the backend and its database here', async () => {
    const { page } = await browser();
    const email = `dzest${stamp}@example.test`;
    await signUpConfirmed(page, email);
    await page.getByTestId('new-note').click();
    await page.getByTestId('note-title').fill('Dzēšamā piezīme');
    await page.waitForFunction(() => [...document.querySelectorAll('.card .card-title > span')].some((el) => el.textContent === 'Dzēšamā piezīme'));
    await call(page, 'syncNow');
    const userId = ((await call(page, 'getSession')) as { user: { id: string } }).user.id;
    assert.ok(filesStartingWith(server.dataDir, `quillmark-${userId}`).length > 0, 'the local database exists');

    // Three stored files of the account, put there as the sync engine would.
    const token = await fetch(`${backend.url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: backend.anonKey, 'content-type': 'application/json' },
      body: JSON.stringify({ email, password: PASSWORD }),
    }).then(async (r) => ((await r.json()) as { access_token: string }).access_token);
    const headers = { apikey: backend.anonKey, authorization: `Bearer ${token}` };
    for (let i = 0; i < 3; i++) {
      const put = await fetch(`${backend.url}/storage/v1/object/attachments/${userId}/${randomUUID()}`, {
        method: 'POST',
        headers: { ...headers, 'content-type': 'application/octet-stream', 'x-upsert': 'true' },
        body: new Uint8Array([1, 2, 3, i]),
      });
      assert.equal(put.status, 200, await put.text());
    }
    const storedFiles = () => readdirSync(path.join(backend.dataDir, 'storage'), { recursive: true }).length;
    const filesBefore = storedFiles();
    const rows = await fetch(`${backend.url}/rest/v1/notes?select=id`, { headers }).then((r) => r.json());
    assert.equal((rows as unknown[]).length, 1, 'the note is on the backend');

    await page.locator('.account-btn').click();
    await page.getByRole('menuitem', { name: 'Dzēst kontu' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Konts un visas tā piezīmes, piezīmju grāmatas un pielikumi tiks neatgriezeniski dzēsti no servera un visām ierīcēm.').waitFor();
    const confirm = dialog.getByRole('button', { name: 'Dzēst kontu' });
    assert.match((await confirm.getAttribute('class')) ?? '', /danger-solid/);
    await confirm.click();
    await signInScreen(page).waitFor();

    assert.equal(storedFiles(), filesBefore - 3, 'the files are gone from the backend');
    assert.deepEqual(filesStartingWith(server.dataDir, `quillmark-${userId}`), [], 'the local database is gone');
    const gone = await fetch(`${backend.url}/auth/v1/token?grant_type=password`, {
      method: 'POST',
      headers: { apikey: backend.anonKey, 'content-type': 'application/json' },
      body: JSON.stringify({ email, password: PASSWORD }),
    });
    assert.equal(gone.status, 400);
    const after = await fetch(`${backend.url}/rest/v1/notes?select=id`, { headers });
    // The old token either no longer opens anything or shows no row of the account.
    if (after.ok) assert.deepEqual(await after.json(), []);
    else assert.ok(after.status === 401 || after.status === 403, String(after.status));
  });

  describe('what an address may carry', () => {
    it('a forged code signs nobody in, even while a sign-in of this browser waits for its own', async () => {
      const { page } = await browser();
      await page.goto(`${origin()}/?code=${randomUUID()}`);
      await signInScreen(page).waitFor();
      await message(page).getByText('Pieteikšanās neizdevās. Mēģini vēlreiz.').waitFor();
      assert.ok(!page.url().includes('code='), page.url());

      // A real code, made for another browser's verifier (the consent page answered by hand).
      const other = await browser();
      await other.page.goto(server.url);
      await signInScreen(other.page).waitFor();
      const start = await call<{ address: string }>(other.page, 'startProviderSignIn', { provider: 'google', pageOrigin: origin() });
      const consent = await fetch(start.address).then((r) => r.text());
      const flow = /name="flow" value="([^"]+)"/.exec(consent)?.[1] ?? '';
      const back = await fetch(`${backend.url}/auth/v1/authorize/consent`, {
        method: 'POST',
        redirect: 'manual',
        headers: { 'content-type': 'application/x-www-form-urlencoded' },
        body: new URLSearchParams({ flow, email: `svesais${stamp}@example.test`, action: 'allow' }),
      });
      const foreign = new URL(back.headers.get('location') ?? 'x:').searchParams.get('code') ?? '';
      assert.ok(foreign, 'the provider sent a code');

      // This browser starts its own sign-in (its verifier waits), then is handed the foreign code.
      await page.getByRole('button', { name: 'Turpināt ar Google' }).click();
      await page.waitForURL((u) => u.href.startsWith(backend.url));
      await page.goto(`${origin()}/?code=${foreign}`);
      await signInScreen(page).waitFor();
      await message(page).waitFor();
      assert.equal(await signedInAs(page), null);
    });

    it('over-long links are not taken, and a link whose hash is unknown is refused when confirmed', async () => {
      const { page } = await browser();
      // The server refuses such a query itself; a fragment never reaches it, but the page's whole
      // address does reach the core.
      const refused = await page.goto(`${origin()}/?token_hash=${'a'.repeat(9000)}&type=signup`);
      assert.equal(refused?.status(), 414);
      await page.goto(`${origin()}/?token_hash=${'a'.repeat(56)}&type=signup#${'x'.repeat(20000)}`);
      await signInScreen(page).waitFor();
      assert.equal(await page.locator('[data-screen="email-link"]').count(), 0);
      assert.ok(!page.url().includes('token_hash'));
      await page.goto(`${origin()}/?token_hash=${'b'.repeat(600)}&type=recovery`);
      await signInScreen(page).waitFor();
      assert.equal(await page.locator('[data-screen="email-link"]').count(), 0);
      assert.ok(!page.url().includes('token_hash'));
      await page.goto(`${origin()}/?token_hash=${'c'.repeat(56)}&type=recovery`);
      await page.getByRole('button', { name: 'Turpināt' }).click();
      await message(page).getByText('Saite vairs nav derīga. Pieprasi jaunu.').waitFor();
    });

    it('a reset mail never leads to an address the page did not come from', async () => {
      const { page } = await browser();
      await page.goto(server.url);
      await signInScreen(page).waitFor();
      for (const pageOrigin of ['https://evil.example', 'https://evil.example/phish', `${origin()}@evil.example`]) {
        const before = backend.mails().length;
        await call(page, 'requestPasswordReset', { email: confirmed, pageOrigin });
        const mails = backend.mails();
        assert.equal(mails.length, before + 1);
        const link = new URL(mails.at(-1)!.link);
        assert.notEqual(link.hostname, 'evil.example', mails.at(-1)!.link);
      }
    });
  });

  // Last: it stops the backend.
  it('a deletion the backend cannot carry out is told in a toast and leaves everything here', async () => {
    const { page } = await browser();
    const email = `paliek${stamp}@example.test`;
    await signUpConfirmed(page, email);
    const userId = ((await call(page, 'getSession')) as { user: { id: string } }).user.id;
    await backend.stop();
    await page.locator('.account-btn').click();
    await page.getByRole('menuitem', { name: 'Dzēst kontu' }).click();
    await page.getByRole('dialog').getByRole('button', { name: 'Dzēst kontu' }).click();
    await page.getByTestId('toast').getByText(/^Neizdevās dzēst kontu: /).waitFor({ timeout: 30000 });
    assert.equal(await signedInAs(page), email);
    await page.locator('[data-testid="app"]').waitFor();
    assert.ok(filesStartingWith(server.dataDir, `quillmark-${userId}`).length > 0, 'the local database stays');
  });
});
