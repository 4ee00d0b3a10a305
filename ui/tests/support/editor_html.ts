// Pieces of the editor's canonical HTML that the editor tests expect.

/** The attributes every stored link carries. */
export const LINK = 'target="_blank" rel="noopener noreferrer nofollow"';

/** One checklist item as the editor writes it. */
export const TASK = (checked: boolean, body: string) =>
  `<li data-checked="${checked}" data-type="taskItem"><label><input type="checkbox"${checked ? ' checked="checked"' : ''}><span></span></label><div>${body}</div></li>`;
