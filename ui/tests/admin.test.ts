// The administration panel against the local backend: an administrator lists, filters, blocks,
// unblocks and downloads the accounts; a normal account is refused by the view, by the core's
// methods and by the backend itself.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { call, startBrowser, startServer, type Browser, type Server } from './harness.ts';
import { backendMissing, PASSWORD, signInInBrowser, startBackend, type Backend } from './support/backend.ts';

const missing = backendMissing();
if (missing) console.log(`# skipped: the administration panel needs ${missing}`);

type Json = any;

async function post(
  backend: Backend,
  url: string,
  body: unknown,
  token?: string,
  headers: Record<string, string> = {},
): Promise<{ status: number; body: Json }> {
  const r = await fetch(`${backend.url}/${url}`, {
    method: 'POST',
    headers: {
      apikey: backend.anonKey,
      authorization: `Bearer ${token ?? backend.anonKey}`,
      'content-type': 'application/json',
      ...headers,
    },
    body: JSON.stringify(body),
  });
  const text = await r.text();
  return { status: r.status, body: text ? JSON.parse(text) : null };
}

/** A new account through Auth (confirmed at once): its id and access token. */
async function signUp(backend: Backend, email: string): Promise<{ id: string; token: string }> {
  const r = await post(backend, 'auth/v1/signup', { email, password: PASSWORD });
  assert.equal(r.status, 200, JSON.stringify(r.body));
  return { id: r.body.user.id, token: r.body.access_token };
}

/** Signs in through Auth the way a script would: its user agent is what the panel then shows. */
const passwordGrant = (backend: Backend, email: string) =>
  post(backend, 'auth/v1/token?grant_type=password', { email, password: PASSWORD }, undefined, {
    'user-agent': SCRIPT_AGENT,
  });
const SCRIPT_AGENT = 'python-requests/2.31.0';

/** Proves the address through a mailed link, as the backend wants before it makes an administrator. */
async function followMailedLink(backend: Backend, email: string): Promise<void> {
  assert.equal((await post(backend, 'auth/v1/recover', { email })).status, 200);
  const outbox = path.join(backend.dataDir, 'outbox');
  const mail = readdirSync(outbox)
    .filter((f) => f.endsWith('.eml'))
    .map((f) => readFileSync(path.join(outbox, f), 'utf8'))
    .find((m) => m.includes(`To: ${email}`));
  const hash = /token_hash=([0-9a-f]+)/.exec(mail ?? '')?.[1];
  assert.ok(hash, 'the recovery mail has its link');
  const r = await post(backend, 'auth/v1/verify', { type: 'recovery', token_hash: hash });
  assert.equal(r.status, 200, JSON.stringify(r.body));
}

/** Splits the CSV the panel writes: every field quoted, doubled quotes inside, LF between rows. */
function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let i = 0;
  while (i < text.length) {
    assert.equal(text[i], '"', `a quoted field at ${i}`);
    let field = '';
    i++;
    for (;;) {
      if (text[i] === '"' && text[i + 1] === '"') {
        field += '"';
        i += 2;
      } else if (text[i] === '"') {
        i++;
        break;
      } else {
        field += text[i++];
      }
    }
    row.push(field);
    if (text[i] === ',') i++;
    else {
      rows.push(row);
      row = [];
      if (text[i] === '\n') i++;
    }
  }
  return rows;
}

describe('administration panel', { skip: missing ?? false }, () => {
  const stamp = Date.now();
  const adminEmail = `admin${stamp}@example.test`;
  const userEmail = `lietotajs${stamp}@example.test`;
  // An address that a spreadsheet would take for a formula.
  const otherEmail = `=cmd${stamp}@example.test`;
  let backend: Backend;
  let server: Server;
  let admin: Browser;
  let user: Browser;
  let adminId: string;
  let userId: string;
  let userToken: string;
  let otherId: string;

  before(async () => {
    backend = await startBackend({ extraArgs: ['--admin', adminEmail] });
    server = await startServer({ env: backend.env });
    adminId = (await signUp(backend, adminEmail)).id;
    await followMailedLink(backend, adminEmail);
    ({ id: userId, token: userToken } = await signUp(backend, userEmail));
    otherId = (await signUp(backend, otherEmail)).id;
    assert.equal((await passwordGrant(backend, otherEmail)).status, 200);
    admin = await startBrowser();
    user = await startBrowser();
    await admin.page.goto(server.url);
    await signInInBrowser(admin.page, adminEmail);
    await user.page.goto(server.url);
    await signInInBrowser(user.page, userEmail);
  });
  after(async () => {
    await admin?.stop();
    await user?.stop();
    await server?.stop();
    await backend?.stop();
  });

  it('a normal account is refused by the view, the core and the backend', async () => {
    const page = user.page;
    assert.equal(await call(page, 'isAppAdmin'), false);
    // The settings view offers no way in to a normal account.
    await page.goto(new URL('#/settings', server.url).href);
    await page.getByTestId('view-settings').locator('[data-section="sync"]').waitFor();
    assert.equal(await page.getByTestId('settings-admin').count(), 0);
    await page.goto(new URL('#/admin', server.url).href);
    assert.equal(await page.getByTestId('admin-error').innerText(), 'Šī lapa pieejama tikai administratoram.');
    assert.equal(await page.getByTestId('admin-download').isDisabled(), true);
    assert.equal(await call(page, 'exportAdminCsv'), null);

    // The core's block method on someone else's account, and on an administrator's.
    for (const target of [otherId, adminId]) {
      const outcome = await call(page, 'setAccountBlocked', { userId: target, blocked: true });
      assert.deepEqual(outcome, { done: false, toast: 'Neizdevās: mēģini vēlreiz' });
    }
    assert.equal((await passwordGrant(backend, otherEmail)).status, 200, 'the other account was not blocked');

    // The backend itself, asked with the normal account's own token.
    const list = await post(backend, 'rest/v1/rpc/admin_users', {}, userToken);
    assert.equal(list.body?.code, '42501');
    const block = await post(backend, 'rest/v1/rpc/admin_set_blocked', { p_user: otherId, p_blocked: true }, userToken);
    assert.equal(block.body?.code, '42501');
    assert.equal((await post(backend, 'rest/v1/rpc/is_app_admin', {}, userToken)).body, false);
    // Without any session the functions are not even callable.
    assert.notEqual((await post(backend, 'rest/v1/rpc/admin_users', {})).status, 200);
  });

  it('the administrator sees the list, its statistics, filters and search', async () => {
    const page = admin.page;
    assert.equal(await call(page, 'isAppAdmin'), true);
    // The way in is the settings view's "Administrēšana" section.
    await page.goto(new URL('#/settings', server.url).href);
    const entry = page.getByTestId('settings-admin');
    await entry.waitFor();
    assert.equal(await entry.locator('h2').textContent(), 'Administrēšana');
    assert.equal(await entry.locator('p').textContent(), 'Lietotāju saraksts, statistika un aizdomīgi konti');
    assert.equal(await page.getByTestId('settings-admin-open').textContent(), 'Lietotāji');
    await page.getByTestId('settings-admin-open').click();
    await page.getByTestId('admin-table').waitFor();
    assert.match(page.url(), /#\/admin$/);
    assert.equal(await page.locator('.pane-title').innerText(), 'Lietotāji');
    const tile = (label: string) => page.locator(`[data-testid="admin-tile"][data-label="${label}"] .admin-tile-value`).innerText();
    assert.equal(await tile('Lietotāji'), '3');
    assert.equal(await tile('Jauni 7 / 30 d.'), '3 / 3');
    assert.equal(await tile('Bloķēti'), '0');
    assert.equal(await page.getByTestId('admin-row').count(), 3);

    const row = (email: string) => page.locator(`[data-testid="admin-row"][data-email='${email}']`);
    assert.match(await row(adminEmail).locator('.admin-sub').first().innerText(), /^E-pasts · administrators$/);
    assert.equal(await row(adminEmail).getByTestId('admin-row-action').count(), 0);
    assert.equal(await row(userEmail).getByTestId('admin-row-action').innerText(), 'Bloķēt');
    assert.equal(await row(userEmail).getAttribute('data-id'), userId);
    // The devices talk to the backend through the core's client, which names itself.
    assert.equal(await row(userEmail).getByTestId('admin-client').innerText(), 'Quillmark');
    // The account last used from a script: its agent (whole as the tooltip), its warning, the mark.
    const script = row(otherEmail);
    assert.equal(await script.getByTestId('admin-client').innerText(), SCRIPT_AGENT);
    assert.equal(await script.getByTestId('admin-client').getAttribute('title'), SCRIPT_AGENT);
    // All three accounts came from this machine's one address.
    assert.deepEqual(await script.locator('.admin-badge').allInnerTexts(), ['3 konti no vienas IP', 'Automatizēts klients']);
    assert.equal(await script.evaluate((el) => el.classList.contains('suspicious')), true);
    assert.equal(await tile('Aizdomīgi'), '3');
    assert.equal(await page.locator('.admin-tile.warn').getAttribute('data-label'), 'Aizdomīgi');

    await page.getByTestId('admin-search').fill(`  LIETOTAJS${stamp}  `);
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-row"]').length === 1);
    assert.equal(await row(userEmail).count(), 1);
    await page.getByTestId('admin-search').fill('');
    await page.getByTestId('admin-filter-blocked').click();
    await page.getByTestId('admin-empty').getByText('Nav atbilstošu kontu.').waitFor();
    assert.equal(await page.getByTestId('admin-row').count(), 0);
    assert.equal(await tile('Lietotāji'), '3', 'statistics count every loaded account');
    await page.getByTestId('admin-filter-all').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-row"]').length === 3);
  });

  it('blocks and unblocks an account after confirmation; an administrator cannot be blocked', async () => {
    const page = admin.page;
    const row = page.locator(`[data-testid="admin-row"][data-email='${userEmail}']`);
    await row.getByTestId('admin-row-action').click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Bloķēt kontu?').waitFor();
    await dialog
      .getByText(`${userEmail}: konts nevarēs pieteikties, un visas tā sesijas tiks pārtrauktas uzreiz. Dati netiek dzēsti.`)
      .waitFor();
    // Cancelling changes nothing.
    await dialog.getByRole('button', { name: 'Atcelt' }).click();
    assert.equal(await row.getByTestId('admin-row-action').innerText(), 'Bloķēt');

    await row.getByTestId('admin-row-action').click();
    await page.getByRole('dialog').getByRole('button', { name: 'Bloķēt' }).click();
    await page.getByTestId('toast').getByText('Konts bloķēts').waitFor();
    await row.locator('.admin-badge.blocked').getByText('Bloķēts').waitFor();
    assert.equal(await row.getByTestId('admin-row-action').innerText(), 'Atbloķēt');
    assert.equal(await row.evaluate((el) => el.classList.contains('blocked')), true);
    const refused = await passwordGrant(backend, userEmail);
    assert.equal(refused.status, 400);
    assert.equal(refused.body.error_code ?? refused.body.code ?? refused.body.error, 'user_banned');

    await row.getByTestId('admin-row-action').click();
    const unblock = page.getByRole('dialog');
    await unblock.getByText(`${userEmail}: konts atkal varēs pieteikties.`).waitFor();
    await unblock.getByRole('button', { name: 'Atbloķēt' }).click();
    await page.getByTestId('toast').getByText('Konts atbloķēts').waitFor();
    await row.getByTestId('admin-row-action').getByText('Bloķēt').waitFor();
    assert.equal((await passwordGrant(backend, userEmail)).status, 200);

    // The administrator's own row has no button; the core's method is refused by the backend.
    const outcome = await call(page, 'setAccountBlocked', { userId: adminId, blocked: true });
    assert.deepEqual(outcome, { done: false, toast: 'Neizdevās: administratoru nevar bloķēt' });
  });

  it('downloads every loaded account as CSV under the day\'s name', async () => {
    const page = admin.page;
    // The last unblock's reload came before the account signed in again: "Atjaunot" shows it.
    const userAddress = page.locator(`[data-testid="admin-row"][data-email='${userEmail}'] td:nth-child(6) .admin-sub`);
    assert.equal(await userAddress.innerText(), '—');
    await page.getByTestId('admin-refresh').click();
    await page.waitForFunction(
      (email) => document.querySelector(`[data-testid="admin-row"][data-email='${email}'] td:nth-child(6) .admin-sub`)?.textContent === '127.0.0.1 · 1 ses.',
      userEmail,
    );
    await page.getByTestId('admin-search').fill(userEmail); // the CSV ignores search and filter
    const downloaded = page.waitForEvent('download');
    await page.getByTestId('admin-download').click();
    const download = await downloaded;
    assert.equal(download.suggestedFilename(), `quillmark-lietotaji-${new Date().toISOString().slice(0, 10)}.csv`);
    const bytes = readFileSync(await download.path());
    assert.deepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
    const text = bytes.subarray(3).toString('utf8');
    assert.ok(!text.endsWith('\n'));
    const rows = parseCsv(text);
    assert.deepEqual(rows[0], [
      'E-pasts', 'Reģistrēts', 'Pēdējā pieteikšanās', 'Pēdējā aktivitāte', 'Apstiprināts', 'Veids', 'Piezīmes',
      'Grāmatas', 'Faili', 'Failu baiti', 'Sesijas', 'IP', 'Ierīce', 'Bloķēts', 'Brīdinājumi',
    ]);
    // Newest account first, as the backend orders them; the formula-like address is kept as text.
    assert.deepEqual(rows.slice(1).map((r) => r[0]), [`'${otherEmail}`, userEmail, adminEmail]);
    assert.ok(rows.every((r) => r.length === 15));
    const user = rows.find((r) => r[0] === userEmail)!;
    assert.deepEqual([user[4], user[5], user[6], user[7], user[8], user[9], user[13]], ['jā', 'email', '0', '0', '0', '0', 'nē']);
    assert.ok(!Number.isNaN(Date.parse(user[1])), 'the registration time as received');
    const script = rows.find((r) => r[0] === `'${otherEmail}`)!;
    assert.deepEqual([script[12], script[14]], [SCRIPT_AGENT, '3 konti no vienas IP; Automatizēts klients']);
  });

  it('ten thousand accounts: a window of the table is drawn and grows as it is scrolled', async () => {
    const page = admin.page;
    const day = 86400000;
    const rows = Array.from({ length: 10000 }, (_, i) => ({
      id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`,
      email: `konts${i}@example.test`,
      created_at: new Date(Date.now() - (i % 40) * day).toISOString(),
      last_sign_in_at: new Date(Date.now() - (i % 9) * day).toISOString(),
      last_seen_at: null,
      last_activity: i % 3 ? new Date(Date.now() - day).toISOString() : null,
      email_confirmed: i % 10 !== 0,
      providers: ['email'],
      notes: String(i % 100),
      notebooks: 1,
      attachments: '0',
      attachment_bytes: 1024,
      sessions: 1,
      last_ip: `10.1.${Math.floor(i / 200)}.${i % 200}`,
      last_user_agent: 'Mozilla/5.0 (X11; Linux x86_64) Firefox/121.0',
      blocked: i % 500 === 0,
      is_admin: false,
    }));
    await call(page, 'testSetAdminRows', { rows });
    await page.getByTestId('admin-search').fill('');
    await page.getByTestId('admin-filter-blocked').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-row"]').length === 20);
    let started = Date.now();
    await page.getByTestId('admin-filter-all').click();
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-row"]').length === 200);
    console.log(`# 10,000 accounts: filter to all, first 200 rows drawn in ${Date.now() - started} ms`);
    const tile = (label: string) => page.locator(`[data-testid="admin-tile"][data-label="${label}"] .admin-tile-value`).innerText();
    assert.equal(await tile('Lietotāji'), '10000');
    assert.equal(await tile('Bloķēti'), '20');

    await page.locator('.admin-body').evaluate((el) => el.scrollTo(0, el.scrollHeight));
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-row"]').length >= 400);

    started = Date.now();
    await page.getByTestId('admin-search').fill('konts9999@');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-row"]').length === 1);
    console.log(`# 10,000 accounts: search answered and drawn in ${Date.now() - started} ms`);
    // A part of an address finds every account that last came from it.
    await page.getByTestId('admin-search').fill('10.1.49.');
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="admin-row"]').length === 200);
    assert.equal(await page.locator('[data-testid="admin-row"]').first().getAttribute('data-email'), 'konts9800@example.test');
  });
});
