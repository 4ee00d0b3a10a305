// The save rules of one open note: a 400 ms debounce after each edit of the title or body, a
// flush that hands the editor's title and body with its last known stored version to the core
// (which decides about conflict copies), and the applying of stored versions that arrive while
// nothing is waiting to be saved.
import type { Api, SaveResult } from '../bridge_api';

/** The part of the core's client the save rules use. */
export type EditorApi = Pick<Api, 'saveNote'>;

export const AUTOSAVE_DELAY_MS = 400;
/** Continuous typing never waits longer than this for a save. */
export const AUTOSAVE_MAX_WAIT_MS = 2000;
/** A save that failed goes out again after this long (then twice as long, up to 8 s). */
export const AUTOSAVE_RETRY_MS = 1000;

export type Stored = { title: string; content: string };

export type AutosaveHost = {
  /** The body in stored form ('' for an empty document); null once the editor is gone. */
  body(): string | null;
  /** The title field's text. */
  title(): string;
  /** Shows a stored body without raising a change; keeps the selection where it can. */
  showBody(html: string): void;
  showTitle(title: string): void;
};

export class Autosave {
  private base: Stored;
  private bodyChanged = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private inFlight = 0;
  private destroyed = false;
  /** A stored version arrived while a save was pending and was not shown. */
  private missed = false;
  /** When the oldest edit not yet sent was made (null: none). */
  private firstEditAt: number | null = null;
  /** Bodies sent whose save failed: the core may hold one of them already (see saveNote). */
  private unconfirmed: string[] = [];
  private retryMs = AUTOSAVE_RETRY_MS;
  /**
   * The last body this editor saved and the core's stored form of it. The core stores bodies
   * canonical (a trailing space the user just typed is not kept), so that stored form coming
   * back is this editor's own save, not a newer version: showing it would eat the space.
   */
  private ownStored: { sent: string; stored: string } | null = null;
  /**
   * Called once nothing is pending any more if a stored version was passed over meanwhile, so
   * that it is asked for again and shown.
   */
  onSettled: (() => void) | null = null;

  constructor(
    private readonly api: EditorApi,
    readonly noteId: string,
    stored: Stored,
    private readonly host: AutosaveHost,
    private readonly delay = AUTOSAVE_DELAY_MS,
    private readonly maxWait = AUTOSAVE_MAX_WAIT_MS,
  ) {
    this.base = { ...stored };
  }

  /** The last title and content known to be stored. */
  get known(): Stored {
    return { ...this.base };
  }

  /** True while an edit waits for the timer, a save has not been answered, or a body failed to save. */
  get pending(): boolean {
    return this.timer !== null || this.inFlight > 0 || this.bodyChanged;
  }

  /**
   * An edit: (re)starts the one timer; a body edit also marks the body changed. A typist who
   * never pauses still gets a save every AUTOSAVE_MAX_WAIT_MS.
   */
  edited(body: boolean): void {
    if (this.destroyed) return;
    if (body) this.bodyChanged = true;
    const now = Date.now();
    if (this.firstEditAt === null) this.firstEditAt = now;
    const wait = Math.max(0, Math.min(this.delay, this.firstEditAt + this.maxWait - now));
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), wait);
  }

  /**
   * Saves now. The request leaves at once (before any request made after this call returns), so
   * an action run right after it sees the saved note; the promise is the core's answer.
   */
  flush(): Promise<SaveResult | null> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.firstEditAt = null;
    if (this.destroyed) return Promise.resolve(null);
    const changes: { title?: string; content?: string } = {};
    const base: Stored & { unconfirmed?: string[] } = { ...this.base };
    if (this.unconfirmed.length > 0) base.unconfirmed = [...this.unconfirmed];
    if (this.bodyChanged) {
      this.bodyChanged = false;
      const body = this.host.body();
      if (body !== null && body !== this.base.content) {
        changes.content = body;
        this.base.content = body;
      }
    }
    const title = this.host.title();
    if (title !== this.base.title) {
      changes.title = title;
      this.base.title = title;
    }
    if (changes.content === undefined && changes.title === undefined) {
      // Nothing to write (an edit undone before the timer): a version passed over is due now.
      this.settled();
      return Promise.resolve(null);
    }
    this.inFlight++;
    const answer = this.api.saveNote(this.noteId, base, changes.title, changes.content);
    answer.then(
      (result) => {
        this.inFlight--;
        if (changes.content !== undefined) this.ownStored = { sent: changes.content, stored: result.stored.content };
        this.unconfirmed = [];
        this.retryMs = AUTOSAVE_RETRY_MS;
        this.settled();
      },
      (e) => {
        console.error('[editor] save failed', e);
        this.inFlight--;
        // Not known to be stored: it goes out again, and a stored version must not replace it.
        if (changes.content !== undefined && this.base.content === changes.content) {
          this.base.content = base.content;
          this.bodyChanged = true;
          this.unconfirmed = [...this.unconfirmed, changes.content].slice(-8);
        }
        if (changes.title !== undefined && this.base.title === changes.title) this.base.title = base.title;
        if (!this.destroyed && this.timer === null && this.needsSave()) {
          this.timer = setTimeout(() => void this.flush(), this.retryMs);
          this.retryMs = Math.min(this.retryMs * 2, 8000);
        }
        this.settled();
      },
    );
    return answer.catch(() => null);
  }

  private needsSave(): boolean {
    return this.bodyChanged || this.host.title() !== this.base.title;
  }

  private settled(): void {
    if (this.pending || !this.missed) return;
    this.missed = false;
    this.onSettled?.();
  }

  /** A stored version of the note: shown unless a save is pending (the flush decides then). */
  apply(stored: Stored): void {
    if (this.destroyed) return;
    if (this.pending) {
      this.missed = true;
      return;
    }
    const own =
      this.ownStored !== null && this.ownStored.sent === this.base.content && this.ownStored.stored === stored.content;
    if (stored.content !== this.base.content && !own) {
      this.base.content = stored.content;
      this.host.showBody(stored.content);
    }
    if (stored.title !== this.base.title) {
      this.base.title = stored.title;
      this.host.showTitle(stored.title);
    }
  }

  /** Flushes, then stops: later edits and stored versions are ignored. */
  destroy(): Promise<SaveResult | null> {
    // The editor is going: nothing is to be shown in it any more.
    this.onSettled = null;
    const last = this.flush();
    this.destroyed = true;
    return last;
  }
}
