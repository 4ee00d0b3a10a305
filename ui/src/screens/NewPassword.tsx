// The new password after a reset link: the core checks it against the account's e-mail and
// enables saving; saving ends recovery mode and the notes open.
import { useEffect, useState } from 'preact/hooks';
import { NotebookPen } from 'lucide-preact';
import type { Api, NewPasswordForm } from '../bridge_api';
import { fill, texts } from '../texts';
import { PasswordMeter } from './PasswordMeter';

export function NewPassword({ api }: { api: Api }) {
  const t = texts();
  const [password, setPassword] = useState('');
  const [repeat, setRepeat] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState<NewPasswordForm | null>(null);

  useEffect(() => {
    let current = true;
    api.newPasswordForm(password, repeat, busy).then(
      (f) => current && setForm(f),
      (e: unknown) => console.error('[auth] new password', e),
    );
    return () => {
      current = false;
    };
  }, [password, repeat, busy]);

  async function save(e: Event) {
    e.preventDefault();
    if (!form?.canSave || busy) return;
    setBusy(true);
    setError(null);
    try {
      setError((await api.saveNewPassword(password, repeat)).error);
    } catch (err) {
      console.error('[auth] new password', err);
    } finally {
      setBusy(false);
    }
  }

  return (
    <div class="boot" data-screen="new-password">
      <form class="boot-card sign-in" noValidate onSubmit={(e) => void save(e)}>
        <div class="boot-logo">
          <NotebookPen class="icon" size={22} />
        </div>
        <div class="boot-title">{t.newPasswordHeading}</div>
        <div class="boot-text">{fill(t.newPasswordText, { email: form?.email ?? '' })}</div>
        <input
          type="password"
          name="new-password"
          autocomplete="new-password"
          placeholder={t.newPasswordInput}
          value={password}
          onInput={(e) => setPassword(e.currentTarget.value)}
        />
        <input
          type="password"
          name="new-password-repeat"
          autocomplete="new-password"
          placeholder={t.signInPasswordRepeat}
          value={repeat}
          onInput={(e) => setRepeat(e.currentTarget.value)}
        />
        {form && <PasswordMeter score={form.score} label={form.label} rules={form.rules} />}
        {error && (
          <div class="sign-in-message error" role="alert" data-testid="new-password-error">
            {error}
          </div>
        )}
        <button type="submit" class="btn primary" disabled={busy || !form?.canSave} data-testid="new-password-save">
          {t.newPasswordSave}
        </button>
      </form>
    </div>
  );
}
