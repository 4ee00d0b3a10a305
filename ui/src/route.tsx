// The route context: the route lives in the address fragment; the core parses and builds it.
import { createContext, type ComponentChildren } from 'preact';
import { useCallback, useContext, useEffect, useMemo, useRef, useState } from 'preact/hooks';
import type { Route, View } from './bridge_api';
import { useApi } from './context';

export type MobilePane = 'sidebar' | 'list' | 'editor';

export type RouteContextValue = {
  route: Route;
  isNoteView: boolean;
  /** The route shown now, also from code that outlives the render it was captured in. */
  current: () => Route;
  navigate: (route: Route, replace?: boolean) => Promise<void>;
  setView: (view: View) => Promise<void>;
  openNote: (noteId: string | null, replace?: boolean) => Promise<void>;
  focusMode: boolean;
  setFocusMode: (on: boolean) => void;
  mobilePane: MobilePane;
  setMobilePane: (pane: MobilePane) => void;
  /** False while a navigation is on its way; automatic moves then wait for it. */
  settled: () => boolean;
};

const RouteContext = createContext<RouteContextValue | null>(null);

export function useRoute(): RouteContextValue {
  const r = useContext(RouteContext);
  if (!r) throw new Error('useRoute outside RouteProvider');
  return r;
}

type Resolved = { route: Route; isNoteView: boolean };

export function RouteProvider({ children, fallback }: { children: ComponentChildren; fallback: ComponentChildren }) {
  const api = useApi();
  const [state, setState] = useState<Resolved | null>(null);
  const [focusMode, setFocusMode] = useState(false);
  const [mobilePane, setMobilePane] = useState<MobilePane>('list');
  const seq = useRef(0);
  const routeRef = useRef<Route | null>(null);
  // Address changes made outside `navigate` (back, forward, links, a typed address), and how many
  // of them are still being parsed.
  const external = useRef(0);
  const showing = useRef(0);

  // Shows a route the core resolved; a newer navigation makes older answers stale.
  const apply = (mine: number, { route, isNoteView }: Resolved): Resolved | null => {
    if (mine !== seq.current) return null;
    routeRef.current = route;
    setState({ route, isNoteView });
    return { route, isNoteView };
  };
  // Parses a fragment and shows it.
  const show = useCallback(async (fragment: string): Promise<Resolved | null> => {
    const mine = ++seq.current;
    return apply(mine, await api.resolveRoute(fragment));
  }, []);

  useEffect(() => {
    show(location.hash).then((r) => {
      if (r) setMobilePane(r.route.noteId ? 'editor' : 'list');
    });
    const onHash = () => {
      external.current++;
      showing.current++;
      void show(location.hash).finally(() => showing.current--);
    };
    window.addEventListener('hashchange', onHash);
    window.addEventListener('popstate', onHash);
    return () => {
      window.removeEventListener('hashchange', onHash);
      window.removeEventListener('popstate', onHash);
    };
  }, []);

  const pending = useRef(0);
  const navigate = useCallback(async (route: Route, replace = false) => {
    pending.current++;
    const ext = external.current;
    try {
      // One request builds the address and reads it back as the route to show.
      const resolved = await api.resolveRoute(undefined, route);
      // The address changed underneath while the route was built: that newer choice wins (an
      // automatic selection must not replace the entry the user just went to).
      if (external.current !== ext) return;
      const { fragment } = resolved;
      if (fragment !== location.hash) {
        if (replace) history.replaceState(null, '', fragment);
        else history.pushState(null, '', fragment);
      }
      apply(++seq.current, resolved);
    } finally {
      pending.current--;
    }
  }, []);

  const value = useMemo<RouteContextValue | null>(() => {
    if (!state) return null;
    const current = () => routeRef.current ?? state.route;
    return {
      route: state.route,
      isNoteView: state.isNoteView,
      current,
      navigate,
      setView: (view: View) => navigate({ view, noteId: null }),
      openNote: (noteId: string | null, replace = false) => navigate({ view: current().view, noteId }, replace),
      focusMode,
      setFocusMode,
      mobilePane,
      setMobilePane,
      settled: () => pending.current === 0 && showing.current === 0,
    };
  }, [state, focusMode, mobilePane]);

  if (!value) return <>{fallback}</>;
  return <RouteContext.Provider value={value}>{children}</RouteContext.Provider>;
}
