// Bundles the web views: index.html, app.js, app.css and the application's icon, beside the
// public pages (the desktop sign-in landing page, account deletion, privacy and terms; the
// deployment settings QUILLMARK_MAKER_NAME and QUILLMARK_SUPPORT_EMAIL fill the last three;
// QUILLMARK_PRODUCT_SITE is the product's site the public note view links to).
// The stored theme needs no script: the server writes it onto the <html> start tag of
// index.html before the first draw.
// Usage: node build.mjs [output folder]   (or QUILLMARK_UI_OUT); default: <repo>/build/ui
import { build } from 'esbuild';
import { execFileSync } from 'node:child_process';
import { copyFile, mkdir, readFile, writeFile } from 'node:fs/promises';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const out = path.resolve(process.argv[2] ?? process.env.QUILLMARK_UI_OUT ?? path.join(here, '..', 'build', 'ui'));

// The client of the core (src/bridge_api.ts) and docs/bridge.md follow the bridge schema.
execFileSync(process.execPath, [path.join(here, '..', 'src', 'bridge', 'codegen.mjs')], { stdio: 'inherit' });
await mkdir(out, { recursive: true });
await build({
  entryPoints: { app: path.join(here, 'src', 'main.tsx') },
  outdir: out,
  bundle: true,
  format: 'esm',
  target: ['es2022'],
  jsx: 'automatic',
  jsxImportSource: 'preact',
  minify: process.env.QUILLMARK_UI_DEV !== '1',
  sourcemap: process.env.QUILLMARK_UI_DEV === '1' ? 'linked' : false,
  legalComments: 'none',
  // The product's site, where the public note view's links lead: a deployment setting.
  define: { __QUILLMARK_PRODUCT_SITE__: JSON.stringify(process.env.QUILLMARK_PRODUCT_SITE || 'https://quillmark.lv') },
  logLevel: 'warning',
});
for (const f of ['index.html', 'favicon.svg', 'favicon.ico', 'public-page.css', 'desktop-auth.html', 'desktop-auth.js']) {
  await copyFile(path.join(here, 'static', f), path.join(out, f));
}
// The public pages name who runs this deployment and where to write: deployment settings.
const deployment = {
  maker: process.env.QUILLMARK_MAKER_NAME || 'Quillmark komanda',
  supportEmail: process.env.QUILLMARK_SUPPORT_EMAIL || 'atbalsts@quillmark.lv',
};
const escapeHtml = (s) => s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
for (const f of ['delete-account.html', 'privacy.html', 'terms.html']) {
  const page = await readFile(path.join(here, 'static', f), 'utf8');
  await writeFile(path.join(out, f), page.replace(/\{\{(\w+)\}\}/g, (all, key) => (key in deployment ? escapeHtml(deployment[key]) : all)));
}
console.log(`[ui] built into ${out}`);
