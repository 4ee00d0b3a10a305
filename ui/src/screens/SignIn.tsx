// The sign-in screen in its three modes: signing in, a new account, a password reset. The core
// checks every field, scores the password, enables the main button and words every outcome; a
// successful sign-in arrives as the `session` event that opens the notes.
import { useEffect, useState } from 'preact/hooks';
import { NotebookPen } from 'lucide-preact';
import type { Api, AuthMessage, AuthProvider, SignInForm, SignInMode } from '../bridge_api';
import { hostCall, insideHost } from '../host';
import { texts } from '../texts';
import { PasswordMeter } from './PasswordMeter';

/** Where e-mail links lead back to: the page itself in a browser, the web app (decided by the
 *  core) inside the desktop host. */
export function pageOrigin(): string | null {
  return insideHost() ? null : location.origin;
}

/** A sign-in error for whichever sign-in screen shows now. */
export function emitAuthError(text: string): void {
  window.dispatchEvent(new CustomEvent('quillmark:auth-error', { detail: text }));
}

function onMac(): boolean {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  return /mac/i.test(nav.userAgentData?.platform ?? navigator.platform ?? '');
}

function AppleMark() {
  return (
    <svg class="provider-mark" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
      <path
        fill="currentColor"
        d="M16.37 12.6c-.02-2.3 1.88-3.4 1.96-3.46-1.07-1.56-2.73-1.78-3.32-1.8-1.41-.14-2.76.83-3.47.83-.72 0-1.82-.81-3-.79-1.54.02-2.96.9-3.75 2.27-1.6 2.78-.41 6.9 1.15 9.15.76 1.1 1.67 2.34 2.86 2.3 1.15-.05 1.58-.74 2.97-.74 1.38 0 1.78.74 2.99.72 1.23-.02 2.02-1.12 2.77-2.23.87-1.28 1.23-2.52 1.25-2.58-.03-.01-2.39-.92-2.41-3.67zM14.1 5.86c.63-.77 1.06-1.83.94-2.9-.91.04-2.02.61-2.67 1.37-.59.68-1.1 1.77-.96 2.81 1.02.08 2.06-.52 2.69-1.28z"
      />
    </svg>
  );
}

function GoogleMark() {
  return (
    <svg class="provider-mark" viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
      <path fill="#4285F4" d="M22.5 12.25c0-.78-.07-1.53-.2-2.25H12v4.26h5.9a5.04 5.04 0 0 1-2.19 3.31v2.75h3.55c2.07-1.91 3.24-4.72 3.24-8.07z" />
      <path fill="#34A853" d="M12 23c2.97 0 5.46-.98 7.28-2.66l-3.55-2.75c-.99.66-2.25 1.05-3.73 1.05-2.87 0-5.3-1.94-6.17-4.54H2.16v2.84A11 11 0 0 0 12 23z" />
      <path fill="#FBBC05" d="M5.83 14.1A6.6 6.6 0 0 1 5.48 12c0-.73.13-1.44.35-2.1V7.06H2.16A11 11 0 0 0 1 12c0 1.78.43 3.46 1.16 4.94l3.67-2.84z" />
      <path fill="#EA4335" d="M12 5.36c1.62 0 3.07.56 4.21 1.64l3.15-3.15C17.45 2.09 14.97 1 12 1A11 11 0 0 0 2.16 7.06l3.67 2.84C6.7 7.3 9.13 5.36 12 5.36z" />
    </svg>
  );
}

export function SignIn({ api }: { api: Api }) {
  const t = texts();
  const [mode, setMode] = useState<SignInMode>('signin');
  const [email, setEmail] = useState('');
  const [emailRepeat, setEmailRepeat] = useState('');
  const [password, setPassword] = useState('');
  const [passwordRepeat, setPasswordRepeat] = useState('');
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<AuthMessage | null>(null);
  const [form, setForm] = useState<SignInForm | null>(null);

  // The first message: a failed link held by the core, or an error the address brought back.
  useEffect(() => {
    api.signInOpened(location.href).then(
      (first) => {
        if (first.replacement !== null) history.replaceState(history.state, '', first.replacement);
        if (first.message) setMessage(first.message);
      },
      (e: unknown) => console.error('[auth] sign-in screen', e),
    );
    const onError = (e: Event) => {
      const text = (e as CustomEvent<unknown>).detail;
      if (typeof text === 'string') setMessage({ kind: 'error', text });
    };
    window.addEventListener('quillmark:auth-error', onError);
    return () => window.removeEventListener('quillmark:auth-error', onError);
  }, []);

  // The core scores and checks what is typed; the latest answer wins.
  useEffect(() => {
    let current = true;
    api.signInForm(mode, email, emailRepeat, password, passwordRepeat, busy).then(
      (f) => current && setForm(f),
      (e: unknown) => console.error('[auth] form', e),
    );
    return () => {
      current = false;
    };
  }, [mode, email, emailRepeat, password, passwordRepeat, busy]);

  const origin = pageOrigin();

  async function submit(e: Event) {
    e.preventDefault();
    if (!form?.submitEnabled || busy) return;
    setBusy(true);
    setMessage(null);
    try {
      if (mode === 'signin') {
        setMessage((await api.signIn(email, password)).message);
      } else if (mode === 'signup') {
        const answer = await api.signUp(email, emailRepeat, password, passwordRepeat, origin ?? '');
        setMessage(answer.message);
        if (answer.signIn) {
          setPassword('');
          setPasswordRepeat('');
          setMode('signin');
        }
      } else {
        setMessage((await api.requestPasswordReset(email, origin)).message);
      }
    } catch (err) {
      console.error('[auth]', err);
    } finally {
      setBusy(false);
    }
  }

  async function resend() {
    try {
      const answer = await api.resendConfirmation(email, origin);
      if (answer.message) setMessage(answer.message);
    } catch (err) {
      console.error('[auth] resend', err);
    }
  }

  async function provider(name: AuthProvider) {
    setMessage(null);
    const desktop = insideHost();
    if (desktop) setMessage({ kind: 'info', text: t.desktopOAuthInfo });
    try {
      const start = await api.startProviderSignIn(name, origin);
      if (start.address === null) {
        if (start.message) {
          if (desktop) emitAuthError(start.message.text);
          else setMessage(start.message);
        }
        return;
      }
      if (desktop) await hostCall('openAddress', { url: start.address });
      else location.assign(start.address);
    } catch (err) {
      console.error('[auth] provider', err);
    }
  }

  function switchTo(next: SignInMode) {
    setMode(next);
    setMessage(null);
  }

  const subtitle = mode === 'signup' ? t.signUpSubtitle : mode === 'reset' ? t.resetSubtitle : t.signInSubtitle;
  const submitText = mode === 'signup' ? t.signUpSubmit : mode === 'reset' ? t.resetSubmit : t.signInSubmit;

  return (
    <div class="boot" data-screen="sign-in">
      <form class="boot-card sign-in" noValidate data-mode={mode} onSubmit={(e) => void submit(e)}>
        <div class="boot-logo">
          <NotebookPen class="icon" size={22} />
        </div>
        <div class="boot-title">{t.signInTitle}</div>
        <div class="boot-text">{subtitle}</div>
        {mode !== 'reset' && (
          <>
            <button type="button" class="btn provider" data-provider="apple" onClick={() => void provider('apple')}>
              <AppleMark />
              <span>{t.continueWithApple}</span>
            </button>
            <button type="button" class="btn provider" data-provider="google" onClick={() => void provider('google')}>
              <GoogleMark />
              <span>{t.continueWithGoogle}</span>
            </button>
            <div class="sign-in-divider">
              <span>{t.orWithEmail}</span>
            </div>
          </>
        )}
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
            onDrop={(e) => e.preventDefault()}
            onInput={(e) => setEmailRepeat(e.currentTarget.value)}
          />
        )}
        {mode !== 'reset' && (
          <input
            type="password"
            name="password"
            autocomplete={mode === 'signup' ? 'new-password' : 'current-password'}
            placeholder={t.signInPassword}
            value={password}
            onInput={(e) => setPassword(e.currentTarget.value)}
          />
        )}
        {mode === 'signup' && (
          <>
            <input
              type="password"
              name="password-repeat"
              autocomplete="new-password"
              placeholder={t.signInPasswordRepeat}
              value={passwordRepeat}
              onInput={(e) => setPasswordRepeat(e.currentTarget.value)}
            />
            {form && <PasswordMeter score={form.score} label={form.label} rules={form.rules} />}
          </>
        )}
        {message && (
          <div class={`sign-in-message ${message.kind}`} role={message.kind === 'error' ? 'alert' : 'status'} data-testid="sign-in-message">
            {message.text}
          </div>
        )}
        {message?.resend && (
          <button type="button" class="link" data-testid="resend-confirmation" onClick={() => void resend()}>
            {t.resendConfirmation}
          </button>
        )}
        <button type="submit" class="btn primary" disabled={busy || !form?.submitEnabled} data-testid="sign-in-submit">
          {submitText}
        </button>
        <div class="sign-in-links">
          {mode !== 'signin' && (
            <button type="button" class="link" onClick={() => switchTo('signin')}>
              {t.signInHaveAccount}
            </button>
          )}
          {mode !== 'signup' && (
            <button type="button" class="link" onClick={() => switchTo('signup')}>
              {t.signUpSubmit}
            </button>
          )}
          {mode === 'signin' && (
            <button type="button" class="link" onClick={() => switchTo('reset')}>
              {t.forgotPassword}
            </button>
          )}
        </div>
        {!insideHost() && onMac() && (
          <a class="link mac-download" href="/download/Quillmark.dmg">
            {t.macDownload}
          </a>
        )}
      </form>
    </div>
  );
}
