// The confirmation screen of an e-mail link (an account confirmation or a password reset). Opening
// the link verifies nothing: only "Turpināt" does, after signing out whoever is signed in here.
import { useState } from 'preact/hooks';
import { NotebookPen } from 'lucide-preact';
import type { Api, EmailLinkScreen } from '../bridge_api';
import { texts } from '../texts';

export function EmailLink({ api, link }: { api: Api; link: EmailLinkScreen }) {
  const t = texts();
  const [busy, setBusy] = useState(false);
  const answer = (proceed: boolean) => {
    setBusy(true);
    api.answerEmailLink(proceed).then(
      () => setBusy(false),
      (e: unknown) => {
        console.error('[auth] e-mail link', e);
        setBusy(false);
      },
    );
  };
  return (
    <div class="boot" data-screen="email-link" data-link-type={link.type}>
      <div class="boot-card sign-in">
        <div class="boot-logo">
          <NotebookPen class="icon" size={22} />
        </div>
        <div class="boot-title">
          <strong>{link.heading}</strong>
        </div>
        <div class="boot-text" data-testid="email-link-text">
          {link.text}
        </div>
        <div class="email-link-buttons">
          <button type="button" class="btn" disabled={busy} onClick={() => answer(false)}>
            {t.cancel}
          </button>
          <button type="button" class="btn primary" disabled={busy} onClick={() => answer(true)}>
            {t.linkContinue}
          </button>
        </div>
      </div>
    </div>
  );
}
