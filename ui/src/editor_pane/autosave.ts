// The save rules of one open note: a 400 ms debounce after each edit of the title or body, a
// flush that hands the editor's title and body with its last known stored version to the core
// (which decides about conflict copies), and the applying of stored versions that arrive while
// nothing is waiting to be saved.
import type { EditorApi, SaveResult } from './editor_api';

export const AUTOSAVE_DELAY_MS = 400;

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
  /** Called when the last save in flight is answered: stored changes may be shown again. */
  onSettled: (() => void) | null = null;

  constructor(
    private readonly api: EditorApi,
    readonly noteId: string,
    stored: Stored,
    private readonly host: AutosaveHost,
    private readonly delay = AUTOSAVE_DELAY_MS,
  ) {
    this.base = { ...stored };
  }

  /** The last title and content known to be stored. */
  get known(): Stored {
    return { ...this.base };
  }

  /** True while an edit waits for the timer or a save has not been answered. */
  get pending(): boolean {
    return this.timer !== null || this.inFlight > 0;
  }

  /** An edit: (re)starts the one timer; a body edit also marks the body changed. */
  edited(body: boolean): void {
    if (this.destroyed) return;
    if (body) this.bodyChanged = true;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), this.delay);
  }

  /**
   * Saves now. The request leaves at once (before any request made after this call returns), so
   * an action run right after it sees the saved note; the promise is the core's answer.
   */
  flush(): Promise<SaveResult | null> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.destroyed) return Promise.resolve(null);
    const changes: { title?: string; content?: string } = {};
    const base = { ...this.base };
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
    if (changes.content === undefined && changes.title === undefined) return Promise.resolve(null);
    this.inFlight++;
    const answer = this.api.saveNote(this.noteId, base, changes);
    const settle = () => {
      this.inFlight--;
      if (this.inFlight === 0 && this.timer === null) this.onSettled?.();
    };
    answer.then(settle, (e) => {
      console.error('[editor] save failed', e);
      settle();
    });
    return answer.catch(() => null);
  }

  /** A stored version of the note: shown unless a save is pending (the flush decides then). */
  apply(stored: Stored): void {
    if (this.destroyed || this.pending) return;
    if (stored.content !== this.base.content) {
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
    const last = this.flush();
    this.destroyed = true;
    return last;
  }
}
