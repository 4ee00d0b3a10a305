// The public view of a shared note: chosen once at load for a public note address, with no
// account, session or local database. The core loads the note and prepares its body (sanitised,
// nothing loaded from the web, attachment pictures as placeholders); this view only draws it.
import { useEffect, useState } from 'preact/hooks';
import { NotebookPen } from 'lucide-preact';
import type { Api, SharedNotePage } from '../bridge_api';
import { texts } from '../texts';
import '../../editor/editor.css';
import './shared_note.css';

/** The product's site, a deployment setting given to the interface build. */
export const PRODUCT_SITE: string = typeof __QUILLMARK_PRODUCT_SITE__ === 'string' ? __QUILLMARK_PRODUCT_SITE__ : 'https://quillmark.lv';

function Unavailable({ missing }: { missing: boolean }) {
  const t = texts();
  return (
    <div class="boot" data-screen={missing ? 'shared-missing' : 'shared-error'}>
      <div class="boot-card">
        <div class="boot-logo">
          <NotebookPen class="icon" size={22} />
        </div>
        <h1 class="boot-title">{t.sharedUnavailableTitle}</h1>
        <div class="boot-detail" data-testid="shared-reason">
          {missing ? t.sharedMissingText : t.sharedUnavailableText}
        </div>
        <a class="btn primary" href={PRODUCT_SITE} rel="noopener noreferrer">
          {t.learnAboutQuillmark}
        </a>
      </div>
    </div>
  );
}

export function SharedNoteView({ api, token }: { api: Api; token: string }) {
  const t = texts();
  const [page, setPage] = useState<SharedNotePage | null>(null);
  useEffect(() => {
    api.loadSharedNote(token).then(setPage, () => setPage({ state: 'error', note: null }));
  }, []);
  useEffect(() => {
    if (page?.note) document.title = page.note.pageTitle;
  }, [page]);

  if (!page) {
    return (
      <div class="boot" data-screen="shared-loading">
        <div class="boot-card" role="status">
          <div class="spinner" />
          <div class="boot-text">{t.loading}</div>
        </div>
      </div>
    );
  }
  if (page.state !== 'note' || !page.note) return <Unavailable missing={page.state === 'missing'} />;
  const note = page.note;
  return (
    <div class="shared-note" data-screen="shared-note">
      <header class="shared-header">
        <a class="shared-brand" href={PRODUCT_SITE} rel="noopener noreferrer">
          <NotebookPen class="icon" size={18} aria-hidden="true" />
          {' ' + t.productName}
        </a>
        <span class="shared-readonly">{t.sharedReadOnly}</span>
      </header>
      <article class="shared-article">
        <h1 class="shared-title">{note.title}</h1>
        {note.updated && <div class="shared-updated">{note.updated}</div>}
        {/* Prepared by the core's sanitiser; nothing in it loads from the web or runs. */}
        <div class="qm-body shared-content" data-testid="shared-content" dangerouslySetInnerHTML={{ __html: note.html }} />
      </article>
      <footer class="shared-footer">
        {t.sharedFooterBefore}{' '}
        <a href={PRODUCT_SITE} rel="noopener noreferrer">
          {t.productName}
        </a>{' '}
        {t.sharedFooterAfter}
      </footer>
    </div>
  );
}
