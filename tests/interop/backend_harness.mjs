// Starts quillmark-backend (with its own throw-away PostgreSQL cluster) for the interop tests,
// and reads the mails it writes to its outbox.
import { spawn } from 'node:child_process';
import { createHmac } from 'node:crypto';
import http from 'node:http';
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createClient } from '@supabase/supabase-js';
import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));

export function backendBinary() {
  if (process.env.QUILLMARK_BACKEND_BIN) return process.env.QUILLMARK_BACKEND_BIN;
  const buildDir = process.env.QUILLMARK_BUILD_DIR || 'build';
  return path.resolve(here, '..', '..', buildDir, 'backend', 'quillmark-backend');
}

// Resolves within `ms` or rejects with `what` in the message.
export function within(ms, what, promise) {
  let timer;
  const timeout = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`timed out after ${ms} ms: ${what}`)), ms);
  });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// A fetch that connects from another loopback address (127.0.0.2, …), so that a test can act
// as a second client machine. Enough of fetch for supabase-js's JSON calls.
export function fetchFrom(localAddress) {
  return (input, init = {}) => new Promise((resolve, reject) => {
    const url = new URL(typeof input === 'string' ? input : input.url);
    const headers = {};
    new Headers(init.headers || {}).forEach((v, k) => { headers[k] = v; });
    const req = http.request({
      host: url.hostname, port: url.port, path: url.pathname + url.search,
      method: init.method || 'GET', headers, localAddress,
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const h = new Headers();
        for (const [k, v] of Object.entries(res.headers)) h.set(k, Array.isArray(v) ? v.join(', ') : v);
        const empty = [204, 205, 304].includes(res.statusCode);
        resolve(new Response(empty ? null : Buffer.concat(chunks), { status: res.statusCode, statusText: res.statusMessage, headers: h }));
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    if (init.body != null) req.write(typeof init.body === 'string' ? init.body : Buffer.from(init.body));
    req.end();
  });
}

// `extraArgs` go to the program as they are (limits, --dev-providers …).
export async function startBackend({ admins = [], extraArgs = [] } = {}) {
  const dataDir = await mkdtemp(path.join(tmpdir(), 'quillmark-backend-'));
  const args = ['--data', dataDir, '--pg-temp', '--port', '0', ...extraArgs];
  for (const a of admins) args.push('--admin', a);
  const child = spawn(backendBinary(), args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => {
    child.on('exit', (code, signal) => resolve({ code, signal }));
    // A missing or unrunnable program: report it like an early exit.
    child.on('error', (err) => { log += `${err.message}\n`; resolve({ code: -1, signal: null }); });
  });
  const ready = new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const url = /QUILLMARK_BACKEND_URL=(\S+)/.exec(out);
      const key = /QUILLMARK_ANON_KEY=(\S+)/.exec(out);
      if (url && key) resolve({ url: url[1], anonKey: key[1] });
    });
    exited.then(({ code }) => reject(new Error(`quillmark-backend exited (${code}):\n${log}`)));
  });
  const { url, anonKey } = await within(60000, 'quillmark-backend start', ready);

  return {
    url,
    anonKey,
    dataDir,
    pid: child.pid,
    exited,
    log: () => log,
    // A token signed with this instance's secret, as its own Auth would sign it.
    async sign(claims) {
      const secret = (await readFile(path.join(dataDir, 'jwt_secret'), 'utf8')).trim();
      const b64 = (v) => Buffer.from(JSON.stringify(v)).toString('base64url');
      const input = `${b64({ alg: 'HS256', typ: 'JWT' })}.${b64(claims)}`;
      return `${input}.${createHmac('sha256', secret).update(input).digest('base64url')}`;
    },
    client(options = {}) {
      const store = new Map();
      return createClient(url, anonKey, {
        auth: {
          flowType: 'pkce',
          autoRefreshToken: false,
          detectSessionInUrl: false,
          persistSession: true,
          storage: {
            getItem: (k) => (store.has(k) ? store.get(k) : null),
            setItem: (k, v) => { store.set(k, v); },
            removeItem: (k) => { store.delete(k); },
          },
        },
        realtime: { transport: WebSocket },
        ...options,
      });
    },
    // Every mail of `kind` sent to `email`, oldest first.
    async mails(email, kind) {
      const dir = path.join(dataDir, 'outbox');
      const names = (await readdir(dir)).filter((n) => n.endsWith('.eml') && n.includes(`-${kind}-`)).sort();
      const out = [];
      for (const name of names) {
        const text = await readFile(path.join(dir, name), 'utf8');
        if (text.startsWith(`To: ${email}\r\n`)) out.push(text);
      }
      return out;
    },
    // The link of the newest mail of `kind` (signup, recovery) sent to `email`.
    async mailLink(email, kind) {
      const dir = path.join(dataDir, 'outbox');
      const names = (await readdir(dir)).filter((n) => n.endsWith('.eml') && n.includes(`-${kind}-`)).sort();
      for (const name of names.reverse()) {
        const text = await readFile(path.join(dir, name), 'utf8');
        if (!text.startsWith(`To: ${email}\r\n`)) continue;
        const link = /X-Quillmark-Link: (\S+)/.exec(text);
        if (link) return new URL(link[1]);
      }
      throw new Error(`no ${kind} mail for ${email}`);
    },
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        const done = await within(30000, 'quillmark-backend stop', exited).catch(() => null);
        if (!done) child.kill('SIGKILL');
      }
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}
