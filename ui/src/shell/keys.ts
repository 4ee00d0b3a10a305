// Key combinations in hints and titles. The texts name the keys with Apple's symbols (⌘P, ⇧⌘Z,
// ⌥⌘1); on other systems the same shortcuts are pressed with Ctrl, Alt and Shift, so the hints
// there name those keys instead (Ctrl+P, Ctrl+Shift+Z, Ctrl+Alt+1).

export function isApplePlatform(): boolean {
  const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
  const platform = nav.userAgentData?.platform || nav.platform || nav.userAgent;
  return /mac|iphone|ipad|ipod/i.test(platform);
}

const MODIFIERS: Record<string, string> = { '⌃': 'Ctrl', '⌘': 'Ctrl', '⌥': 'Alt', '⇧': 'Shift' };
const ORDER = ['Ctrl', 'Alt', 'Shift'];
const KEYS: Record<string, string> = { '↩': 'Enter', '⌫': 'Backspace', '⌦': 'Delete', '⎋': 'Esc', '⇥': 'Tab' };

/** The text with every combination written for this system: unchanged on Apple systems. */
export function keyText(text: string, apple = isApplePlatform()): string {
  if (apple) return text;
  // One or more modifier symbols, each followed by an optional space, then the key.
  return text.replace(/((?:[⌃⌘⌥⇧] ?)+)(\S)/gu, (_all, mods: string, key: string) => {
    const names = new Set([...mods.replace(/ /g, '')].map((m) => MODIFIERS[m]));
    const parts = ORDER.filter((n) => names.has(n));
    return [...parts, KEYS[key] ?? key].join('+');
  });
}
