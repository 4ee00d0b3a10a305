// The web clipper's side in the tab: a clip address is taken up once at start and kept in the
// tab's own storage (it survives a reload and the sign-in screen, not a new tab); when the main
// layout first appears the kept clip is offered once and, when confirmed, becomes a note. The
// core decides what a clip address holds, what a kept clip is worth and what the note says.
import type { Api } from './bridge_api';
import type { RouteContextValue } from './route';
import { dialogs, showToast } from './shell/dialogs';

const PENDING_CLIP_KEY = 'quillmark-pending-clip';

function tabStorage(): Storage | null {
  try {
    return window.sessionStorage;
  } catch {
    return null;
  }
}

/**
 * Before the interface is drawn: a `#/clip?…` address is read by the core, its clip kept, and the
 * address replaced by all notes, so that it is neither in the history nor taken up twice.
 */
export async function captureClipAtStart(api: Api): Promise<void> {
  // Only clip addresses need the core here; every other start goes on at once.
  if (!location.hash.startsWith('#/clip')) return;
  let address;
  try {
    address = await api.captureClip(location.hash);
  } catch (e) {
    console.error('[clip] the address could not be read', e);
    return;
  }
  if (!address) return;
  if (address.clip) {
    try {
      tabStorage()?.setItem(PENDING_CLIP_KEY, JSON.stringify(address.clip));
    } catch {
      // A tab without storage simply has no clip to offer.
    }
  }
  history.replaceState(null, '', location.pathname + address.fragment);
}

let offering = false;

/** Once the main layout is shown: the kept clip (taken out of the storage first) is offered. */
export async function offerPendingClip(api: Api, ctx: RouteContextValue): Promise<void> {
  if (offering) return;
  let stored: string | null = null;
  try {
    const storage = tabStorage();
    stored = storage?.getItem(PENDING_CLIP_KEY) ?? null;
    storage?.removeItem(PENDING_CLIP_KEY);
  } catch {
    return;
  }
  if (stored === null) return;
  offering = true;
  try {
    const question = await api.askClip(stored);
    if (!question) return;
    const ok = await dialogs.confirm({ title: question.title, message: question.message, confirm: question.confirm });
    if (!ok) return;
    const saved = await api.saveClip(ctx.current(), question.clip);
    if (!saved) return;
    await ctx.navigate(saved.route);
    ctx.setMobilePane('editor');
    showToast(saved.toast);
  } catch (e) {
    console.error('[clip] the clip could not be saved', e);
  } finally {
    offering = false;
  }
}
