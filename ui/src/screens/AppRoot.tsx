// The root: start-up screens driven by the session state the core reports, then the application.
import { useEffect, useRef, useState } from 'preact/hooks';
import { NotebookPen, TriangleAlert, WifiOff } from 'lucide-preact';
import type { Api, Preferences, Session } from '../bridge_api';
import { ApiContext, SessionContext } from '../context';
import { RouteProvider } from '../route';
import { DialogHost, ToastHost, dialogs, showToast } from '../shell/dialogs';
import { MainLayout } from '../shell/MainLayout';
import { showDueReminders } from '../reminders/notifications';
import { followImports } from '../shell/import';
import { texts } from '../texts';
import { applyTheme } from '../theme';
import { currentDeepLinks, hostCall, insideHost } from '../host';
import { EmailLink } from './EmailLink';
import { NewPassword } from './NewPassword';
import { SharedNoteView } from './SharedNote';
import { SignIn, emitAuthError } from './SignIn';

export function Loading() {
  return (
    <div class="boot" data-screen="loading">
      <div class="boot-card" role="status">
        <div class="spinner" />
        <div class="boot-text">{texts().loading}</div>
      </div>
    </div>
  );
}

function Elsewhere({ onUseHere }: { onUseHere: () => void }) {
  const t = texts();
  return (
    <div class="boot" data-screen="elsewhere">
      <div class="boot-card">
        <div class="boot-logo">
          <NotebookPen class="icon" size={22} />
        </div>
        <div class="boot-title">{t.elsewhereText}</div>
        <button class="btn primary" onClick={onUseHere}>
          {t.useHere}
        </button>
      </div>
    </div>
  );
}

function OpenError({ session }: { session: Session }) {
  const t = texts();
  return (
    <div class="boot" data-screen="error">
      <div class="boot-card">
        <TriangleAlert class="icon" size={28} />
        <div class="boot-title">{t.openErrorTitle}</div>
        <div class="boot-detail">{session.error?.message}</div>
        <button class="btn primary" onClick={() => location.reload()}>
          {t.tryAgain}
        </button>
      </div>
    </div>
  );
}

function ConnectionBanner() {
  return (
    <div class="banner quiet" role="status" data-testid="connection-banner">
      <WifiOff class="icon" size={16} />
      <span>{texts().connectionLost}</span>
    </div>
  );
}

/**
 * The page's root: the core first says whether the address is a public note link. If it is, the
 * shared-note view is shown and no session ever starts; otherwise the application opens (on the
 * line `openApp` gives, once).
 */
export function AppRoot({ api, openApp }: { api: Api; openApp: () => Api }) {
  const [root, setRoot] = useState<{ token: string | null; app: Api | null } | null>(null);
  useEffect(() => {
    api.appRoot(location.hash).then(
      async (r) => {
        if (r.sharedToken !== null) {
          setRoot({ token: r.sharedToken, app: null });
          return;
        }
        const app = openApp();
        // An e-mail link or a provider's code in the address is the core's before the session
        // starts; the address keeps neither.
        const taken = await app.takeAuthAddress(location.href).catch((e: unknown) => {
          console.error('[auth] address', e);
          return null;
        });
        if (taken?.replacement != null) history.replaceState(history.state, '', taken.replacement);
        setRoot({ token: null, app });
      },
      (e: unknown) => console.error('[ui] app root', e),
    );
  }, []);
  if (root === null) return <Loading />;
  if (root.token !== null) return <SharedNoteView api={api} token={root.token} />;
  return <Application api={root.app!} />;
}

function Application({ api }: { api: Api }) {
  const [session, setSession] = useState<Session | null>(null);
  const [prefs, setPrefs] = useState<Preferences | null>(null);
  const [connection, setConnection] = useState(api.bridge.state);
  const [noticeSeen, setNoticeSeen] = useState(false);
  // Once the application was shown it stays while the core is away or its session reopens, so
  // the open editor keeps what is typed and sends it when the session is back.
  const shown = useRef(false);
  const sessionRef = useRef(session);
  sessionRef.current = session;

  useEffect(() => {
    // The dialog service and the toast join the page's automation handle (see main.tsx).
    const handle = (window as unknown as { quillmark?: Record<string, unknown> }).quillmark;
    if (handle) Object.assign(handle, { dialogs, showToast });
  }, []);

  useEffect(() => {
    const offSession = api.on('session', (s) => setSession(s));
    // The notifier checks as soon as the session opens: listen before asking for it.
    const offReminders = showDueReminders(api);
    const offImports = followImports(api);
    // Sign-in errors of deep links and e-mail links reach whichever sign-in screen shows.
    const offAuthError = api.on('authError', (m) => emitAuthError(m.text));
    // Sign-in callbacks of the desktop host: later ones as they come, then those it started with.
    const callback = (link: string) =>
      api.handleAuthCallback(link).then(
        (r) => {
          if (r.focus && insideHost()) void hostCall('focusWindow').catch(() => {});
        },
        (e: unknown) => console.error('[auth] callback', e),
      );
    const onDeepLink = (e: Event) => {
      const links = (e as CustomEvent<unknown>).detail;
      if (Array.isArray(links)) for (const l of links) if (typeof l === 'string') void callback(l);
    };
    window.addEventListener('quillmark:deep-link', onDeepLink);
    currentDeepLinks().then((links) => links.forEach((l) => void callback(l)), () => {});
    // After a reconnect the core starts a fresh session for this page; read where it stands.
    const offConn = api.bridge.on('connection', (state: typeof connection) => {
      setConnection(state);
      if (state === 'open') api.getSession().then(setSession, () => {});
    });
    // Another tab takes the notes over: everything typed here is saved first, then it may.
    const offHandOver = api.on('flushRequest', () => {
      window.dispatchEvent(new Event('quillmark:flush'));
      api.handOverReady().catch(() => {});
    });
    // Leaving while changes are not safe yet asks first.
    const onBeforeUnload = (e: BeforeUnloadEvent) => {
      window.dispatchEvent(new Event('quillmark:flush'));
      const unsafe = !!sessionRef.current?.storeError || (api.bridge.state !== 'open' && api.bridge.unanswered > 0);
      if (unsafe) {
        e.preventDefault();
        e.returnValue = '';
      }
    };
    window.addEventListener('beforeunload', onBeforeUnload);
    // The window's network state and focus drive the sync engine of a signed-in session; the
    // state is told before the session starts, so its engine starts with it.
    const network = (online: boolean) => void api.setNetworkState(online).catch(() => {});
    const online = () => network(true);
    const offline = () => network(false);
    const focused = () => void api.windowFocused().catch(() => {});
    window.addEventListener('online', online);
    window.addEventListener('offline', offline);
    window.addEventListener('focus', focused);
    network(navigator.onLine);
    api.getSession().then(setSession, () => {});
    return () => {
      offSession();
      offImports();
      offAuthError();
      window.removeEventListener('quillmark:deep-link', onDeepLink);
      offReminders();
      offConn();
      offHandOver();
      window.removeEventListener('beforeunload', onBeforeUnload);
      window.removeEventListener('online', online);
      window.removeEventListener('offline', offline);
      window.removeEventListener('focus', focused);
    };
  }, []);

  const open = session?.screen === 'open';
  useEffect(() => {
    if (!open || prefs) return;
    api.getPreferences().then((p) => {
      setPrefs(p);
      applyTheme(p.theme);
    }, () => {});
  }, [open]);

  // Before the notes, in this order: a pending e-mail link once the session is restored, the
  // sign-in screen, the new password after a reset link.
  const linkScreen = session?.link && session.screen !== 'loading' ? session.link : null;
  const newPassword = !!session?.recovery && !!session.user && session.screen !== 'signIn';
  if (open && prefs) shown.current = true;
  if (session?.screen === 'elsewhere' || session?.screen === 'error' || session?.screen === 'signIn' || linkScreen || newPassword) {
    shown.current = false;
  }
  const away = connection !== 'open' || session?.screen === 'loading';

  let body;
  if (linkScreen) body = <EmailLink api={api} link={linkScreen} />;
  else if (session?.screen === 'signIn') body = <SignIn api={api} />;
  else if (newPassword) body = <NewPassword api={api} />;
  else if (shown.current && prefs && session) {
    body = (
      <SessionContext.Provider value={{ session, prefs, setPrefs }}>
        <div class="session">
          {away && <ConnectionBanner />}
          {session.notice && !noticeSeen && (
            <div class="banner" role="alert" data-testid="damage-banner">
              <TriangleAlert class="icon" size={16} />
              <span>{session.notice.text}</span>
              <button class="btn" onClick={() => setNoticeSeen(true)}>
                {texts().ok}
              </button>
            </div>
          )}
          {session.storeError && (
            <div class="banner" role="alert" data-testid="store-banner">
              <TriangleAlert class="icon" size={16} />
              <span>{session.storeError}</span>
            </div>
          )}
          <RouteProvider fallback={<Loading />}>
            <MainLayout />
            <DialogHost />
            <ToastHost />
          </RouteProvider>
        </div>
      </SessionContext.Provider>
    );
  } else if (!session || session.screen === 'loading' || session.screen === 'open') {
    body = (
      <>
        {connection === 'closed' && <ConnectionBanner />}
        <Loading />
      </>
    );
  } else if (session.screen === 'elsewhere')
    body = <Elsewhere onUseHere={() => api.useHere().then(setSession, () => {})} />;
  else body = <OpenError session={session} />;

  return <ApiContext.Provider value={api}>{body}</ApiContext.Provider>;
}
