// "Informācija par piezīmi": the core's rows and the editable source address.
import { Fragment } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { Modal, dialogs } from '../shell/dialogs';
import type { Api, NoteInfo } from '../bridge_api';

function NoteInfoDialog({
  api,
  noteId,
  counts,
  done,
}: {
  api: Api;
  noteId: string;
  counts: { words: number; characters: number };
  done: () => void;
}) {
  const [info, setInfo] = useState<NoteInfo | null>(null);
  const [source, setSource] = useState('');
  const typed = useRef<string | null>(null);
  // Closing while the field has the focus counts as leaving it.
  const close = () => {
    if (typed.current !== null) void api.setSourceUrl(noteId, typed.current);
    done();
  };
  useEffect(() => {
    api.getNoteInfo(noteId, counts.words, counts.characters).then((i) => {
      if (!i) return done();
      setInfo(i);
      setSource(i.sourceUrl.value ?? '');
    });
  }, []);
  if (!info) return <></>;
  return (
    <Modal title={info.title} onClose={close}>
      <dl class="note-info" data-testid="note-info">
        {info.rows.map((r) => (
          <Fragment key={r.label}>
            <dt>{r.label}</dt>
            <dd>{r.value}</dd>
          </Fragment>
        ))}
        <dt>
          <label for="note-info-source">{info.sourceUrl.label}</label>
        </dt>
        <dd>
          <input
            id="note-info-source"
            class="modal-field"
            placeholder={info.sourceUrl.placeholder}
            value={source}
            onInput={(e) => {
              setSource(e.currentTarget.value);
              typed.current = e.currentTarget.value;
            }}
            // The core compares with the stored value and stores a differing text (empty: none).
            onBlur={(e) => {
              typed.current = null;
              void api.setSourceUrl(noteId, e.currentTarget.value);
            }}
          />
        </dd>
      </dl>
      <div class="modal-buttons">
        <button type="button" class="btn primary" onClick={close}>
          {info.close}
        </button>
      </div>
    </Modal>
  );
}

export function openNoteInfo(api: Api, noteId: string, counts: { words: number; characters: number }): Promise<unknown> {
  return dialogs.custom<void>((done) => <NoteInfoDialog api={api} noteId={noteId} counts={counts} done={() => done()} />);
}
