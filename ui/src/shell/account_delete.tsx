// "Dzēst kontu": the confirmation, then the core deletes the account's files and rows on the
// backend and this device's copy; the `session` event then shows the sign-in screen. A failure
// leaves everything local in place and is told in a toast.
import type { Api } from '../bridge_api';
import { texts } from '../texts';
import { dialogs, showToast } from './dialogs';

export async function openDeleteAccountDialog(api: Api): Promise<void> {
  const t = texts();
  const ok = await dialogs.confirm({
    title: t.deleteAccountTitle,
    message: t.deleteAccountText,
    confirm: t.deleteAccount,
    danger: true,
  });
  if (!ok) return;
  try {
    const done = await api.deleteAccount();
    if (done.error) showToast(done.error);
  } catch (e) {
    console.error('[session] account deletion', e);
  }
}
