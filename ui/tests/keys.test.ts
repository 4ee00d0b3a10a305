// Key combinations as hints name them: Apple's symbols on Apple systems, Ctrl/Alt/Shift elsewhere.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { keyText } from '../src/shell/keys.ts';

describe('keyText', () => {
  it('names the modifiers of each combination for the system, spaced or not', () => {
    const cases: [string, string][] = [
      ['⌘K', 'Ctrl+K'],
      ['⇧⌘Z', 'Ctrl+Shift+Z'],
      ['⌘ N', 'Ctrl+N'],
      ['⌘ ⇧ F', 'Ctrl+Shift+F'],
      ['⌘ ⌥ 1–3', 'Ctrl+Alt+1–3'],
      ['⌘ B / I / U', 'Ctrl+B / I / U'],
      ['⌘ ⌫', 'Ctrl+Backspace'],
      ['↑ / ↓', '↑ / ↓'],
      ['⌘ N — jauna', 'Ctrl+N — jauna'],
    ];
    for (const [apple, other] of cases) {
      assert.equal(keyText(apple, false), other, apple);
      assert.equal(keyText(apple, true), apple, apple);
    }
  });
});
