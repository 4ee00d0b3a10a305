// Shared handles of the running interface: the core's API, the session, the preferences, and a
// hook for data that must be asked again whenever the core reports a change.
import { createContext } from 'preact';
import { useContext, useEffect, useRef, useState } from 'preact/hooks';
import type { Api, ChangedParts, Preferences, Session, Unchanged } from './bridge_api';

export const ApiContext = createContext<Api | null>(null);

export function useApi(): Api {
  const api = useContext(ApiContext);
  if (!api) throw new Error('useApi outside ApiContext');
  return api;
}

export type SessionValue = { session: Session; prefs: Preferences; setPrefs: (p: Preferences) => void };
export const SessionContext = createContext<SessionValue | null>(null);

export function useSession(): SessionValue {
  const s = useContext(SessionContext);
  if (!s) throw new Error('useSession outside SessionProvider');
  return s;
}

/**
 * Asks the core with `load` and asks again after every `changed` event and whenever `deps`
 * change. Answers that arrive after a newer request was made are dropped.
 */
export function useRemote<T>(load: () => Promise<T>, deps: unknown[]): { data: T | null; reload: () => void } {
  const api = useApi();
  const [data, setData] = useState<T | null>(null);
  const seq = useRef(0);
  const loadRef = useRef(load);
  loadRef.current = load;

  const reload = () => {
    const mine = ++seq.current;
    loadRef.current().then(
      (v) => {
        if (mine === seq.current) setData(v);
      },
      (e) => console.error('[ui] request failed', e),
    );
  };

  useEffect(reload, deps);
  useEffect(() => api.on('changed', reload), []);
  return { data, reload };
}

/**
 * Like useRemote for answers that carry a version: the request gets the version drawn now and an
 * "unchanged" answer keeps what is drawn. After a `changed` event it asks again only when
 * `touched` says the event concerns it (an event without parts always does).
 */
export function useVersioned<T extends { version: string }>(
  load: (have: string | null) => Promise<T | Unchanged>,
  deps: unknown[],
  touched: (parts: ChangedParts) => boolean,
): { data: T | null; reload: () => void } {
  const api = useApi();
  const [data, setData] = useState<T | null>(null);
  const seq = useRef(0);
  const live = useRef({ load, touched, data });
  live.current = { load, touched, data };

  const reload = () => {
    const mine = ++seq.current;
    live.current.load(live.current.data?.version ?? null).then(
      (v) => {
        if (mine === seq.current && !('unchanged' in v)) setData(v);
      },
      (e) => console.error('[ui] request failed', e),
    );
  };

  useEffect(reload, deps);
  useEffect(() => api.on('changed', (parts) => (parts === null || live.current.touched(parts)) && reload()), []);
  return { data, reload };
}
