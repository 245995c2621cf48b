import { describe, expect, it } from 'vitest';
import { layoutRows, shownRows } from '../src/lib/list-window.js';

describe('list window', () => {
  it('lays rows out one after another, gap apart', () => {
    expect(layoutRows([60, 72, 60], 8)).toEqual({ tops: [0, 68, 148], height: 208 });
    expect(layoutRows([], 8)).toEqual({ tops: [], height: 0 });
  });

  // 1,000 rows of 60 px, 8 px apart: row i spans [68 i, 68 i + 60).
  const heights = Array(1000).fill(60);
  const layout = layoutRows(heights, 8);
  const range = (a, b) => Array.from({ length: b - a }, (_, i) => a + i);

  it.each([
    ['the top, nothing kept', 0, 300, 2, [], range(0, 7)],
    ['a row only partly in view counts', 100, 200, 0, [], [1, 2]],
    ['the gap below a row is not the row', 60, 68, 0, [], []],
    ['the middle, overscan on both sides', 68 * 500, 68 * 500 + 136, 3, [], range(497, 505)],
    ['the bottom, overscan cut at the end', 68 * 995, 68 * 1000, 4, [], range(991, 1000)],
    ['scrolled past the end', 68 * 2000, 68 * 2000 + 500, 2, [], range(998, 1000)],
    ['a selected row far away is kept, in order', 0, 136, 0, [900], [0, 1, 900]],
    ['a focused row and its neighbours, above the window', 68 * 500, 68 * 501, 0, [499, 9, 10, 11], [9, 10, 11, 499, 500]],
    ['kept rows that do not exist are ignored', 0, 68, 0, [-1, 1000, undefined], [0]],
  ])('%s', (_name, from, to, overscan, keep, expected) => {
    expect(shownRows(layout, heights, from, to, overscan, keep)).toEqual(expected);
  });

  it('finds rows of different heights by where they are', () => {
    const mixed = [60, 72, 60, 72, 60];
    // tops 0, 68, 148, 216, 296
    expect(shownRows(layoutRows(mixed, 8), mixed, 150, 220, 0)).toEqual([2, 3]);
    expect(shownRows(layoutRows([], 8), [], 0, 500, 4, [0])).toEqual([]);
  });
});
