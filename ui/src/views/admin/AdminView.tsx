// The administration panel ("Lietotāji"): statistics, filters and search, the account table with
// block / unblock, and the CSV download. The core loads, filters, describes and counts; the view
// draws its model, asks for the next rows as the table is scrolled, and confirms before blocking.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Download, Menu, RefreshCw, Search, Users } from 'lucide-preact';
import type { AdminFilter, AdminPanel, AdminRow } from '../../bridge_api';
import { useApi, useSession } from '../../context';
import { useRoute } from '../../route';
import { texts } from '../../texts';
import { dialogs, showToast } from '../../shell/dialogs';
import { downloadFile } from '../../shell/download';
import '../../styles/admin.css';

/** Rows drawn at first and added each time the end of the table comes into view. */
export const ADMIN_PAGE_ROWS = 200;

function RowCells({ row, busy, onAction }: { row: AdminRow; busy: boolean; onAction: (row: AdminRow) => void }) {
  return (
    <>
      <td class="admin-account">
        <div class="admin-email">{row.email}</div>
        <div class="admin-sub">{row.kinds}</div>
      </td>
      <td>{row.registered}</td>
      <td>
        <div>{row.lastSeen}</div>
        {row.lastChange && <div class="admin-sub">{row.lastChange}</div>}
      </td>
      <td class="num">
        <div>{row.notes}</div>
        <div class="admin-sub">{row.notebooks}</div>
      </td>
      <td class="num">
        <div>{row.files}</div>
        <div class="admin-sub">{row.fileBytes}</div>
      </td>
      <td>
        <div title={row.userAgent ?? undefined} data-testid="admin-client">
          {row.client}
        </div>
        <div class="admin-sub">{row.address}</div>
      </td>
      <td class="admin-badges">
        {row.badges.map((b, i) => (
          <span key={i} class={`admin-badge ${b.kind}`}>
            {b.text}
          </span>
        ))}
      </td>
      <td class="admin-action">
        {row.action && (
          <button
            type="button"
            class={`btn small${row.action.danger ? ' danger' : ''}`}
            disabled={busy}
            data-testid="admin-row-action"
            onClick={() => onAction(row)}
          >
            {row.action.label}
          </button>
        )}
      </td>
    </>
  );
}

export function AdminView() {
  const t = texts();
  const api = useApi();
  const ctx = useRoute();
  const { session } = useSession();
  const [panel, setPanel] = useState<AdminPanel | null>(null);
  const [filter, setFilter] = useState<AdminFilter>('all');
  const [search, setSearch] = useState('');
  const [limit, setLimit] = useState(ADMIN_PAGE_ROWS);
  const [busy, setBusy] = useState(false);
  const seq = useRef(0);
  const live = useRef({ filter, search, limit });
  live.current = { filter, search, limit };
  const end = useRef<HTMLDivElement>(null);

  const draw = () => {
    const mine = ++seq.current;
    const { filter, search, limit } = live.current;
    api.getAdminPanel(filter, search, 0, limit).then(
      (p) => mine === seq.current && setPanel(p),
      (e) => console.error('[admin] panel', e),
    );
  };

  const load = async () => {
    try {
      const loading = api.loadAdminUsers();
      // Asked after the load began: "Ielādē…" or the previous rows, the error already cleared.
      draw();
      await loading;
    } catch (e) {
      console.error('[admin] load', e);
    }
    draw();
  };

  useEffect(() => {
    void load();
  }, [session.user?.id]);

  useEffect(draw, [filter, search, limit]);

  // More rows once the end of the drawn ones is near.
  const total = panel?.list?.total ?? 0;
  const drawn = panel?.list?.rows.length ?? 0;
  useEffect(() => {
    const el = end.current;
    if (!el || drawn >= total) return;
    const observer = new IntersectionObserver(
      (entries) => {
        if (entries.some((e) => e.isIntersecting)) setLimit((n) => Math.max(n, drawn + ADMIN_PAGE_ROWS));
      },
      { rootMargin: '600px' },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [drawn, total]);

  const onAction = async (row: AdminRow) => {
    const action = row.action;
    if (!action) return;
    if (!(await dialogs.confirm(action.confirm))) return;
    setBusy(true);
    try {
      const outcome = await api.setAccountBlocked(row.id, action.block);
      showToast(outcome.toast);
    } catch (e) {
      console.error('[admin] block', e);
    } finally {
      setBusy(false);
      draw();
    }
  };

  const download = async () => {
    const file = await api.exportAdminCsv();
    if (file) downloadFile(file.fileName, file.text, file.mime);
  };

  const list = panel?.list ?? null;
  return (
    <section class="mgmt admin" aria-label={panel?.title} data-testid="view-admin">
      <header class="pane-header admin-header">
        <button class="icon-btn menu-toggle" aria-label={t.menu} title={t.menu} onClick={() => ctx.setMobilePane('sidebar')}>
          <Menu size={18} />
        </button>
        <Users size={18} class="admin-mark" />
        <h1 class="pane-title">{panel?.title}</h1>
        <span class="admin-header-space" />
        {panel && (
          <>
            <button
              type="button"
              class="icon-btn"
              title={panel.refresh}
              aria-label={panel.refresh}
              data-testid="admin-refresh"
              onClick={() => void load()}
            >
              <RefreshCw size={17} />
            </button>
            <button
              type="button"
              class="icon-btn"
              title={panel.download}
              aria-label={panel.download}
              data-testid="admin-download"
              disabled={!panel.canDownload}
              onClick={() => void download()}
            >
              <Download size={17} />
            </button>
          </>
        )}
      </header>
      <div class="mgmt-body admin-body">
        {!panel ? null : panel.error ? (
          <p class="admin-error" data-testid="admin-error">
            {panel.error}
          </p>
        ) : !list ? (
          <p class="admin-loading" data-testid="admin-loading">
            {panel.loading}
          </p>
        ) : (
          <>
            <div class="admin-tiles" data-testid="admin-tiles">
              {list.tiles.map((tile) => (
                <div key={tile.label} class={`admin-tile${tile.warn ? ' warn' : ''}`} data-testid="admin-tile" data-label={tile.label}>
                  <div class="admin-tile-value">{tile.value}</div>
                  <div class="admin-tile-label">{tile.label}</div>
                </div>
              ))}
            </div>
            <div class="admin-toolbar">
              <div class="admin-filters" role="group">
                {list.filters.map((f) => (
                  <button
                    key={f.id}
                    type="button"
                    class={`btn small${f.active ? ' active' : ''}`}
                    aria-pressed={f.active}
                    data-testid={`admin-filter-${f.id}`}
                    onClick={() => {
                      setFilter(f.id);
                      setLimit(ADMIN_PAGE_ROWS);
                    }}
                  >
                    {f.label}
                  </button>
                ))}
              </div>
              <label class="manage-filter admin-search">
                <Search size={15} class="icon" />
                <input
                  type="search"
                  placeholder={list.searchPlaceholder}
                  aria-label={list.searchPlaceholder}
                  autocomplete="off"
                  spellcheck={false}
                  value={search}
                  data-testid="admin-search"
                  onInput={(e) => {
                    setSearch(e.currentTarget.value);
                    setLimit(ADMIN_PAGE_ROWS);
                  }}
                />
              </label>
            </div>
            <p class="admin-note">{list.note}</p>
            <div class="admin-table-wrap">
              <table class="admin-table" data-testid="admin-table">
                <thead>
                  <tr>
                    {list.columns.map((c, i) => (
                      <th key={i} class={c.right ? 'num' : undefined}>
                        {c.label}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {list.rows.map((row) => (
                    <tr
                      key={row.id}
                      class={`${row.blocked ? 'blocked' : ''}${row.suspicious ? ' suspicious' : ''}`}
                      data-testid="admin-row"
                      data-id={row.id}
                      data-email={row.email}
                    >
                      <RowCells row={row} busy={busy} onAction={(r) => void onAction(r)} />
                    </tr>
                  ))}
                </tbody>
              </table>
              <div ref={end} class="admin-end" />
            </div>
            {list.empty && (
              <p class="admin-empty" data-testid="admin-empty">
                {list.empty}
              </p>
            )}
          </>
        )}
      </div>
    </section>
  );
}
