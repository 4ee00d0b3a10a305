// The settings view's "Administrēšana" section: shown only when the backend answers that the
// signed-in user is an administrator (asked once per user), with the way into the panel.
import { useEffect, useState } from 'preact/hooks';
import { Users } from 'lucide-preact';
import { useApi, useSession } from '../../context';
import { useRoute } from '../../route';
import { texts } from '../../texts';

export function AdminSettingsSection() {
  const t = texts();
  const api = useApi();
  const ctx = useRoute();
  const { session } = useSession();
  const [admin, setAdmin] = useState(false);
  const userId = session.user?.id ?? null;

  useEffect(() => {
    setAdmin(false);
    if (!userId) return;
    let current = true;
    api.isAppAdmin().then(
      (yes) => current && setAdmin(yes === true),
      () => {}, // a failed question shows nothing
    );
    return () => {
      current = false;
    };
  }, [userId]);

  if (!admin) return null;
  return (
    <section class="settings-section admin-entry" data-testid="settings-admin">
      <h2 class="settings-heading">{t.admin}</h2>
      <p class="settings-muted">{t.adminSectionText}</p>
      <button
        type="button"
        class="btn"
        data-testid="settings-admin-open"
        onClick={() => {
          ctx.setMobilePane('list');
          void ctx.setView({ kind: 'admin' });
        }}
      >
        <Users size={16} />
        <span>{t.adminUsers}</span>
      </button>
    </section>
  );
}
