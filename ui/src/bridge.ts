// The views' one line to the core: JSON requests answered by id, plus pushed events.
// Requests made while the socket is down wait in a queue and go out after the reconnect.

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };

export class BridgeError extends Error {
  /** The error code of the answer (see docs/bridge.md); 'connectionLost' when none came. */
  constructor(
    message: string,
    readonly method: string,
    readonly code: string,
  ) {
    super(message);
    this.name = 'BridgeError';
  }
}

type Pending = {
  method: string;
  text: string;
  resend: boolean;
  resolve: (v: unknown) => void;
  reject: (e: Error) => void;
};
export type CallOptions = {
  /** Sent again after a reconnect when the connection broke before the answer came. */
  resend?: boolean;
};
type Listener = (data: any) => void;

/** What the bridge needs of its line to the core: a WebSocket, or the desktop host's channel. */
export interface Socket {
  readyState: number;
  send(text: string): void;
  close(): void;
  // `any`: a WebSocket's handlers take its own event types.
  onopen: ((ev: any) => void) | null;
  onmessage: ((ev: any) => void) | null;
  onclose: ((ev: any) => void) | null;
}
const OPEN = 1; // WebSocket.OPEN
export type ConnectionState = 'connecting' | 'open' | 'closed';

export class Bridge {
  private ws: Socket | null = null;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private queue: string[] = [];
  private listeners = new Map<string, Set<Listener>>();
  private retryMs = 250;
  private stopped = false;
  state: ConnectionState = 'connecting';

  constructor(
    private readonly url: string,
    private readonly open: (url: string) => Socket = (u) => new WebSocket(u),
  ) {
    this.connect();
  }

  /**
   * The page's line to the core. In a browser, `public` takes the socket of a page opened at a
   * public note address, which needs no device and answers only what the shared-note view asks;
   * the desktop host has one line for everything.
   */
  static forPage(kind: 'app' | 'public' = 'app'): Bridge {
    const host = hostSocketFactory();
    if (host) return new Bridge('host:', host);
    const proto = location.protocol === 'https:' ? 'wss:' : 'ws:';
    return new Bridge(`${proto}//${location.host}${kind === 'public' ? '/ws/shared' : '/ws'}`);
  }

  /** True inside the desktop host. */
  static inHost(): boolean {
    return hostSocketFactory() !== null;
  }

  call<T = any>(method: string, params: Record<string, unknown> = {}, options: CallOptions = {}): Promise<T> {
    const id = this.nextId++;
    const text = JSON.stringify({ id, method, params });
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { method, text, resend: !!options.resend, resolve: resolve as (v: unknown) => void, reject });
      if (this.ws && this.ws.readyState === OPEN) this.ws.send(text);
      else this.queue.push(text);
    });
  }

  on(event: string, fn: Listener): () => void {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(fn);
    return () => set!.delete(fn);
  }

  /** Requests not answered yet (sent or waiting for the connection). */
  get unanswered(): number {
    return this.pending.size;
  }

  close(): void {
    this.stopped = true;
    this.ws?.close();
  }

  private emit(event: string, data: unknown): void {
    for (const fn of [...(this.listeners.get(event) ?? [])]) {
      try {
        fn(data);
      } catch (e) {
        console.error('[bridge] listener failed', event, e);
      }
    }
  }

  private setState(s: ConnectionState): void {
    if (this.state === s) return;
    this.state = s;
    this.emit('connection', s);
  }

  private connect(): void {
    const ws = this.open(this.url);
    this.ws = ws;
    ws.onopen = () => {
      this.retryMs = 250;
      this.setState('open');
      const q = this.queue;
      this.queue = [];
      for (const t of q) ws.send(t);
    };
    ws.onmessage = (ev) => this.receive(String(ev.data));
    ws.onclose = () => {
      if (this.ws !== ws) return;
      this.ws = null;
      // Answers to requests sent on the dead socket will never come: those that may go again
      // are sent first after the reconnect (in their order), the rest fail.
      const queued = new Set(this.queue);
      const again: string[] = [];
      for (const [id, p] of this.pending) {
        if (queued.has(p.text)) continue;
        if (p.resend) {
          again.push(p.text);
        } else {
          p.reject(new BridgeError('connection lost', p.method, 'connectionLost'));
          this.pending.delete(id);
        }
      }
      this.queue = [...again, ...this.queue];
      this.setState('closed');
      if (this.stopped) return;
      setTimeout(() => this.connect(), this.retryMs);
      this.retryMs = Math.min(this.retryMs * 2, 4000);
    };
  }

  private receive(text: string): void {
    let msg: any;
    try {
      msg = JSON.parse(text);
    } catch {
      console.error('[bridge] unreadable message');
      return;
    }
    if (typeof msg.event === 'string') {
      this.emit(msg.event, msg.data);
      return;
    }
    const p = this.pending.get(msg.id);
    if (!p) return;
    this.pending.delete(msg.id);
    if (msg.error) p.reject(new BridgeError(String(msg.error.message ?? 'error'), p.method, String(msg.error.code ?? 'failed')));
    else p.resolve(msg.result);
  }
}

// ---- Inside the desktop host --------------------------------------------------------------------
// Requests go to the host's "quillmark" script-message handler, whose reply is the core's answer;
// the core's events arrive through window.__quillmarkHost.core(text), called by the host.

type ReplyHandler = { postMessage(message: unknown): Promise<unknown> };
type HostWindow = {
  webkit?: { messageHandlers?: Record<string, ReplyHandler | undefined> };
  __quillmarkHost?: { core?: (text: string) => void; host?: (event: unknown) => void };
};

function hostSocketFactory(): ((url: string) => Socket) | null {
  const w = window as unknown as HostWindow;
  const handler = w.webkit?.messageHandlers?.quillmark;
  if (!handler) return null;
  return () => {
    const socket: Socket = {
      readyState: 0,
      send(text: string) {
        handler.postMessage(text).then(
          (reply) => socket.onmessage?.({ data: reply }),
          (e) => console.error('[bridge] the host refused a request', e),
        );
      },
      close() {
        socket.readyState = 3;
        socket.onclose?.({});
      },
      onopen: null,
      onmessage: null,
      onclose: null,
    };
    w.__quillmarkHost = { ...w.__quillmarkHost, core: (text: string) => socket.onmessage?.({ data: text }) };
    // Open once the bridge has attached its handlers, as a socket would.
    setTimeout(() => {
      socket.readyState = OPEN;
      socket.onopen?.({});
    }, 0);
    return socket;
  };
}
