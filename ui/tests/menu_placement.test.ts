// Menu placement at the window's edges.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { placeMenu } from '../src/shell/menu_placement.ts';

const W = 1000;
const H = 800;

describe('placeMenu', () => {
  const cases: { name: string; args: Parameters<typeof placeMenu>; want: { left: number; top: number } }[] = [
    {
      // Anchor's right edge 100 px from the window's right edge: the menu's right edge meets it.
      name: 'right-aligned drop-down near the right edge',
      args: [W - 100, 44, 210, 150, 'right', W, H],
      want: { left: W - 100 - 210, top: 44 },
    },
    {
      name: 'left-aligned drop-down 20 px from the left edge stays there',
      args: [20, 44, 210, 150, 'left', W, H],
      want: { left: 20, top: 44 },
    },
    {
      name: 'a menu cut at the left edge moves to the margin',
      args: [100, 44, 210, 150, 'right', W, H],
      want: { left: 8, top: 44 },
    },
    {
      name: 'a menu cut at the right edge moves inside the margin',
      args: [W - 50, 44, 210, 150, 'left', W, H],
      want: { left: W - 210 - 8, top: 44 },
    },
    {
      // Opened 50 px above the bottom with a 200 px menu: 240 px above the pointer.
      name: 'a context menu near the bottom opens upwards with the lift',
      args: [300, H - 50, 210, 200, 'left', W, H],
      want: { left: 300, top: H - 50 - 240 },
    },
    {
      name: 'exactly fitting above the bottom margin stays below the point',
      args: [300, H - 8 - 200, 210, 200, 'left', W, H],
      want: { left: 300, top: H - 208 },
    },
    {
      name: 'a tall menu that fits neither way sticks to the top margin',
      args: [300, 100, 210, 560, 'left', W, 600],
      want: { left: 300, top: 8 },
    },
  ];
  for (const c of cases) {
    it(c.name, () => assert.deepEqual(placeMenu(...c.args), c.want));
  }
});
