// quillmark-backend with its own throw-away PostgreSQL cluster on loopback, for the browser tests
// and benchmarks of signed-in devices; and the steps a user takes to sign in.
import { spawn } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { Page } from 'playwright-core';
import { webBinary } from '../harness.ts';

// QUILLMARK_BACKEND_BIN, or the build's own next to quillmark-web.
export const backendBinary = path.resolve(
  process.env.QUILLMARK_BACKEND_BIN ?? path.join(path.dirname(webBinary), '..', '..', 'backend', 'quillmark-backend'),
);

/** Why signed-in tests cannot run here, or null: the backend needs Debian's PostgreSQL server. */
export function backendMissing(): string | null {
  const root = '/usr/lib/postgresql';
  const versions = existsSync(root) ? readdirSync(root) : [];
  if (!versions.some((v) => existsSync(path.join(root, v, 'bin', 'initdb')))) {
    return 'PostgreSQL server binaries are not installed (/usr/lib/postgresql/*/bin/initdb)';
  }
  if (!existsSync(backendBinary)) return `quillmark-backend not found at ${backendBinary}`;
  return null;
}

export type Backend = {
  url: string;
  /** Its data folder (the outbox of its mails is `outbox/` inside). */
  dataDir: string;
  anonKey: string;
  /** The mails written to the outbox so far, oldest first. */
  mails: () => Mail[];
  /** The settings quillmark-web signs its devices in with. */
  env: Record<string, string>;
  stop: () => Promise<void>;
};

export type Mail = { to: string; subject: string; link: string; kind: string };

function readOutbox(dataDir: string): Mail[] {
  const dir = path.join(dataDir, 'outbox');
  if (!existsSync(dir)) return [];
  return readdirSync(dir)
    .filter((f) => f.endsWith('.eml'))
    .sort((a, b) => parseInt(a, 10) - parseInt(b, 10) || a.localeCompare(b))
    .map((f) => {
      const text = readFileSync(path.join(dir, f), 'utf8');
      const header = (name: string) => new RegExp(`^${name}: (.*)$`, 'm').exec(text)?.[1]?.trim() ?? '';
      return { to: header('To'), subject: header('Subject'), link: header('X-Quillmark-Link'), kind: f.split('-')[1] ?? '' };
    });
}

/**
 * A backend whose new accounts need no confirmation mail. `confirmByMail`: sign-ups must open the
 * mailed link first (mails go to the outbox, without a wait between them); `providers`: the local
 * Google and Apple consent page is on; `extraArgs` go to its command line.
 */
export async function startBackend(
  options: { confirmByMail?: boolean; providers?: boolean; extraArgs?: string[] } = {},
): Promise<Backend> {
  const dataDir = mkdtempSync(path.join(os.tmpdir(), 'quillmark-backend-ui-'));
  const args = ['--data', dataDir, '--pg-temp', '--port', '0'];
  args.push(...(options.confirmByMail ? ['--mail-interval', '0', '--mail-rate', '1000'] : ['--autoconfirm']));
  if (options.providers) args.push('--dev-providers');
  args.push(...(options.extraArgs ?? []));
  const child = spawn(backendBinary, args, {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  child.stderr!.on('data', (d) => (log += d));
  const exited = new Promise<void>((r) => child.once('exit', () => r()));
  const { url, anonKey } = await new Promise<{ url: string; anonKey: string }>((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`quillmark-backend did not start:\n${log}`)), 60000);
    child.stdout!.on('data', (d) => {
      out += d;
      const u = /QUILLMARK_BACKEND_URL=(\S+)/.exec(out);
      const k = /QUILLMARK_ANON_KEY=(\S+)/.exec(out);
      if (u && k) {
        clearTimeout(timer);
        resolve({ url: u[1], anonKey: k[1] });
      }
    });
    void exited.then(() => {
      clearTimeout(timer);
      reject(new Error(`quillmark-backend exited:\n${log}`));
    });
  });
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const done = await Promise.race([exited.then(() => true), new Promise((r) => setTimeout(() => r(false), 30000))]);
      if (!done) {
        child.kill('SIGKILL');
        await exited;
      }
    }
    rmSync(dataDir, { recursive: true, force: true });
  };
  return {
    url,
    anonKey,
    dataDir,
    mails: () => readOutbox(dataDir),
    env: { QUILLMARK_BACKEND_URL: url, QUILLMARK_ANON_KEY: anonKey },
    stop,
  };
}

export const PASSWORD = 'Zīmulis-48-Kalns!';

/** Creates the account on the sign-in screen, as a user does; the notes open. */
export async function signUpInBrowser(page: Page, email: string, password = PASSWORD): Promise<void> {
  await page.locator('[data-screen="sign-in"]').waitFor();
  await page.locator('.sign-in-links').getByRole('button', { name: 'Izveidot kontu' }).click();
  await page.getByPlaceholder('E-pasts', { exact: true }).fill(email);
  await page.getByPlaceholder('Atkārto e-pastu').fill(email);
  await page.getByPlaceholder('Parole', { exact: true }).fill(password);
  await page.getByPlaceholder('Atkārto paroli').fill(password);
  await page.getByTestId('sign-in-submit').click();
  await page.locator('[data-testid="app"]').waitFor();
}

/** Signs in on the sign-in screen; the notes open. */
export async function signInInBrowser(page: Page, email: string, password = PASSWORD): Promise<void> {
  await page.locator('[data-screen="sign-in"]').waitFor();
  await page.getByPlaceholder('E-pasts', { exact: true }).fill(email);
  await page.getByPlaceholder('Parole', { exact: true }).fill(password);
  await page.getByTestId('sign-in-submit').click();
  await page.locator('[data-testid="app"]').waitFor();
}
