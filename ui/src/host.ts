// The interface's side of the desktop host (nothing here runs in a browser): the page root is
// marked, deep links are read and followed, the window's close waits until everything typed is
// saved, and finished downloads become the window event `quillmark:download`.
import type { Api } from './bridge_api';
import { showToast } from './shell/dialogs';
import { texts } from './texts';

type ReplyHandler = { postMessage(message: unknown): Promise<unknown> };
type HostEvent = { event: string; data: unknown };
type HostWindow = {
  webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  __quillmarkHost?: { core?: (text: string) => void; host?: (event: HostEvent) => void };
};

const w = window as unknown as HostWindow;

/** True inside the desktop host (its bridge object is present). */
export function insideHost(): boolean {
  return !!w.webkit?.messageHandlers?.quillmarkHost;
}

/** A platform service of the host; rejects outside the host or when the host refuses. */
export async function hostCall<T = unknown>(op: string, args: Record<string, unknown> = {}): Promise<T> {
  const handler = w.webkit?.messageHandlers?.quillmarkHost;
  if (!handler) throw new Error('not inside the desktop host');
  const reply = await handler.postMessage(JSON.stringify({ ...args, op }));
  return JSON.parse(String(reply)) as T;
}

/** The quillmark:// addresses the application was started with (given once). */
export function currentDeepLinks(): Promise<string[]> {
  return insideHost() ? hostCall<string[]>('currentDeepLinks') : Promise.resolve([]);
}

/** Before the window or the process goes: the editors save what they hold, then every request
 *  already sent is answered (an answered write is on disk). */
export async function flushAll(api: Api, limitMs = 8000): Promise<void> {
  window.dispatchEvent(new Event('quillmark:flush'));
  const until = Date.now() + limitMs;
  // A save starts on the next turn of the event loop at the latest.
  await new Promise((r) => setTimeout(r, 0));
  while (api.bridge.unanswered > 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 15));
}

const listeners = new Map<string, Set<(data: unknown) => void>>();

/** A host event ("deep-link", "download-finished", "close-requested"). */
export function onHostEvent(event: string, fn: (data: unknown) => void): () => void {
  let set = listeners.get(event);
  if (!set) listeners.set(event, (set = new Set()));
  set.add(fn);
  return () => set!.delete(fn);
}

/** Installed once at start, inside the host only. */
export function installHostGlue(api: Api): void {
  if (!insideHost()) return;
  document.documentElement.classList.add('desktop-host');
  w.__quillmarkHost = {
    ...w.__quillmarkHost,
    host: ({ event, data }: HostEvent) => {
      for (const fn of [...(listeners.get(event) ?? [])]) {
        try {
          fn(data);
        } catch (e) {
          console.error('[host] listener failed', event, e);
        }
      }
    },
  };
  onHostEvent('close-requested', () => {
    void flushAll(api).finally(() => hostCall('destroyWindow').catch(() => {}));
  });
  onHostEvent('download-finished', (saved) => {
    window.dispatchEvent(new CustomEvent('quillmark:download', { detail: saved === true }));
  });
  // Later deep links (sign-in callbacks) as a window event; the first ones come from
  // currentDeepLinks().
  onHostEvent('deep-link', (links) => {
    window.dispatchEvent(new CustomEvent('quillmark:deep-link', { detail: Array.isArray(links) ? links : [] }));
  });
  // The window's buttons and frame follow the palette the page shows.
  const dark = matchMedia('(prefers-color-scheme: dark)');
  let shownDark: boolean | null = null;
  const followPalette = () => {
    const theme = document.documentElement.dataset.theme;
    const isDark = theme === 'dark' || (theme !== 'light' && dark.matches);
    if (isDark === shownDark) return;
    shownDark = isDark;
    void hostCall('setDarkTitleBar', { dark: isDark }).catch(() => {});
  };
  new MutationObserver(followPalette).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
  dark.addEventListener('change', followPalette);
  followPalette();
  // The interface draws the title bar: its top strip moves the window, a double click there
  // maximises or restores it.
  document.addEventListener('mousedown', (e) => {
    const target = e.target as Element | null;
    if (e.button !== 0 || !target?.closest?.('.drag-strip')) return;
    e.preventDefault();
    if (e.detail === 2) void hostCall('toggleMaximize').catch(() => {});
    else void hostCall('startDrag').catch(() => {});
  });
}

let updateChecked = false;

/** Once per start, when the main layout first appears inside the host: a newer signed version is
 *  offered in a toast; taking it saves everything, installs it and starts the program again.
 *  Any failure shows nothing. */
export function offerUpdateOnce(api: Api): void {
  if (!insideHost() || updateChecked) return;
  updateChecked = true;
  hostCall<{ version: string } | null>('checkUpdate').then(
    (offer) => {
      if (!offer) return;
      const t = texts();
      showToast(`${t.updateAvailable} ${offer.version}`, {
        label: t.updateAction,
        run: () => {
          void (async () => {
            await flushAll(api);
            await hostCall('installUpdate');
            await hostCall('relaunch');
          })().catch((e) => console.error('[host] update', e));
        },
      });
    },
    () => {},
  );
}
