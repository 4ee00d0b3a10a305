// Display addresses of attachments: the bytes the transport serves for an id (typed with the
// safe display type), held as an object address for as long as the interface runs. Every view
// asking for the same id while it loads shares the one load; an id whose bytes could not be had
// is forgotten, so a later request tries again.
const cache = new Map<string, Promise<string | null>>();

/** Where the transport serves attachment `id` ('?download' asks for it as a saved file). */
export function attachmentPath(id: string, download = false): string {
  return `/attachments/${encodeURIComponent(id)}${download ? '?download' : ''}`;
}

export function displayAddress(id: string): Promise<string | null> {
  const known = cache.get(id);
  if (known) return known;
  const pending = (async () => {
    try {
      const res = await fetch(attachmentPath(id), { credentials: 'same-origin' });
      if (!res.ok) return null;
      return URL.createObjectURL(await res.blob());
    } catch {
      return null;
    }
  })();
  cache.set(id, pending);
  void pending.then((address) => {
    if (address === null && cache.get(id) === pending) cache.delete(id);
  });
  return pending;
}

/** Saves attachment `id` under its record's file name (the transport names it); nothing when
 *  its bytes cannot be had. */
export async function downloadAttachment(id: string, fallbackName: string): Promise<void> {
  if ((await displayAddress(id)) === null) return;
  const link = document.createElement('a');
  link.href = attachmentPath(id, true);
  link.download = fallbackName;
  link.rel = 'noopener';
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
}
