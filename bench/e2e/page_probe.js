// Loaded into the page before its own scripts: records when things appear on screen, how long
// each bridge request takes and how large its answer is, and the delay from a key press to the
// frame that shows it. Times are performance.now() (milliseconds since navigation started).
(() => {
  const probe = {
    firstCard: null,
    firstNav: null,
    calls: [],
    pending: new Map(),
    lastActivity: 0,
    keys: [],
    watch: null,
  };
  window.__probe = probe;

  // Requests go out as {"id":N,"method":"…",…}; answers start with {"id":N or {"error"…"id":N,
  // events with {"data".
  const Native = window.WebSocket;
  window.WebSocket = class extends Native {
    constructor(url, protocols) {
      super(url, protocols);
      this.addEventListener('message', (ev) => {
        const text = typeof ev.data === 'string' ? ev.data : '';
        probe.lastActivity = performance.now();
        if (text.startsWith('{"data"')) return;
        const m = /"id":(\d+)/.exec(text.slice(0, 80));
        if (!m) return;
        const sent = probe.pending.get(Number(m[1]));
        if (!sent) return;
        probe.pending.delete(Number(m[1]));
        probe.calls.push({ method: sent.method, ms: performance.now() - sent.at, bytes: text.length, at: sent.at });
      });
    }
    send(data) {
      if (typeof data === 'string') {
        const m = /^\{"id":(\d+),"method":"([^"]+)"/.exec(data);
        if (m) probe.pending.set(Number(m[1]), { method: m[2], at: performance.now() });
      }
      probe.lastActivity = performance.now();
      return super.send(data);
    }
  };

  const checks = {
    // Search results for arg (the list's title is the query in quotes).
    searchFound: (q) => {
      const title = document.querySelector('[data-testid="list-title"]');
      return !!title && title.textContent === '\u201e' + q + '\u201d' && !!document.querySelector('.card .card-title > span');
    },
    searchEmpty: (q) => {
      const title = document.querySelector('[data-testid="list-title"]');
      return !!title && title.textContent === '\u201e' + q + '\u201d' && !!document.querySelector('[data-testid="list-empty"]');
    },
    // The editor shows the note with this id, its text drawn.
    noteOpen: (id) => !!document.querySelector(`[data-testid="editor"][data-note-id="${id}"] .ProseMirror`),
    // A card of this list position is drawn with its title.
    cardAt: (index) => {
      const t = document.querySelector(`.card[data-index="${index}"] .card-title > span`);
      return !!t && t.textContent !== '';
    },
  };

  // Arms a measurement: the start is the next trusted key or click (or `now`), the end the first
  // DOM change after it that makes checks[name](arg) true.
  probe.arm = (name, arg, startNow) => {
    const w = { start: startNow ? performance.now() : null, end: null, done: null };
    w.finished = new Promise((resolve) => (w.done = resolve));
    const test = () => {
      if (w.start === null || w.end !== null) return;
      if (checks[name](arg)) {
        w.end = performance.now();
        obs.disconnect();
        w.done();
      }
    };
    const onInput = (e) => {
      if (w.start === null && e.isTrusted) w.start = performance.now();
      // The answer may already be there when the event is handled (a cached window).
      queueMicrotask(test);
    };
    const obs = new MutationObserver(test);
    obs.observe(document.documentElement, { subtree: true, childList: true, characterData: true, attributes: true });
    window.addEventListener('keydown', onInput, { capture: true, once: true });
    window.addEventListener('mousedown', onInput, { capture: true, once: true });
    w.cleanup = () => {
      obs.disconnect();
      window.removeEventListener('keydown', onInput, { capture: true });
      window.removeEventListener('mousedown', onInput, { capture: true });
    };
    probe.watch = w;
    if (startNow) test();
  };
  probe.result = async (timeoutMs) => {
    const w = probe.watch;
    const timer = new Promise((r) => setTimeout(r, timeoutMs));
    await Promise.race([w.finished, timer]);
    w.cleanup();
    return w.end === null || w.start === null ? null : w.end - w.start;
  };
  // Scrolls the list to a position and measures until the card of `index` is drawn.
  probe.scrollTo = (top, index) => {
    const el = document.querySelector('[data-testid="note-list"]');
    probe.arm('cardAt', index, true);
    el.scrollTop = top;
  };

  // Round trips of single bridge requests, one at a time: an answer of one WebSocket frame and
  // answers of several. Keys name the method and its answer's size.
  probe.transport = async (noteId, times) => {
    const q = window.quillmark;
    // resolveRoute, or the older parseRoute when comparing with a build from before it.
    const older = !(await q.call('resolveRoute', { fragment: '' }).then(() => true, () => false));
    const readRoute = older
      ? () => q.call('parseRoute', { fragment: '' })
      : () => q.call('resolveRoute', { fragment: '' }).then((r) => r.route);
    const route = await readRoute();
    const asks = [
      [older ? 'parseRoute' : 'resolveRoute', readRoute],
      ['getEditorNote', () => q.call('getEditorNote', { id: noteId })],
      ['getNoteList of 100', () => q.call('getNoteList', { route, offset: 0, limit: 100 })],
    ];
    const out = {};
    for (const [name, ask] of asks) {
      const ms = [];
      let bytes = 0;
      for (let i = 0; i < times; ++i) {
        const t = performance.now();
        const answer = await ask();
        ms.push(performance.now() - t);
        bytes = JSON.stringify(answer).length;
      }
      out[`${name} (${(bytes / 1024).toFixed(1)} KB)`] = ms;
    }
    return out;
  };

  // Key press → the frame after it has been drawn (a message posted from the next animation
  // frame runs once that frame's rendering is done).
  probe.keysOn = false;
  window.addEventListener(
    'keydown',
    (e) => {
      if (!probe.keysOn || !e.isTrusted) return;
      const start = performance.now();
      requestAnimationFrame(() => {
        const ch = new MessageChannel();
        ch.port1.onmessage = () => probe.keys.push(performance.now() - start);
        ch.port2.postMessage(0);
      });
    },
    { capture: true },
  );

  new MutationObserver((_, obs) => {
    if (probe.firstNav === null && document.querySelector('[data-testid="nav"]')) probe.firstNav = performance.now();
    if (probe.firstCard === null && document.querySelector('.card .card-title > span')) probe.firstCard = performance.now();
    if (probe.firstCard !== null && probe.firstNav !== null) obs.disconnect();
  }).observe(document, { subtree: true, childList: true });
})();
