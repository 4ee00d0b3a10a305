// The protocol carries only what the views use: every method of the bridge schema (outside the
// test methods) is called somewhere in the views through the generated client.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';

const here = path.dirname(new URL(import.meta.url).pathname);
const schema = JSON.parse(readFileSync(path.join(here, '..', '..', 'src', 'bridge', 'schema.json'), 'utf8'));

function sources(dir: string): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) => {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) return sources(p);
    return /\.tsx?$/.test(e.name) && e.name !== 'bridge_api.ts' ? [p] : [];
  });
}

describe('the bridge client', () => {
  it('every method the views may call is called by a view', () => {
    const text = sources(path.join(here, '..', 'src'))
      .map((f) => readFileSync(f, 'utf8'))
      .join('\n');
    const unused = Object.entries(schema.methods as Record<string, { group: string }>)
      .filter(([name, m]) => m.group !== 'testing' && !new RegExp(`\\.${name}\\(`).test(text))
      .map(([name]) => name);
    assert.deepEqual(unused, []);
  });
});
