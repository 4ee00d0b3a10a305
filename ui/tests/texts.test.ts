// The views write no text of their own: every text the user reads comes from the core's message
// table. Each view source is compiled (comments dropped, JSX text turned into string literals)
// and every string literal is checked for Latvian letters and for the words of the core's texts.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { transformSync } from 'esbuild';
import { coreTexts } from './support/editor_page.ts';

const ui = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const SOURCE_DIRS = ['src', 'editor'];
const LATVIAN_LETTERS = /[āčēģīķļņšūžĀČĒĢĪĶĻŅŠŪŽ]/;
// Words of the texts that are also names in code or of products, not Latvian (Apple Notes' own
// menu path "File → Export as → Markdown" included).
const NOT_LATVIAN = new Set(['quillmark', 'html', 'url', 'apple', 'google', 'notes', 'enex', 'jex', 'https', 'file', 'export', 'as', 'markdown']);

type Table = { texts: Record<string, string>; counted: Record<string, { one: string; many: string }> };
const table = JSON.parse(coreTexts()) as Table;

function sources(): string[] {
  const out: string[] = [];
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) walk(p);
      else if (/\.tsx?$/.test(e.name) && !e.name.endsWith('.d.ts')) out.push(p);
    }
  };
  for (const d of SOURCE_DIRS) walk(path.join(ui, d));
  return out;
}

/** The string literals (and template literal pieces) of compiled JavaScript. */
export function stringLiterals(js: string): string[] {
  const out: string[] = [];
  let i = 0;
  let prev = '';
  const readQuoted = (q: string) => {
    let s = '';
    i++;
    while (i < js.length && js[i] !== q) {
      if (js[i] === '\\') {
        s += js[i] + js[i + 1];
        i += 2;
        continue;
      }
      if (q === '`' && js[i] === '$' && js[i + 1] === '{') {
        // The expression inside is code; only the literal pieces around it are text.
        out.push(s);
        s = '';
        let depth = 1;
        i += 2;
        while (i < js.length && depth > 0) {
          if (js[i] === '{') depth++;
          else if (js[i] === '}') depth--;
          else if (js[i] === '"' || js[i] === "'" || js[i] === '`') {
            readQuoted(js[i]);
            continue;
          }
          i++;
        }
        continue;
      }
      s += js[i++];
    }
    i++;
    out.push(s);
  };
  while (i < js.length) {
    const c = js[i];
    if (c === '"' || c === "'" || c === '`') {
      readQuoted(c);
      prev = 'x';
    } else if (c === '/' && js[i + 1] === '/') {
      while (i < js.length && js[i] !== '\n') i++;
    } else if (c === '/' && js[i + 1] === '*') {
      i = js.indexOf('*/', i + 2) + 2;
    } else if (c === '/' && (prev === '' || '(,=:[!&|?{};+-*%<>~^'.includes(prev))) {
      // A regular expression literal: skipped, classes included.
      i++;
      let inClass = false;
      while (i < js.length && (inClass || js[i] !== '/')) {
        if (js[i] === '\\') i++;
        else if (js[i] === '[') inClass = true;
        else if (js[i] === ']') inClass = false;
        i++;
      }
      i++;
      prev = 'x';
    } else {
      if (!/\s/.test(c)) prev = /[\w$)\]]/.test(c) ? 'x' : c;
      i++;
    }
  }
  return out;
}

// Words of four letters or more: shorter ones ("nav", "uz") are also names in code.
const words = (text: string) => text.toLocaleLowerCase('lv').match(/[\p{L}]{4,}/gu) ?? [];
// A placeholder's name is not a word of the text.
const textWords = (text: string) => words(text.replace(/\{\w+\}/g, ' '));

const dictionary = new Set<string>();
for (const text of [...Object.values(table.texts), ...Object.values(table.counted).flatMap((c) => [c.one, c.many])]) {
  for (const w of textWords(text)) if (!NOT_LATVIAN.has(w)) dictionary.add(w);
}

function userTexts(file: string): string[] {
  const { code } = transformSync(readFileSync(file, 'utf8'), {
    loader: file.endsWith('x') ? 'tsx' : 'ts',
    jsx: 'transform',
    jsxFactory: 'h',
    jsxFragment: 'Fragment',
    charset: 'utf8',
    legalComments: 'none',
  });
  return stringLiterals(code).filter((s) => LATVIAN_LETTERS.test(s) || words(s).some((w) => dictionary.has(w)));
}

describe('texts of the views', () => {
  it('the scan finds texts in literals, templates and JSX text, and not in code', () => {
    const sample = [
      'const a = "Atcelt", b = `Rediģēt ${x} saiti`;',
      'const r = /["\']Dzēst/g; const c = f("icon-btn", \'list\');',
      'const el = <button title="Kods">Teksts <b>{n}</b></button>;',
    ].join('\n');
    const { code } = transformSync(sample, { loader: 'tsx', jsx: 'transform', jsxFactory: 'h', charset: 'utf8' });
    const found = stringLiterals(code).filter((s) => LATVIAN_LETTERS.test(s) || words(s).some((w) => dictionary.has(w)));
    assert.deepEqual(found.map((s) => s.trim()).sort(), ['Atcelt', 'Kods', 'Rediģēt', 'Teksts', 'saiti'].sort());
  });

  it('no view source writes a user-visible text', () => {
    const found: string[] = [];
    for (const file of sources()) {
      for (const s of userTexts(file)) found.push(`${path.relative(ui, file)}: ${JSON.stringify(s)}`);
    }
    assert.deepEqual(found, []);
  });

  it('every text the views draw is in the core table', () => {
    const declared = readFileSync(path.join(ui, 'src', 'texts.ts'), 'utf8').match(/export interface Texts \{([^}]*)\}/)![1];
    const keys = [...declared.matchAll(/^\s*(\w+): string;/gm)].map((m) => m[1]);
    assert.ok(keys.length > 50, 'the declared keys are read');
    assert.deepEqual(keys.filter((k) => typeof table.texts[k] !== 'string'), []);
  });
});
