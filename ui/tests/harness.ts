// Starts a real quillmark-web on a free loopback port with a temporary data folder, and Debian's
// Chromium with a fresh profile; both are stopped by `stop`.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { after, before } from 'node:test';
import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { keyText } from '../src/shell/keys.ts';

// QUILLMARK_WEB: the server binary; a relative path is taken from the repository root.
const repo = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const webBinary = path.resolve(repo, process.env.QUILLMARK_WEB ?? 'build/src/web/quillmark-web');

export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as net.AddressInfo).port;
      s.close(() => resolve(port));
    });
  });
}

export function httpGet(url: string, headers: Record<string, string> = {}): Promise<{ status: number; headers: http.IncomingHttpHeaders; body: string }> {
  return new Promise((resolve, reject) => {
    const req = http.get(url, { headers }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (c) => (body += c));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body }));
    });
    req.on('error', reject);
  });
}

export type Server = {
  url: string;
  port: number;
  host: string;
  proc: ChildProcess;
  dataDir: string;
  /** What the server has written to its standard output and error so far. */
  log: () => string;
  /** Ends the server with SIGTERM (SIGKILL after 3 s) and removes a data folder it made itself. */
  stop: () => Promise<void>;
  /** Ends the server at once with SIGKILL, as a crash or power cut would; the data folder stays. */
  kill: () => Promise<void>;
};

/**
 * Starts a server. With `dataDir` given it serves that folder and leaves it in place on stop;
 * with `port` it listens there (a server restarted on the same folder and port is the same
 * server to the pages that were open).
 */
export async function startServer(
  options: { dataDir?: string; port?: number; args?: string[]; checkAnswers?: boolean; env?: Record<string, string> } = {},
): Promise<Server> {
  if (!existsSync(webBinary)) throw new Error(`quillmark-web not found at ${webBinary} (set QUILLMARK_WEB)`);
  const uiDir = path.resolve(path.dirname(webBinary), '..', '..', 'ui');
  const dataDir = options.dataDir ?? mkdtempSync(path.join(os.tmpdir(), 'quillmark-web-test-'));
  const port = options.port ?? (await freePort());
  const host = `127.0.0.1:${port}`;
  // Test methods seed libraries; every answer is checked against the bridge schema, so an answer
  // that drifts from it fails the test that asked (benchmarks turn the check off: users do not
  // pay for it).
  const check = options.checkAnswers === false ? [] : ['--check-answers'];
  const proc = spawn(webBinary, ['--listen', host, '--data-dir', dataDir, '--ui-dir', uiDir, '--test-methods', ...check, ...(options.args ?? [])], {
    stdio: ['ignore', 'pipe', 'pipe'],
    // `env`: a backend to sign in to (QUILLMARK_BACKEND_URL, QUILLMARK_ANON_KEY); none: local-only.
    env: { ...process.env, ...options.env },
  });
  let log = '';
  proc.stdout!.on('data', (d) => (log += d));
  proc.stderr!.on('data', (d) => (log += d));
  const exited = new Promise<void>((r) => proc.once('exit', () => r()));
  const url = `http://${host}/`;
  const deadline = Date.now() + 15000;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`quillmark-web exited (${proc.exitCode}):\n${log}`);
    try {
      const r = await httpGet(url);
      if (r.status === 200) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      proc.kill('SIGKILL');
      throw new Error(`quillmark-web did not answer:\n${log}`);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  const running = () => proc.exitCode === null && proc.signalCode === null;
  const stop = async () => {
    if (running()) {
      proc.kill('SIGTERM');
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))]);
      if (running()) {
        proc.kill('SIGKILL');
        await exited;
      }
    }
    if (!options.dataDir) rmSync(dataDir, { recursive: true, force: true });
  };
  const kill = async () => {
    if (running()) {
      proc.kill('SIGKILL');
      await exited;
    }
  };
  return { url, port, host, proc, dataDir, log: () => log, stop, kill };
}

// Started by serverForFile's hook. Hooks at a file's top level may run side by side, so a hook
// that needs the server waits for this.
const serverStarted = new WeakMap<Server, Promise<void>>();

/** One server for the whole test file: started before its first test, stopped after its last.
 * `args`: further command-line options of the server. */
export function serverForFile(args: string[] = []): Server {
  const server = {} as Server;
  let started!: () => void;
  let failed!: (e: unknown) => void;
  const ready = new Promise<void>((resolve, reject) => {
    started = resolve;
    failed = reject;
  });
  ready.catch(() => {}); // the hook itself reports the failure
  serverStarted.set(server, ready);
  before(async () => {
    try {
      Object.assign(server, await startServer({ args }));
      started();
    } catch (e) {
      failed(e);
      throw e;
    }
  });
  after(async () => {
    await server.stop?.();
  });
  return server;
}

export type Browser = { context: BrowserContext; page: Page; stop: () => Promise<void> };

export async function startBrowser(viewport = { width: 1280, height: 820 }): Promise<Browser> {
  const profile = mkdtempSync(path.join(os.tmpdir(), 'quillmark-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
    viewport,
  });
  context.setDefaultTimeout(10000);
  const page = context.pages()[0] ?? (await context.newPage());
  page.on('pageerror', (e) => console.error('[page]', e.message));
  const stop = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, page, stop };
}

/** Runs `fn` with a browser of its own: each profile is a new device of the server, with its own
 * storage and database. */
export async function withBrowser(fn: (b: Browser) => Promise<void>, viewport?: { width: number; height: number }) {
  const b = await startBrowser(viewport);
  try {
    await fn(b);
  } finally {
    await b.stop();
  }
}

/** One browser for the enclosing describe (or file), with the app of `server` open; call inside
 * the describe. Its profile is one device of the server, with its own library. */
export function browserForSuite(
  server: Server,
  options: { viewport?: { width: number; height: number }; ready?: (b: Browser) => void } = {},
): Browser {
  const b = {} as Browser;
  before(async () => {
    await serverStarted.get(server);
    Object.assign(b, await startBrowser(options.viewport));
    await openApp(b.page, server.url);
    options.ready?.(b);
  });
  after(async () => {
    await b.stop?.();
  });
  return b;
}

/** Calls a bridge method through the page's own session. */
export function call<T = any>(page: Page, method: string, params: Record<string, unknown> = {}): Promise<T> {
  return page.evaluate(
    ([m, p]) => (window as any).quillmark.call(m, p),
    [method, params] as const,
  ) as Promise<T>;
}

/** Opens the app and waits until the main layout is drawn. */
export async function openApp(page: Page, url: string): Promise<void> {
  await page.goto(url);
  await page.locator('[data-testid="app"]').waitFor();
}

export const mod = process.platform === 'darwin' ? 'Meta' : 'Control';

/** A title or hint with key combinations as the browser on this system shows it (⌘B or Ctrl+B). */
export const keys = (text: string) => keyText(text, process.platform === 'darwin');

/** Runs a note action as the views do, with the user's answer given; the record it made or changed. */
export async function runAction<T = { id: string; name?: string }>(
  page: Page,
  action: string,
  args: Record<string, unknown>,
  answer: string | boolean | null = null,
): Promise<T> {
  const route = { view: { kind: 'all' }, noteId: null };
  const out = await call<{ record: T }>(page, 'runAction', { action, args, route, answer });
  return out.record;
}

/** Makes a tag as the "new tag" dialog does. */
export const createTag = (page: Page, name: string) => runAction<{ id: string; name: string }>(page, 'createTag', {}, name);

/** Makes a note through the bridge. */
export function seedNote<T = { id: string; title?: string; notebook_id: string }>(page: Page, fields: Record<string, unknown>): Promise<T> {
  return call<T>(page, 'createNote', { fields });
}

/** The titles of the note cards drawn in the list, top to bottom. */
export const listTitles = (page: Page) => page.locator('.card .card-title > span').allInnerTexts();

/** Waits until the list's selected card is the note with this title. */
export async function waitForSelected(page: Page, title: string): Promise<void> {
  await page.waitForFunction((t) => document.querySelector('.card.selected .card-title > span')?.textContent === t, title);
}
