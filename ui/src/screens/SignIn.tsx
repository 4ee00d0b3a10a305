// The sign-in screen: e-mail and password, or a new account. The core signs in and words every
// outcome; a successful sign-in arrives as the `session` event that opens the notes.
import { useState } from 'preact/hooks';
import { NotebookPen } from 'lucide-preact';
import type { Api, AuthMessage, AuthOutcome } from '../bridge_api';
import { texts } from '../texts';

type Mode = 'signin' | 'signup';

export function SignIn({ api }: { api: Api }) {
  const t = texts();
  const [mode, setMode] = useState<Mode>('signin');
  const [email, setEmail] = useState('');
  const [emailRepeat, setEmailRepeat] = useState('');
  const [password, setPassword] = useState('');
  const [passwordRepeat, setPasswordRepeat] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<AuthMessage | null>(null);

  const ready =
    !busy &&
    email.trim() !== '' &&
    password !== '' &&
    (mode === 'signin' || (emailRepeat.trim() !== '' && passwordRepeat !== ''));

  async function submit(e: Event) {
    e.preventDefault();
    if (!ready) return;
    setBusy(true);
    setMessage(null);
    try {
      const answer: AuthOutcome =
        mode === 'signin'
          ? await api.signIn(email, password)
          : await api.signUp(email, emailRepeat, password, passwordRepeat, location.origin);
      setMessage(answer.message);
      if (answer.signIn) {
        setPassword('');
        setPasswordRepeat('');
        setMode('signin');
      }
    } catch (err) {
      console.error('[auth]', err);
    } finally {
      setBusy(false);
    }
  }

  function switchTo(next: Mode) {
    setMode(next);
    setMessage(null);
  }

  return (
    <div class="boot" data-screen="sign-in">
      <form class="boot-card sign-in" noValidate onSubmit={(e) => void submit(e)}>
        <div class="boot-logo">
          <NotebookPen class="icon" size={22} />
        </div>
        <div class="boot-title">{t.signInTitle}</div>
        <div class="boot-text">{mode === 'signup' ? t.signUpSubtitle : t.signInSubtitle}</div>
        <input
          type="email"
          name="email"
          autocomplete="email"
          placeholder={t.signInEmail}
          value={email}
          onInput={(e) => setEmail(e.currentTarget.value)}
        />
        {mode === 'signup' && (
          <input
            type="email"
            name="email-repeat"
            autocomplete="off"
            placeholder={t.signInEmailRepeat}
            value={emailRepeat}
            onPaste={(e) => e.preventDefault()}
            onInput={(e) => setEmailRepeat(e.currentTarget.value)}
          />
        )}
        <input
          type="password"
          name="password"
          autocomplete={mode === 'signup' ? 'new-password' : 'current-password'}
          placeholder={t.signInPassword}
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        {mode === 'signup' && (
          <input
            type="password"
            name="password-repeat"
            autocomplete="new-password"
            placeholder={t.signInPasswordRepeat}
            value={passwordRepeat}
            onInput={(e) => setPasswordRepeat(e.currentTarget.value)}
          />
        )}
        {message && (
          <div class={`sign-in-message ${message.kind}`} role={message.kind === 'error' ? 'alert' : 'status'} data-testid="sign-in-message">
            {message.text}
          </div>
        )}
        <button type="submit" class="btn primary" disabled={!ready} data-testid="sign-in-submit">
          {mode === 'signup' ? t.signUpSubmit : t.signInSubmit}
        </button>
        <div class="sign-in-links">
          {mode === 'signup' ? (
            <button type="button" class="link" onClick={() => switchTo('signin')}>
              {t.signInHaveAccount}
            </button>
          ) : (
            <button type="button" class="link" onClick={() => switchTo('signup')}>
              {t.signUpSubmit}
            </button>
          )}
        </div>
      </form>
    </div>
  );
}
