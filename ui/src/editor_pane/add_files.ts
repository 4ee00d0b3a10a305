// Files picked, pasted or dropped into a note: each is stored by the core first (its bytes go to
// the transport as they are, never inside a message), then its block and an empty paragraph are
// inserted, in order, at the drop point or the cursor.
import type { Editor, JSONContent } from '@tiptap/core';
import type { Api } from '../bridge_api';
import { showToast } from '../shell/dialogs';

type Stored = { id: string; fileName: string; mime: string; size: number };

async function store(api: Api, noteId: string, file: File): Promise<Stored | 'refused' | null> {
  const start = await api.beginUpload(noteId, file.name, file.type, file.size);
  if (start.refusal !== null) {
    showToast(start.refusal);
    return 'refused';
  }
  if (start.address === null) return null;
  const res = await fetch(start.address, {
    method: 'POST',
    body: file,
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/octet-stream' },
  });
  if (!res.ok) return null;
  return (await res.json()) as Stored;
}

function blocksFor(r: Stored): JSONContent[] {
  const block: JSONContent = r.mime.toLowerCase().startsWith('image/')
    ? { type: 'image', attrs: { attachmentId: r.id, alt: r.fileName } }
    : { type: 'fileAttachment', attrs: { attachmentId: r.id, name: r.fileName, size: r.size, mime: r.mime } };
  return [block, { type: 'paragraph' }];
}

/** Adds the files one after another; `at` is the drop position (null: the cursor). A file that
 *  cannot be stored ends the batch. */
export async function addFiles(api: Api, editor: Editor, noteId: string, files: File[], at: number | null): Promise<void> {
  let pos = at;
  for (const file of files) {
    let stored: Stored | 'refused' | null;
    try {
      stored = await store(api, noteId, file);
    } catch (e) {
      console.error('[editor] adding a file failed', e);
      return;
    }
    if (stored === 'refused') continue;
    if (stored === null || editor.isDestroyed) return;
    const where = pos ?? editor.state.selection.from;
    editor.chain().insertContentAt(Math.min(where, editor.state.doc.content.size), blocksFor(stored), { updateSelection: true }).focus().run();
    // The next file goes after this one's blocks: where the cursor now is.
    pos = editor.state.selection.from;
  }
}

/** One batch at a time per editor, so that files added quickly keep their order. */
export function fileAdder(api: Api, editor: Editor, noteId: string): (files: File[], at: number | null) => void {
  let queue: Promise<void> = Promise.resolve();
  return (files, at) => {
    if (!editor.isEditable || files.length === 0) return;
    queue = queue.then(() => addFiles(api, editor, noteId, files, at));
  };
}
