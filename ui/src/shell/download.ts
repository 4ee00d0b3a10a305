// Downloads the views make (an exported note, later backups and lists): the data becomes an
// object address and a link with the file name is activated. The browser reads the address after
// the click has returned, so it is released only a minute later.
export const DOWNLOAD_RELEASE_MS = 60_000;

export function downloadFile(fileName: string, data: Blob | string, type: string): void {
  const blob = typeof data === 'string' ? new Blob([data], { type }) : data;
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.rel = 'noopener';
  link.hidden = true;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_RELEASE_MS);
}
