// The official Supabase client against quillmark-backend: the calls Quillmark makes, end to end.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID, randomBytes } from 'node:crypto';
import { existsSync } from 'node:fs';
import path from 'node:path';
import WebSocket from 'ws';
import { startBackend, within } from './backend_harness.mjs';

const ADMIN = 'admin@example.test';
const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

describe('quillmark-backend with supabase-js', () => {
  let backend;
  // The test provider page is asked for here; the mail limits would only slow the suite down
  // (their own tests run against an instance with the default settings).
  before(async () => {
    backend = await startBackend({
      admins: [ADMIN],
      extraArgs: ['--dev-providers', '--mail-interval', '0', '--mail-rate', '100000'],
    });
  });
  after(async () => { await backend?.stop(); });

  // A confirmed, signed-in client for a new account.
  async function signedIn(email = `${randomUUID()}@example.test`, password = 'Parole-123') {
    const sb = backend.client();
    const { error: signUpError } = await sb.auth.signUp({ email, password, options: { emailRedirectTo: 'http://127.0.0.1:5173' } });
    assert.equal(signUpError, null);
    const link = await backend.mailLink(email, 'signup');
    const { data, error } = await sb.auth.verifyOtp({ token_hash: link.searchParams.get('token_hash'), type: 'email' });
    assert.equal(error, null);
    return { sb, user: data.user, email, password };
  }

  test('sign-up needs the confirmation link, then password sign-in works', async () => {
    const sb = backend.client();
    const email = `${randomUUID()}@example.test`;
    const { data, error } = await sb.auth.signUp({ email: ` ${email} `, password: 'Parole-123', options: { emailRedirectTo: 'http://127.0.0.1:5173/app' } });
    assert.equal(error, null);
    assert.equal(data.session, null, 'no session before the address is confirmed');
    assert.equal(data.user.email, email);

    const early = await sb.auth.signInWithPassword({ email, password: 'Parole-123' });
    assert.equal(early.error?.message, 'Email not confirmed');

    const link = await backend.mailLink(email, 'signup');
    assert.equal(link.origin + link.pathname, 'http://127.0.0.1:5173/app');
    assert.equal(link.searchParams.get('type'), 'signup');
    const verified = await sb.auth.verifyOtp({ token_hash: link.searchParams.get('token_hash'), type: 'email' });
    assert.equal(verified.error, null);
    assert.ok(verified.data.session.access_token);
    const reused = await sb.auth.verifyOtp({ token_hash: link.searchParams.get('token_hash'), type: 'email' });
    assert.equal(reused.error?.code, 'otp_expired');

    await sb.auth.signOut({ scope: 'local' });
    const wrong = await sb.auth.signInWithPassword({ email, password: 'nepareiza' });
    assert.equal(wrong.error?.message, 'Invalid login credentials');
    assert.equal(wrong.error?.status, 400);
    const ok = await sb.auth.signInWithPassword({ email, password: 'Parole-123' });
    assert.equal(ok.error, null);
    assert.equal(ok.data.user.id, data.user.id);
    const { data: current } = await sb.auth.getUser();
    assert.equal(current.user.email, email);

    const refreshed = await sb.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, ok.data.session.refresh_token);
  });

  test('password reset link signs in for recovery and a new password can be set', async () => {
    const { email } = await signedIn();
    const sb = backend.client();
    const { error } = await sb.auth.resetPasswordForEmail(email, { redirectTo: 'http://127.0.0.1:5173' });
    assert.equal(error, null);
    const link = await backend.mailLink(email, 'recovery');
    assert.equal(link.searchParams.get('type'), 'recovery');
    const events = [];
    sb.auth.onAuthStateChange((event) => events.push(event));
    const verified = await sb.auth.verifyOtp({ token_hash: link.searchParams.get('token_hash'), type: 'recovery' });
    assert.equal(verified.error, null);
    assert.ok(events.includes('PASSWORD_RECOVERY'));
    assert.equal((await sb.auth.updateUser({ password: 'Jauna-parole-9' })).error, null);
    await sb.auth.signOut({ scope: 'global' });
    const again = await backend.client().auth.signInWithPassword({ email, password: 'Jauna-parole-9' });
    assert.equal(again.error, null);
  });

  test('provider sign-in goes through the consent page and the PKCE exchange', async () => {
    const sb = backend.client();
    const { data, error } = await sb.auth.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: 'http://127.0.0.1:5173/desktop-auth.html', skipBrowserRedirect: true },
    });
    assert.equal(error, null);
    const page = await fetch(data.url);
    assert.equal(page.status, 200);
    const flow = /name="flow" value="([^"]+)"/.exec(await page.text())[1];
    const email = `${randomUUID()}@example.test`;
    const consent = await fetch(new URL('/auth/v1/authorize/consent', backend.url), {
      method: 'POST',
      redirect: 'manual',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ flow, email, action: 'allow' }),
    });
    assert.equal(consent.status, 302);
    const back = new URL(consent.headers.get('location'));
    assert.equal(back.origin + back.pathname, 'http://127.0.0.1:5173/desktop-auth.html');
    const exchanged = await sb.auth.exchangeCodeForSession(back.searchParams.get('code'));
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.user.email, email);
    assert.deepEqual(exchanged.data.user.app_metadata.providers, ['google']);
    const replay = await backend.client().auth.exchangeCodeForSession(back.searchParams.get('code'));
    assert.ok(replay.error, 'a code is good for one exchange only');
  });

  test('tables: insert, filtered select and sync_push, each account seeing only its rows', async () => {
    const alice = await signedIn();
    const bob = await signedIn();
    const notebook = randomUUID();
    const inserted = await alice.sb.from('notebooks').insert({ id: notebook, name: 'Darbs', is_default: true });
    assert.equal(inserted.error, null);
    assert.equal(inserted.status, 201);

    const noteA = randomUUID();
    const noteB = randomUUID();
    const pushed = await alice.sb.rpc('sync_push', {
      p_entity: 'notes',
      p_rows: [
        { id: noteA, base_seq: 0, notebook_id: notebook, title: 'Pirmā', tag_ids: [], writer: 'dev-1', modified_at: '2024-05-01T10:00:00.000Z' },
        { id: noteB, base_seq: 0, notebook_id: notebook, title: 'Otrā', writer: 'dev-1' },
        { id: 'nav-id', base_seq: 0 },
      ],
    });
    assert.equal(pushed.error, null);
    assert.deepEqual(pushed.data.accepted.map((a) => a.id), [noteA, noteB]);
    assert.ok(pushed.data.accepted[1].server_seq > pushed.data.accepted[0].server_seq);
    assert.deepEqual(pushed.data.conflicts, []);
    assert.deepEqual(pushed.data.rejected, [{ id: 'nav-id', error: 'invalid_id' }]);

    const stale = await alice.sb.rpc('sync_push', { p_entity: 'notes', p_rows: [{ id: noteA, base_seq: 0, title: 'x' }] });
    assert.deepEqual(stale.data.conflicts, [noteA]);

    const page = await alice.sb.from('notes').select('*').gt('server_seq', 0).order('server_seq', { ascending: true }).limit(500);
    assert.equal(page.error, null);
    assert.deepEqual(page.data.map((r) => r.id), [noteA, noteB]);
    assert.equal(page.data[0].user_id, alice.user.id);
    assert.equal(page.data[0].writer, 'dev-1');

    const reread = await alice.sb.from('notes').select('*').in('id', [noteB, randomUUID()]);
    assert.deepEqual(reread.data.map((r) => r.title), ['Otrā']);

    const bobs = await bob.sb.from('notes').select('*');
    assert.deepEqual(bobs.data, []);
    const tooMany = await alice.sb.rpc('sync_push', {
      p_entity: 'tags',
      p_rows: Array.from({ length: 51 }, () => ({ id: randomUUID(), base_seq: 0 })),
    });
    assert.ok(tooMany.error);
    const badTable = await alice.sb.rpc('sync_push', { p_entity: 'users', p_rows: [] });
    assert.equal(badTable.error?.code, '22023');
    const anon = await backend.client().from('notes').select('*');
    assert.equal(anon.error?.code, '42501');
    assert.equal(anon.status, 401);
  });

  test('storage: upload with upsert, download, list and remove in the own folder only', async () => {
    const { sb, user } = await signedIn();
    const other = await signedIn();
    const id = randomUUID();
    const path = `${user.id}/${id}`;
    const bytes = randomBytes(3000);
    const up = await sb.storage.from('attachments').upload(path, bytes, { upsert: true, contentType: 'application/octet-stream' });
    assert.equal(up.error, null);
    assert.equal(up.data.path, path);
    const newer = randomBytes(100);
    assert.equal((await sb.storage.from('attachments').upload(path, newer, { upsert: true, contentType: 'application/octet-stream' })).error, null);
    const dup = await sb.storage.from('attachments').upload(path, bytes, { upsert: false });
    assert.equal(dup.error?.statusCode, '409');

    const down = await sb.storage.from('attachments').download(path);
    assert.equal(down.error, null);
    assert.deepEqual(Buffer.from(await down.data.arrayBuffer()), newer);
    const foreign = await other.sb.storage.from('attachments').download(path);
    assert.ok(foreign.error, 'another account cannot read it');
    const intrude = await other.sb.storage.from('attachments').upload(path, bytes, { upsert: true });
    assert.ok(intrude.error, 'nor write into the folder');

    await sb.storage.from('attachments').upload(`${user.id}/${randomUUID()}`, bytes, { upsert: true });
    const listed = await sb.storage.from('attachments').list(user.id, { limit: 1000, offset: 0, sortBy: { column: 'name', order: 'asc' } });
    assert.equal(listed.error, null);
    assert.equal(listed.data.length, 2);
    assert.ok(listed.data.some((e) => e.name === id));
    assert.deepEqual(listed.data.map((e) => e.name), [...listed.data.map((e) => e.name)].sort());

    const removed = await sb.storage.from('attachments').remove(listed.data.map((e) => `${user.id}/${e.name}`));
    assert.equal(removed.error, null);
    assert.equal(removed.data.length, 2);
    const empty = await sb.storage.from('attachments').list(user.id, { limit: 1000 });
    assert.deepEqual(empty.data, []);
  });

  test('realtime: a subscription fires on another client\'s push', async () => {
    const { sb: watcher, user, email, password } = await signedIn();
    const pusher = backend.client();
    assert.equal((await pusher.auth.signInWithPassword({ email, password })).error, null);

    const events = [];
    let wake;
    const arrived = new Promise((resolve) => { wake = resolve; });
    const channel = watcher.channel(`sync:${user.id}`);
    for (const table of ['notebooks', 'tags', 'notes', 'attachments', 'saved_searches']) {
      channel.on('postgres_changes', { event: '*', schema: 'public', table, filter: `user_id=eq.${user.id}` }, (payload) => {
        events.push(payload);
        wake();
      });
    }
    const subscribed = new Promise((resolve, reject) => channel.subscribe((status, err) => {
      if (status === 'SUBSCRIBED') resolve();
      else if (status === 'CHANNEL_ERROR' || status === 'TIMED_OUT') reject(err ?? new Error(status));
    }));
    await within(15000, 'channel subscription', subscribed);

    // A change of another account reaches nobody here.
    const stranger = await signedIn();
    await stranger.sb.rpc('sync_push', { p_entity: 'tags', p_rows: [{ id: randomUUID(), base_seq: 0, name: 'sveša' }] });

    const id = randomUUID();
    const pushed = await pusher.rpc('sync_push', { p_entity: 'saved_searches', p_rows: [{ id, base_seq: 0, name: 'Darbi', query: 'tag:darbs' }] });
    assert.equal(pushed.error, null);
    await within(15000, 'change event', arrived);
    assert.equal(events.length, 1);
    assert.equal(events[0].table, 'saved_searches');
    assert.equal(events[0].eventType, 'INSERT');
    assert.equal(events[0].new.id, id);
    assert.equal(events[0].new.user_id, user.id);
    await watcher.removeChannel(channel);
    watcher.realtime.disconnect();
  });

  test('administration is refused to others; administrators cannot be blocked', async () => {
    const plain = await signedIn();
    const refused = await plain.sb.rpc('admin_users');
    assert.equal(refused.error?.code, '42501');
    assert.equal((await plain.sb.rpc('is_app_admin')).data, false);

    const admin = await signedIn(ADMIN);
    assert.equal((await admin.sb.rpc('is_app_admin')).data, true);
    const rows = await admin.sb.rpc('admin_users');
    assert.equal(rows.error, null);
    const row = rows.data.find((r) => r.id === plain.user.id);
    assert.equal(row.email, plain.email);
    assert.equal(row.email_confirmed, true);
    assert.deepEqual(row.providers, ['email']);
    const self = await admin.sb.rpc('admin_set_blocked', { p_user: admin.user.id, p_blocked: true });
    assert.match(self.error?.message ?? '', /admins/);

    assert.equal((await admin.sb.rpc('admin_set_blocked', { p_user: plain.user.id, p_blocked: true })).error, null);
    const blocked = await backend.client().auth.signInWithPassword({ email: plain.email, password: plain.password });
    assert.equal(blocked.error?.code, 'user_banned');
    const stillHeld = await plain.sb.rpc('sync_push', { p_entity: 'notes', p_rows: [] });
    assert.equal(stillHeld.error?.code, '42501', 'a token from before the block no longer works');
    assert.equal((await admin.sb.rpc('admin_set_blocked', { p_user: plain.user.id, p_blocked: false })).error, null);
    assert.equal((await backend.client().auth.signInWithPassword({ email: plain.email, password: plain.password })).error, null);
  });

  test('a shared note is readable without a session until the share is removed', async () => {
    const { sb } = await signedIn();
    const note = randomUUID();
    await sb.rpc('sync_push', { p_entity: 'notes', p_rows: [{ id: note, base_seq: 0, title: 'Kopīga', content: '<p>Sveiki</p>', modified_at: '2024-05-01T10:00:00.000Z' }] });
    const token = randomBytes(18).toString('hex');
    const created = await sb.from('note_shares').insert({ token, note_id: note });
    assert.equal(created.error, null);
    const found = await sb.from('note_shares').select('token').eq('note_id', note);
    assert.deepEqual(found.data, [{ token }]);

    const anon = backend.client();
    const shared = await anon.rpc('get_shared_note', { p_token: token });
    assert.equal(shared.error, null);
    assert.equal(shared.data[0].title, 'Kopīga');
    assert.equal(shared.data[0].content, '<p>Sveiki</p>');
    assert.ok(shared.data[0].modified_at.startsWith('2024-05-01T10:00:00'));
    assert.deepEqual(Object.keys(shared.data[0]).sort(), ['content', 'modified_at', 'title']);

    const revoked = await sb.from('note_shares').delete().eq('note_id', note);
    assert.equal(revoked.error, null);
    assert.deepEqual((await anon.rpc('get_shared_note', { p_token: token })).data, []);
  });

  test('deleting the account removes it and its rows', async () => {
    const { sb, email, password } = await signedIn();
    await sb.rpc('sync_push', { p_entity: 'notes', p_rows: [{ id: randomUUID(), base_seq: 0 }] });
    const del = await sb.rpc('delete_my_account');
    assert.equal(del.error, null);
    assert.equal(del.status, 204);
    const gone = await backend.client().auth.signInWithPassword({ email, password });
    assert.equal(gone.error?.message, 'Invalid login credentials');
  });

  // Starts a provider sign-in and picks `email` on the test page; returns the redirect back.
  async function providerSignIn(sb, email) {
    const { data, error } = await sb.auth.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: 'http://127.0.0.1:5173/desktop-auth.html', skipBrowserRedirect: true },
    });
    assert.equal(error, null);
    const page = await fetch(data.url);
    assert.equal(page.status, 200);
    const flow = /name="flow" value="([^"]+)"/.exec(await page.text())[1];
    const consent = await fetch(new URL('/auth/v1/authorize/consent', backend.url), {
      method: 'POST',
      redirect: 'manual',
      headers: { 'content-type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ flow, email, action: 'allow' }),
    });
    assert.equal(consent.status, 302);
    return new URL(consent.headers.get('location'));
  }

  test('the test provider page never enters an account it did not make', async () => {
    // The victim's account came from an e-mail sign-up; the page proves nothing about the address.
    const victim = await signedIn();
    const attacker = backend.client();
    const back = await providerSignIn(attacker, victim.email);
    assert.equal(back.searchParams.get('code'), null, 'no code for an account of another origin');
    assert.equal(back.searchParams.get('error'), 'access_denied');
    assert.equal(back.searchParams.get('error_code'), 'email_exists');
    // The test identity it made itself still signs in, as often as asked.
    const email = `${randomUUID()}@example.test`;
    for (let i = 0; i < 2; i += 1) {
      const sb = backend.client();
      const code = (await providerSignIn(sb, email)).searchParams.get('code');
      const { data, error } = await sb.auth.exchangeCodeForSession(code);
      assert.equal(error, null);
      assert.equal(data.user.email, email);
    }
    // And an address made there is not taken over by a later e-mail sign-up either.
    const taken = await backend.client().auth.signUp({ email, password: 'Parole-123' });
    assert.equal(taken.error, null);
    assert.equal(taken.data.session, null);
    await assert.rejects(backend.mailLink(email, 'signup'), /no signup mail/);
  });

  test('mail links lead only to allowed origins, whatever the address looks like', async () => {
    const { email } = await signedIn();
    const port = new URL(backend.url).port;
    const refused = [
      `http://127.0.0.1:${port}@evil.example/`,
      'https://notes.example.com.evil.example/',
      'https://notes.example.com@evil.example/',
      'https://evil.example/',
      'http://127.0.0.1.evil.example/',
      'https://evil.example\\@127.0.0.1/',
      'javascript:alert(1)//127.0.0.1/',
    ];
    for (const redirectTo of refused) {
      const { error } = await backend.client().auth.resetPasswordForEmail(email, { redirectTo });
      assert.equal(error, null, redirectTo);
      const link = await backend.mailLink(email, 'recovery');
      assert.equal(link.origin, backend.url, `${redirectTo} leads to ${link.href}`);
    }
    const allowed = 'http://127.0.0.1:5173/app/reset';
    await backend.client().auth.resetPasswordForEmail(email, { redirectTo: allowed });
    const link = await backend.mailLink(email, 'recovery');
    assert.equal(link.origin + link.pathname, allowed);
  });

  test('a sign-up under someone else\'s address gives the attacker nothing once the owner signs up', async () => {
    const email = `${randomUUID()}@example.test`;
    const attacker = await backend.client().auth.signUp({
      email, password: 'Uzbrucejs-1', options: { data: { planted: 'yes' }, emailRedirectTo: 'http://127.0.0.1:5173' },
    });
    assert.equal(attacker.error, null);
    const owner = backend.client();
    const again = await owner.auth.signUp({ email, password: 'Ipasnieks-2', options: { emailRedirectTo: 'http://127.0.0.1:5173' } });
    assert.equal(again.error, null);
    // The answer to the repeated sign-up tells nothing about the first one.
    assert.notEqual(again.data.user.id, attacker.data.user.id);
    assert.equal(again.data.user.user_metadata.planted, undefined);
    assert.equal(again.data.user.identities.length, 1);

    const link = await backend.mailLink(email, 'signup');
    const verified = await owner.auth.verifyOtp({ token_hash: link.searchParams.get('token_hash'), type: 'email' });
    assert.equal(verified.error, null);
    assert.equal(verified.data.user.user_metadata.planted, undefined);
    const stolen = await backend.client().auth.signInWithPassword({ email, password: 'Uzbrucejs-1' });
    assert.equal(stolen.error?.message, 'Invalid login credentials');
    const own = await backend.client().auth.signInWithPassword({ email, password: 'Ipasnieks-2' });
    assert.equal(own.error, null);
    assert.equal(own.data.user.id, verified.data.user.id);

    // A confirmed address: the answer looks like a new account's and nothing changes.
    const late = await backend.client().auth.signUp({ email, password: 'Velak-333' });
    assert.equal(late.error, null);
    assert.equal(late.data.session, null);
    assert.notEqual(late.data.user.id, own.data.user.id);
    assert.equal(late.data.user.identities.length, 1);
    assert.ok((await backend.client().auth.signInWithPassword({ email, password: 'Velak-333' })).error);
  });

  test('a spent refresh token used again ends its whole session', async () => {
    const { email, password } = await signedIn();
    const sb = backend.client();
    const first = await sb.auth.signInWithPassword({ email, password });
    const spent = first.data.session.refresh_token;
    const rotated = await sb.auth.refreshSession();
    assert.equal(rotated.error, null);
    const replay = await fetch(`${backend.url}/auth/v1/token?grant_type=refresh_token`, {
      method: 'POST',
      headers: { apikey: backend.anonKey, 'content-type': 'application/json', 'x-supabase-api-version': '2024-01-01' },
      body: JSON.stringify({ refresh_token: spent }),
    });
    assert.equal(replay.status, 400);
    assert.equal((await replay.json()).code, 'refresh_token_already_used');
    // The token issued from the spent one is revoked with it, and so is the session.
    const next = await sb.auth.refreshSession();
    assert.ok(next.error, 'the rotated refresh token no longer works');
    const user = await fetch(`${backend.url}/auth/v1/user`, {
      headers: { apikey: backend.anonKey, authorization: `Bearer ${rotated.data.session.access_token}` },
    });
    assert.equal(user.status, 403);
    // Other sessions of the account are untouched.
    assert.equal((await backend.client().auth.signInWithPassword({ email, password })).error, null);
  });

  test('deleting the account removes its stored files and its token opens nothing after', async () => {
    const { sb, user } = await signedIn();
    const path1 = `${user.id}/${randomUUID()}`;
    const up = await sb.storage.from('attachments').upload(path1, randomBytes(500), { upsert: true, contentType: 'application/octet-stream' });
    assert.equal(up.error, null);
    const file = path.join(backend.dataDir, 'storage', up.data.id);
    assert.ok(existsSync(file));
    // The application removes files first; a client that does not must not leave them behind.
    assert.equal((await sb.rpc('delete_my_account')).error, null);
    const read = await sb.storage.from('attachments').download(path1);
    assert.ok(read.error, 'the old token reads nothing');
    const write = await sb.storage.from('attachments').upload(`${user.id}/${randomUUID()}`, randomBytes(10), { upsert: true });
    assert.ok(write.error, 'and writes nothing');
    const list = await sb.storage.from('attachments').list(user.id);
    assert.deepEqual(list.data ?? [], []);
    const rows = await sb.rpc('sync_push', { p_entity: 'notes', p_rows: [{ id: randomUUID(), base_seq: 0 }] });
    assert.ok(rows.error, 'nor can it make rows');
    assert.equal(existsSync(file), false, 'the bytes are gone from the disk');
  });

  test('realtime: a channel whose token runs out closes even if the client only pings', async () => {
    const { sb, user } = await signedIn();
    const now = Math.floor(Date.now() / 1000);
    const shortLived = await backend.sign({ sub: user.id, role: 'authenticated', aud: 'authenticated', iat: now, exp: now + 2 });
    const ws = new WebSocket(`${backend.url.replace('http', 'ws')}/realtime/v1/websocket?apikey=${backend.anonKey}&vsn=1.0.0`);
    const frames = [];
    ws.on('message', (m) => frames.push(JSON.parse(m.toString())));
    await within(5000, 'socket open', new Promise((resolve, reject) => { ws.on('open', resolve); ws.on('error', reject); }));
    const topic = `realtime:sync:${user.id}`;
    ws.send(JSON.stringify({
      topic, event: 'phx_join', ref: '1', join_ref: '1',
      payload: { config: { postgres_changes: [{ event: '*', schema: 'public', table: 'notes', filter: `user_id=eq.${user.id}` }] }, access_token: shortLived },
    }));
    await within(5000, 'join reply', (async () => { while (!frames.some((f) => f.event === 'phx_reply')) await sleep(50); })());
    assert.equal(frames.find((f) => f.event === 'phx_reply').payload.status, 'ok');
    // WebSocket pings only: no Phoenix message that would make the server look at the channel.
    const pinger = setInterval(() => ws.ping(), 300);
    try {
      await within(8000, 'channel closed at expiry', (async () => { while (!frames.some((f) => f.event === 'phx_close')) await sleep(100); })());
      await sb.rpc('sync_push', { p_entity: 'notes', p_rows: [{ id: randomUUID(), base_seq: 0, title: 'pēc termiņa' }] });
      await sleep(1000);
      assert.equal(frames.filter((f) => f.event === 'postgres_changes').length, 0, 'nothing is delivered on an expired token');
    } finally {
      clearInterval(pinger);
      ws.close();
    }
  });

  test('storage: a stored type cannot add headers, and active types are served as downloads', async () => {
    const { sb, user } = await signedIn();
    const { data: { session } } = await sb.auth.getSession();
    const auth = { apikey: backend.anonKey, authorization: `Bearer ${session.access_token}` };
    const boundary = 'qmboundary';
    const form = `--${boundary}\r\nContent-Disposition: form-data; name="cacheControl"\r\n\r\n3600\r\n`
      + `--${boundary}\r\nContent-Disposition: form-data; name=""; filename="blob"\r\n`
      + 'Content-Type: text/html\nX-Injected: yes\r\n\r\n<script>alert(1)</script>\r\n'
      + `--${boundary}--\r\n`;
    const target = `${backend.url}/storage/v1/object/attachments/${user.id}/${randomUUID()}`;
    const injected = await fetch(target, {
      method: 'POST', headers: { ...auth, 'content-type': `multipart/form-data; boundary=${boundary}` }, body: form,
    });
    assert.equal(injected.status, 400);
    assert.equal((await injected.json()).statusCode, '415');
    const cacheInjected = form.replace('3600', '3600\r\nX-Injected: yes').replace('text/html\nX-Injected: yes', 'text/plain');
    const up = await fetch(target, { method: 'POST', headers: { ...auth, 'content-type': `multipart/form-data; boundary=${boundary}` }, body: cacheInjected });
    assert.equal(up.status, 200);
    const plain = await fetch(target, { headers: auth });
    assert.equal(plain.headers.get('x-injected'), null);
    assert.equal(plain.headers.get('cache-control'), 'no-cache');
    assert.equal(plain.headers.get('x-content-type-options'), 'nosniff');

    const page = `${user.id}/${randomUUID()}`;
    const html = await sb.storage.from('attachments').upload(page, '<script>alert(1)</script>', { contentType: 'text/html' });
    assert.equal(html.error, null);
    const served = await fetch(`${backend.url}/storage/v1/object/attachments/${page}`, { headers: auth });
    assert.equal(served.headers.get('x-content-type-options'), 'nosniff');
    assert.equal(served.headers.get('content-disposition'), 'attachment');
    assert.match(served.headers.get('content-security-policy') ?? '', /sandbox/);
    const image = `${user.id}/${randomUUID()}`;
    await sb.storage.from('attachments').upload(image, randomBytes(20), { contentType: 'image/png' });
    const shown = await fetch(`${backend.url}/storage/v1/object/attachments/${image}`, { headers: auth });
    assert.equal(shown.headers.get('content-disposition'), null, 'pictures stay viewable');
  });
});
