// "Koplietot piezīmi": the public link, already copied when the dialog opens, with the way to
// stop sharing. Resolves true when the user asked to stop sharing.
import { useLayoutEffect, useRef } from 'preact/hooks';
import { Check, Globe } from 'lucide-preact';
import { texts } from '../texts';
import { Modal, dialogs } from './dialogs';

export function copyText(text: string): void {
  // A clipboard the page may not use changes nothing: the link is in the dialog anyway.
  void navigator.clipboard?.writeText(text).catch(() => {});
}

function ShareDialog({ link, done }: { link: string; done: (stop?: boolean) => void }) {
  const t = texts();
  const ready = useRef<HTMLButtonElement>(null);
  useLayoutEffect(() => ready.current?.focus(), []);
  return (
    <Modal title={t.shareDialogTitle} onClose={() => done(false)}>
      <p class="modal-message share-note-text">
        <Globe class="icon" size={14} aria-hidden="true" /> {t.shareDialogText}
      </p>
      <div class="share-link-row">
        <input
          class="modal-field share-link"
          data-testid="share-link"
          readOnly
          value={link}
          aria-label={t.shareDialogTitle}
          onFocus={(e) => e.currentTarget.select()}
        />
        <button type="button" class="btn" data-testid="share-copy" onClick={() => copyText(link)}>
          <Check class="icon" size={14} aria-hidden="true" />
          {t.shareCopied}
        </button>
      </div>
      <div class="modal-buttons">
        <button type="button" class="btn danger" data-testid="share-stop" onClick={() => done(true)}>
          {t.stopSharing}
        </button>
        <button type="button" ref={ready} class="btn primary" onClick={() => done(false)}>
          {t.shareDone}
        </button>
      </div>
    </Modal>
  );
}

/** Shows the dialog; true when it closed with the request to stop sharing. */
export async function showShareDialog(link: string): Promise<boolean> {
  return (await dialogs.custom<boolean>((done) => <ShareDialog link={link} done={done} />)) === true;
}
