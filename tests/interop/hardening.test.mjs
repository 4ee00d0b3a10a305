// quillmark-backend as an outsider attacks it, with its default settings: no sign-in without a
// credential, limits on mail, sign-in guessing and body sizes, and a bounded abuse run (deeply
// nested JSON, malformed Realtime frames, many sockets) after which the server still answers at
// once and holds no descriptor more than before. Last, a server killed outright leaves no
// PostgreSQL behind.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';
import { backendBinary, fetchFrom, startBackend, within } from './backend_harness.mjs';

const ADMIN = 'admin@example.test';
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });
const nested = (depth, inner = '1') => '['.repeat(depth) + inner + ']'.repeat(depth);

describe('quillmark-backend under attack, default settings', () => {
  let backend;
  before(async () => { backend = await startBackend({ admins: [ADMIN] }); });
  after(async () => { await backend?.stop(); });

  const host = () => new URL(backend.url);
  const rest = (p, init = {}) => fetch(`${backend.url}${p}`, {
    ...init, headers: { apikey: backend.anonKey, 'content-type': 'application/json', ...(init.headers ?? {}) },
  });

  async function signedIn(email = `${randomUUID()}@example.test`, password = 'Parole-123', sb = backend.client()) {
    const { error } = await sb.auth.signUp({ email, password });
    assert.equal(error, null);
    const link = await backend.mailLink(email, 'signup');
    const { data, error: verifyError } = await sb.auth.verifyOtp({ token_hash: link.searchParams.get('token_hash'), type: 'email' });
    assert.equal(verifyError, null);
    return { sb, user: data.user, email, password };
  }

  // Sends one request's head (and no body) over a raw socket; resolves with the status line,
  // or with null when the server closes without one.
  function headOnly(lines) {
    return new Promise((resolve, reject) => {
      const socket = net.connect(Number(host().port), '127.0.0.1');
      let text = '';
      socket.on('data', (d) => {
        text += d;
        if (text.includes('\r\n')) { resolve(text.split('\r\n')[0]); socket.destroy(); }
      });
      socket.on('close', () => resolve(text ? text.split('\r\n')[0] : null));
      socket.on('error', reject);
      socket.write(`${lines.join('\r\n')}\r\n\r\n`);
    });
  }

  const descriptors = () => readdirSync(`/proc/${backend.pid}/fd`).length;

  test('provider sign-in is off: the takeover sequence signs nobody in', async () => {
    const admin = await signedIn(ADMIN);
    const sb = backend.client();
    const { data } = await sb.auth.signInWithOAuth({
      provider: 'google', options: { redirectTo: 'http://127.0.0.1:5173/', skipBrowserRedirect: true },
    });
    const page = await fetch(data.url, { redirect: 'manual' });
    assert.equal(page.status, 400);
    assert.match((await page.json()).message, /provider is not enabled/);
    const consent = await fetch(new URL('/auth/v1/authorize/consent', backend.url), {
      method: 'POST',
      redirect: 'manual',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ flow: randomUUID(), email: ADMIN, action: 'allow' }),
    });
    assert.notEqual(consent.status, 302);
    const exchanged = await sb.auth.exchangeCodeForSession(randomUUID());
    assert.ok(exchanged.error);
    assert.equal((await sb.auth.getSession()).data.session, null);
    const settings = await (await rest('/auth/v1/settings')).json();
    assert.equal(settings.external.google, false);
    assert.ok(admin.user.id);
  });

  test('the test provider page is refused on an address others can reach', async () => {
    const dataDir = await mkdtemp(path.join(tmpdir(), 'quillmark-refused-'));
    try {
      const child = spawn(backendBinary(), ['--data', dataDir, '--pg-temp', '--dev-providers', '--listen', '0.0.0.0', '--port', '0'],
        { stdio: ['ignore', 'pipe', 'pipe'] });
      let log = '';
      child.stderr.on('data', (d) => { log += d; });
      const code = await within(10000, 'refusal', new Promise((resolve) => child.on('exit', resolve)));
      assert.notEqual(code, 0);
      assert.match(log, /--dev-providers.*loopback/s);
    } finally {
      await rm(dataDir, { recursive: true, force: true });
    }
  });

  test('sign-ups and mails are limited per address and per client', async () => {
    const email = `${randomUUID()}@example.test`;
    const first = await backend.client().auth.signUp({ email, password: 'Parole-123' });
    assert.equal(first.error, null);
    // A repeated sign-up is limited like a resend: it does not mail again at once.
    const second = await backend.client().auth.signUp({ email, password: 'Parole-123' });
    assert.equal(second.error?.status, 429);
    assert.equal((await backend.mails(email, 'signup')).length, 1);

    // One client address signing up address after address is stopped.
    const client = backend.client({ global: { fetch: fetchFrom('127.0.0.7') } });
    let refusedAt = 0;
    for (let i = 1; i <= 40 && !refusedAt; i += 1) {
      const { error } = await client.auth.signUp({ email: `${randomUUID()}@example.test`, password: 'Parole-123' });
      if (error) {
        assert.equal(error.status, 429);
        refusedAt = i;
      }
    }
    assert.ok(refusedAt > 1 && refusedAt <= 31, `refused at ${refusedAt}`);
    const recover = await client.auth.resetPasswordForEmail(`${randomUUID()}@example.test`);
    assert.equal(recover.error?.status, 429, 'every mail-sending path shares the budget');
    // Other clients are not affected.
    assert.equal((await backend.client().auth.signUp({ email: `${randomUUID()}@example.test`, password: 'Parole-123' })).error, null);
  });

  test('failed sign-ins slow down one account from one client, not the others', async () => {
    const victim = await signedIn();
    const bystander = await signedIn();
    for (let i = 0; i < 35; i += 1) {
      const { error } = await backend.client().auth.signInWithPassword({ email: victim.email, password: `nepareiza-${i}` });
      assert.ok(error);
    }
    const again = await backend.client().auth.signInWithPassword({ email: victim.email, password: victim.password });
    assert.equal(again.error?.status, 429, 'the guessed account waits on this client');
    const other = await backend.client().auth.signInWithPassword({ email: bystander.email, password: bystander.password });
    assert.equal(other.error, null, 'another account on the same client is not locked out');
    const owner = backend.client({ global: { fetch: fetchFrom('127.0.0.2') } });
    const elsewhere = await owner.auth.signInWithPassword({ email: victim.email, password: victim.password });
    assert.equal(elsewhere.error, null, 'the owner on another client is not locked out');
  });

  test('the key and the size are checked before a body is read', async () => {
    const { sb, user } = await signedIn();
    const token = (await sb.auth.getSession()).data.session.access_token;
    const upload = (extra) => [
      `POST /storage/v1/object/attachments/${user.id}/${randomUUID()} HTTP/1.1`,
      `Host: ${host().host}`, 'Content-Type: application/octet-stream', ...extra,
    ];
    const noKey = await within(10000, 'answers without the body', Promise.all(
      Array.from({ length: 8 }, () => headOnly(upload(['Content-Length: 52428800']))),
    ));
    for (const status of noKey) assert.equal(status, 'HTTP/1.1 401 Unauthorized');
    const huge = await within(10000, 'too large', headOnly(upload([
      `apikey: ${backend.anonKey}`, `Authorization: Bearer ${token}`, 'Content-Length: 209715200',
    ])));
    assert.equal(huge, 'HTTP/1.1 413 Payload Too Large');
    const bigJson = await within(10000, 'too large JSON', headOnly([
      'POST /rest/v1/rpc/sync_push HTTP/1.1', `Host: ${host().host}`, `apikey: ${backend.anonKey}`,
      'Content-Type: application/json', 'Content-Length: 104857600',
    ]));
    assert.equal(bigJson, 'HTTP/1.1 413 Payload Too Large');
    // Within the limit, an upload is stored (streamed to disk on the way).
    const bytes = Buffer.alloc(3 << 20, 7);
    const ok = await sb.storage.from('attachments').upload(`${user.id}/${randomUUID()}`, bytes, { contentType: 'application/octet-stream' });
    assert.equal(ok.error, null);
  });

  test('abuse run: deep JSON, malformed frames and many sockets leave the server answering, holding nothing', async () => {
    await rest('/auth/v1/health');
    const baseline = descriptors();
    const { sb } = await signedIn();
    const token = (await sb.auth.getSession()).data.session.access_token;

    // Deeply nested JSON everywhere outside JSON enters: refused, and the server lives on.
    const deepBodies = [
      ['/rest/v1/rpc/get_shared_note', `{"p_token":${nested(100000)}}`],
      ['/rest/v1/notes', nested(50000, '{}')],
      // Auth bodies are small by nature; these stay under their size limit.
      ['/auth/v1/signup', `{"email":"a@example.test","password":"Parole-123","data":{"x":${nested(20000)}}}`],
      ['/auth/v1/token?grant_type=password', `{"email":${nested(20000)}}`],
    ];
    for (const [p, body] of deepBodies) {
      const r = await rest(p, { method: 'POST', body, headers: { authorization: `Bearer ${token}` } });
      assert.ok(r.status === 400 || r.status === 422, `${p}: ${r.status}`);
    }
    const remove = await rest('/storage/v1/object/attachments', {
      method: 'DELETE', body: `{"prefixes":${nested(50000)}}`, headers: { authorization: `Bearer ${token}` },
    });
    assert.equal(remove.status, 400);
    const b64 = (s) => Buffer.from(s).toString('base64url');
    const deepToken = `${b64(`{"alg":${nested(4000, '"HS256"')}}`)}.${b64('{"role":"service_role"}')}.x`;
    const forged = await rest('/rest/v1/notes?select=id', { headers: { authorization: `Bearer ${deepToken}` } });
    assert.equal(forged.status, 401);

    const wsUrl = `${backend.url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${backend.anonKey}&vsn=1.0.0`;
    // Each socket sends one frame; the server must answer it or close the socket.
    const probe = (frame) => new Promise((resolve, reject) => {
      const ws = new WebSocket(wsUrl);
      const timer = setTimeout(() => { ws.terminate(); resolve('silent'); }, 5000);
      ws.on('open', () => ws.send(frame));
      ws.on('message', () => { clearTimeout(timer); ws.close(); resolve('answered'); });
      ws.on('close', () => { clearTimeout(timer); resolve('closed'); });
      // The client library reports some server closes (too large a frame) as errors.
      ws.on('error', () => { clearTimeout(timer); resolve('closed'); });
    });
    const topic = 'realtime:sync:x';
    const malformed = [
      '{"topic":1,"event":"phx_join","payload":{},"ref":"1"}',
      '{"topic":"realtime:sync:x","event":{"a":1},"payload":{},"ref":"1"}',
      '[null,"1",5,"phx_join",{}]',
      '[null,"1","realtime:sync:x",[],{}]',
      JSON.stringify({ topic, event: 'phx_join', ref: '1', payload: { config: { postgres_changes: [{ event: 7, schema: 'public' }] } } }),
      JSON.stringify({ topic, event: 'phx_join', ref: '1', payload: { config: { postgres_changes: [{ event: '*', filter: { x: 1 } }] } } }),
      JSON.stringify({ topic, event: 'phx_join', ref: { a: 1 }, payload: {} }),
      JSON.stringify({ topic, event: 'phx_join', ref: '1', payload: 'x' }),
      'not json at all',
      nested(100000),
    ];
    const outcomes = [];
    for (let round = 0; round < 10; round += 1)
      outcomes.push(...await Promise.all(malformed.map((f) => probe(f))));
    assert.deepEqual(outcomes.filter((o) => o === 'silent'), [], 'every malformed frame is answered or closes its socket');
    // One frame of a million levels (2 MB).
    assert.equal(await probe(nested(1000000)), 'closed');

    // Many idle sockets at once, then gone.
    const idle = await Promise.all(Array.from({ length: 300 }, () => new Promise((resolve) => {
      const s = net.connect(Number(host().port), '127.0.0.1', () => resolve(s));
      s.on('error', () => resolve(s));
    })));
    const quiet = await Promise.all(Array.from({ length: 50 }, () => new Promise((resolve) => {
      const ws = new WebSocket(wsUrl);
      ws.on('open', () => resolve(ws));
      ws.on('error', () => resolve(ws));
    })));
    const started = Date.now();
    const health = await within(2000, 'health during the run', rest('/auth/v1/health'));
    assert.equal(health.status, 200);
    for (const s of idle) s.destroy();
    for (const ws of quiet) ws.terminate();

    process.kill(backend.pid, 0);  // throws if the server died
    const answered = await within(2000, 'health after the run', rest('/auth/v1/health'));
    assert.equal(answered.status, 200);
    assert.ok(Date.now() - started < 4000);
    // Every socket the run opened is released by the server.
    let now = descriptors();
    for (let i = 0; i < 100 && now > baseline; i += 1) {
      await sleep(100);
      now = descriptors();
    }
    assert.ok(now <= baseline, `descriptors: ${baseline} before, ${now} after`);
  });

  test('a server killed outright leaves no PostgreSQL behind', async () => {
    const folder = /PostgreSQL started in (\S+)/.exec(backend.log())?.[1];
    assert.ok(folder, 'the log names the cluster folder');
    const postmaster = Number(readFileSync(path.join(folder, 'data', 'postmaster.pid'), 'utf8').split('\n')[0]);
    assert.ok(postmaster > 0);
    process.kill(backend.pid, 'SIGKILL');
    await backend.exited;
    const alive = (pid) => { try { process.kill(pid, 0); return true; } catch { return false; } };
    for (let i = 0; i < 300 && (alive(postmaster) || existsSync(folder)); i += 1) await sleep(100);
    assert.equal(alive(postmaster), false, 'PostgreSQL stopped');
    assert.equal(existsSync(folder), false, 'its temporary folder removed');
  });
});
