// Bundles the editor test entry in memory and loads it into a blank page, so the editor can be
// tested without the app server. The page carries the core's text table, as a served page does.
import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Page } from 'playwright-core';
import { webBinary } from '../harness';

const here = path.dirname(fileURLToPath(import.meta.url));
let bundle: Promise<{ js: string; css: string }> | null = null;

function bundleEntry(): Promise<{ js: string; css: string }> {
  bundle ??= build({
    entryPoints: [path.join(here, 'editor_entry.ts')],
    bundle: true,
    write: false,
    outdir: path.join(here, 'out'),
    format: 'iife',
    target: ['es2022'],
    jsx: 'automatic',
    jsxImportSource: 'preact',
    logLevel: 'warning',
  }).then((r) => ({
    js: r.outputFiles.find((f) => f.path.endsWith('.js'))!.text,
    css: r.outputFiles.find((f) => f.path.endsWith('.css'))?.text ?? '',
  }));
  return bundle;
}

let textTable: string | null = null;

/** The core's text table, as the server embeds it in a page. */
export function coreTexts(): string {
  textTable ??= execFileSync(webBinary, ['--print-texts'], { encoding: 'utf8' }).trim().replaceAll('<', '\\u003c');
  return textTable;
}

export async function loadEditorPage(page: Page): Promise<void> {
  const { js, css } = await bundleEntry();
  await page.setContent(
    '<!doctype html><html><head><meta charset="utf-8">' +
      `<script type="application/json" id="quillmark-texts">${coreTexts()}</script>` +
      '</head><body></body></html>',
  );
  await page.addStyleTag({ content: css });
  await page.addScriptTag({ content: js });
}
