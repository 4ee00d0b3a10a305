// The settings view: account, synchronisation, appearance, the web clipper's bookmark (not inside
// the desktop host, which has no bookmarks bar) and the keyboard shortcuts. The core sends every
// text and state; this draws them and sends the user's choices back.
import type { ComponentChildren } from 'preact';
import { Menu, RefreshCw } from 'lucide-preact';
import type { Api, Settings, Theme } from '../bridge_api';
import { useApi, useRemote, useSession } from '../context';
import { insideHost } from '../host';
import { useRoute } from '../route';
import { openDeleteAccountDialog } from '../shell/account_delete';
import { dialogs, showToast } from '../shell/dialogs';
import { ViewIcon } from '../shell/icons';
import { keyText } from '../shell/keys';
import { texts } from '../texts';
import { applyTheme } from '../theme';
import { AdminSettingsSection } from './admin/AdminSettingsSection';
import '../styles/settings.css';

// Pending changes go out first (with a network); the dialog says what would still be lost.
async function signOut(api: Api): Promise<void> {
  try {
    const plan = await api.prepareSignOut();
    const ok = await dialogs.confirm({ title: plan.title, message: plan.message, confirm: plan.confirm, danger: plan.danger });
    if (ok) await api.signOut();
  } catch (e) {
    console.error('[session] sign-out', e);
  }
}

function Section({ id, heading, children }: { id: string; heading: string; children: ComponentChildren }) {
  return (
    <section class="settings-section" data-section={id} aria-labelledby={`settings-${id}`}>
      <h2 class="settings-heading" id={`settings-${id}`}>
        {heading}
      </h2>
      {children}
    </section>
  );
}

export function SettingsView() {
  const api = useApi();
  const ctx = useRoute();
  const { prefs, setPrefs } = useSession();
  // The bookmark opens this web app; inside the desktop host there is nothing to drag it to.
  const origin = insideHost() ? '' : location.origin;
  // Asked again when the choice changes here or in the account menu.
  const { data } = useRemote<Settings>(() => api.getSettings(origin), [prefs.theme]);
  const t = texts();

  const choose = async (theme: Theme) => {
    applyTheme(theme);
    setPrefs(await api.setTheme(theme));
  };

  return (
    <section class="mgmt settings" aria-label={t.settings} data-testid="view-settings">
      <header class="pane-header">
        <button class="icon-btn menu-toggle" aria-label={t.menu} title={t.menu} onClick={() => ctx.setMobilePane('sidebar')}>
          <Menu size={18} />
        </button>
        <ViewIcon kind="settings" size={18} />
        <h1 class="pane-title">{data?.title ?? t.settings}</h1>
      </header>
      {data && (
        <div class="mgmt-body">
          <div class="settings-inner">
            <Section id="account" heading={data.account.heading}>
              {data.account.email !== null ? (
                <div class="settings-row">
                  <span class="settings-email" data-testid="settings-email">
                    {data.account.email}
                  </span>
                  <button type="button" class="btn" onClick={() => void signOut(api)}>
                    {data.account.signOut}
                  </button>
                  <button
                    type="button"
                    class="btn danger"
                    data-testid="settings-delete-account"
                    onClick={() => void openDeleteAccountDialog(api)}
                  >
                    {t.deleteAccount}
                  </button>
                </div>
              ) : (
                <p class="settings-muted">{data.account.localText}</p>
              )}
            </Section>

            <AdminSettingsSection />

            <Section id="sync" heading={data.sync.heading}>
              <div class="settings-row">
                <span class={`settings-sync sync-${data.sync.state}`} data-testid="settings-sync-state">
                  {data.sync.text}
                </span>
                <button
                  type="button"
                  class="btn"
                  disabled={!data.sync.enabled}
                  onClick={() => void api.syncNow().catch((e) => console.error('[sync]', e))}
                >
                  <RefreshCw class="icon" size={15} />
                  {data.sync.button}
                </button>
              </div>
              <p class="settings-muted settings-counts" data-testid="settings-counts">
                {data.sync.counts}
              </p>
            </Section>

            <Section id="appearance" heading={data.appearance.heading}>
              <div class="settings-choices" role="group" aria-label={data.appearance.heading}>
                {data.appearance.choices.map((c) => (
                  <button
                    type="button"
                    key={c.theme}
                    class={`btn settings-choice${c.active ? ' active' : ''}`}
                    aria-pressed={c.active}
                    data-theme-choice={c.theme}
                    onClick={() => void choose(c.theme)}
                  >
                    {c.label}
                  </button>
                ))}
              </div>
            </Section>

            {data.clipper && !insideHost() && (
              <Section id="clipper" heading={data.clipper.heading}>
                <p class="settings-muted">{data.clipper.text}</p>
                <a
                  class="btn primary settings-bookmarklet"
                  href={data.clipper.href}
                  data-testid="bookmarklet"
                  draggable
                  onClick={(e) => {
                    // The link is for the bookmarks bar; pressing it here only says so.
                    e.preventDefault();
                    showToast(data.clipper!.dragHint);
                  }}
                >
                  {data.clipper.button}
                </a>
              </Section>
            )}

            <Section id="shortcuts" heading={data.shortcuts.heading}>
              <dl class="settings-keys">
                {data.shortcuts.items.map((s) => (
                  <div class="settings-key-row" key={s.keys}>
                    <dt>
                      <kbd class="key-cap">{keyText(s.keys)}</kbd>
                    </dt>
                    <dd>{s.description}</dd>
                  </div>
                ))}
              </dl>
            </Section>
          </div>
        </div>
      )}
    </section>
  );
}
