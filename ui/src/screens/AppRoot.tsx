// The root: start-up screens driven by the session state the core reports, then the application.
import { useEffect, useState } from 'preact/hooks';
import { NotebookPen, TriangleAlert } from 'lucide-preact';
import type { Api, Preferences, Session } from '../api';
import { ApiContext, SessionContext } from '../context';
import { RouteProvider } from '../route';
import { DialogHost, ToastHost, dialogs, showToast } from '../shell/dialogs';
import { MainLayout } from '../shell/MainLayout';
import { applyTheme } from '../theme';

export function Loading({ text = 'Ielādē…' }: { text?: string }) {
  return (
    <div class="boot" data-screen="loading">
      <div class="boot-card" role="status">
        <div class="spinner" />
        <div class="boot-text">{text}</div>
      </div>
    </div>
  );
}

function Elsewhere({ session, onUseHere }: { session: Session; onUseHere: () => void }) {
  const e = session.elsewhere ?? { text: 'Quillmark ir atvērta citā cilnē vai logā.', button: 'Lietot šeit' };
  return (
    <div class="boot" data-screen="elsewhere">
      <div class="boot-card">
        <div class="boot-logo">
          <NotebookPen class="icon" size={22} />
        </div>
        <div class="boot-title">{e.text}</div>
        <button class="btn primary" onClick={onUseHere}>
          {e.button}
        </button>
      </div>
    </div>
  );
}

function OpenError({ session }: { session: Session }) {
  const e = session.error!;
  return (
    <div class="boot" data-screen="error">
      <div class="boot-card">
        <TriangleAlert class="icon" size={28} />
        <div class="boot-title">{e.title}</div>
        <div class="boot-detail">{e.message}</div>
        <button class="btn primary" onClick={() => location.reload()}>
          {e.button}
        </button>
      </div>
    </div>
  );
}

export function AppRoot({ api }: { api: Api }) {
  const [session, setSession] = useState<Session | null>(null);
  const [prefs, setPrefs] = useState<Preferences | null>(null);

  useEffect(() => {
    // The dialog service and the toast join the page's automation handle (see main.tsx).
    const handle = (window as unknown as { quillmark?: Record<string, unknown> }).quillmark;
    if (handle) Object.assign(handle, { dialogs, showToast });
  }, []);

  useEffect(() => {
    const offSession = api.bridge.on('session', (s: Session) => setSession(s));
    // After a reconnect the core starts a fresh session for this page; read where it stands.
    const offConn = api.bridge.on('connection', (state: string) => {
      if (state === 'open') api.getSession().then(setSession, () => {});
    });
    api.getSession().then(setSession, () => {});
    return () => {
      offSession();
      offConn();
    };
  }, []);

  const open = session?.screen === 'open';
  useEffect(() => {
    if (!open) return;
    api.getPreferences().then((p) => {
      setPrefs(p);
      applyTheme(p.theme);
    }, () => {});
  }, [open]);

  let body;
  if (!session || session.screen === 'loading') body = <Loading text={session?.loadingText} />;
  else if (session.screen === 'elsewhere')
    body = <Elsewhere session={session} onUseHere={() => api.useHere().then(setSession, () => {})} />;
  else if (session.screen === 'error') body = <OpenError session={session} />;
  else if (!prefs) body = <Loading text={session.loadingText} />;
  else
    body = (
      <SessionContext.Provider value={{ session, prefs, setPrefs }}>
        <div class="session">
          {session.storeError && (
            <div class="banner" role="alert">
              <TriangleAlert class="icon" size={16} />
              <span>{session.storeError}</span>
            </div>
          )}
          <RouteProvider fallback={<Loading text={session.loadingText} />}>
            <MainLayout />
            <DialogHost />
            <ToastHost />
          </RouteProvider>
        </div>
      </SessionContext.Provider>
    );

  return <ApiContext.Provider value={api}>{body}</ApiContext.Provider>;
}
