// Where a popup menu goes once its size is known: kept inside the window with a margin, and
// flipped above its anchor point when it would run past the bottom edge.

export const MENU_MARGIN = 8;
export const MENU_GAP = 4;
export const MENU_LIFT = 40;
export const MENU_MIN_WIDTH = 210;
export const MENU_MAX_HEIGHT_SHARE = 0.7;

export function placeMenu(
  x: number,
  y: number,
  w: number,
  h: number,
  align: 'left' | 'right',
  winW: number,
  winH: number,
): { left: number; top: number } {
  let left = align === 'right' ? x - w : x;
  left = Math.max(MENU_MARGIN, Math.min(left, winW - w - MENU_MARGIN));
  let top = y;
  if (y + h > winH - MENU_MARGIN) top = Math.max(MENU_MARGIN, y - h - MENU_LIFT);
  return { left, top };
}
