// Starts quillmark-backend (with its own throw-away PostgreSQL cluster) for the interop tests,
// and reads the mails it writes to its outbox.
import { spawn } from 'node:child_process';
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

export async function startBackend({ admins = [] } = {}) {
  const dataDir = await mkdtemp(path.join(tmpdir(), 'quillmark-backend-'));
  const args = ['--data', dataDir, '--pg-temp', '--port', '0'];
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
    log: () => log,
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
