// Which link addresses a note may hold, and setting or removing the link at the cursor. The core
// owns the rule: the link prompt asks it (normalizeLink) for the address to store. Reading and
// writing the document happen synchronously inside the editor, so they use the copy below; the
// shared golden corpus and the link-rule browser test hold it to the core's answers.
import type { Editor } from '@tiptap/core';

const ALLOWED_SCHEMES = new Set(['http', 'https', 'ftp', 'ftps', 'mailto', 'tel', 'callto', 'sms', 'cid', 'xmpp']);

// White space as browsers skip it in addresses, plus every C0/C1 control and DEL: a scheme split
// by any of them ("java\tscript:") is still read as one by some readers.
function isIgnorable(c: number): boolean {
  if (c <= 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  switch (c) {
    case 0xa0:
    case 0x1680:
    case 0x180e:
    case 0x200b:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000:
    case 0xfeff:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200a;
  }
}

const isAsciiLetter = (c: number) => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
const isSchemeChar = (c: number) => isAsciiLetter(c) || (c >= 0x30 && c <= 0x39) || c === 0x2b || c === 0x2e || c === 0x2d;

/**
 * An address is allowed when it begins (any case) with one of the allowed schemes and a colon,
 * or when it names no scheme: empty, not beginning with a letter ("#/all?note=…", "/x"), or its
 * leading run of letters, digits, "+", "." and "-" is not followed by ":".
 */
export function isAllowedLink(href: string): boolean {
  // Only the start matters: the leading scheme-like run and the character after it.
  const head: number[] = [];
  for (const ch of href) {
    const c = ch.codePointAt(0)!;
    if (isIgnorable(c)) continue;
    head.push(c);
    if (!isSchemeChar(c)) break;
  }
  if (head.length === 0 || !isAsciiLetter(head[0])) return true;
  if (head[head.length - 1] !== 0x3a) return true; // no colon after the run: a relative address
  const scheme = String.fromCodePoint(...head.slice(0, -1)).toLowerCase();
  return ALLOWED_SCHEMES.has(scheme);
}

/** The core's answer for a typed address: the address to store, or null when a note may not hold it. */
export type NormalizeLink = (address: string) => Promise<string | null>;

/** The text the link prompt starts with and that, submitted unchanged, removes the link. */
export const EMPTY_LINK_ANSWER = 'https://';

/**
 * Sets the link around the cursor (or on the selection) to `href`; null or "https://" alone
 * removes the whole link around the cursor. A refused address changes nothing and returns false.
 * With no selection and no link at the cursor, the address itself is inserted as linked text.
 */
export function setLink(editor: Editor, href: string | null): boolean {
  if (href === null || href.trim() === EMPTY_LINK_ANSWER || href.trim() === '') {
    return editor.chain().focus().extendMarkRange('link').unsetLink().run();
  }
  const address = href.trim();
  if (!isAllowedLink(address)) return false;
  const { empty } = editor.state.selection;
  if (empty && !editor.isActive('link')) {
    return editor
      .chain()
      .focus()
      .insertContent({ type: 'text', text: address, marks: [{ type: 'link', attrs: { href: address } }] })
      .unsetMark('link')
      .run();
  }
  return editor.chain().focus().extendMarkRange('link').setLink({ href: address }).run();
}

/**
 * Applies the link prompt's answer: "https://" alone or an empty answer removes the link; any
 * other address is set as the core stores it, and one the core refuses changes nothing (false).
 */
export async function applyLinkAnswer(editor: Editor, answer: string, normalize: NormalizeLink): Promise<boolean> {
  if (answer.trim() === EMPTY_LINK_ANSWER || answer.trim() === '') return setLink(editor, null);
  const stored = await normalize(answer);
  if (stored === null || editor.isDestroyed) return false;
  return setLink(editor, stored);
}
