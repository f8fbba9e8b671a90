import { describe, expect, it } from 'vitest';
import { inWindow, MIN_OVERSCAN_ROWS, rowWindow } from '../../src/components/row-window';

describe('rowWindow', () => {
  // A box 200 px high shows 10 rows of 20 px; 4 rows (the least) are rendered beyond each edge.
  it.each([
    ['at the top', 0, 200, 60, 0, { first: 0, end: 14 }],
    ['scrolled to row 20', 400, 200, 60, 0, { first: 16, end: 34 }],
    ['part-way into a row', 410, 200, 60, 0, { first: 16, end: 35 }],
    ['at the bottom', 1000, 200, 60, 0, { first: 46, end: 60 }],
    ['fewer rows than the box holds', 0, 200, 3, 0, { first: 0, end: 3 }],
    ['no rows', 0, 200, 0, 0, { first: 0, end: 0 }],
    ['a header above the rows', 430, 200, 60, 30, { first: 16, end: 34 }],
    ['scrolled past the end (a shrunk list)', 5000, 200, 60, 0, { first: 60, end: 60 }],
    ['a tall box: a quarter of it beyond each edge', 800, 600, 100, 0, { first: 32, end: 78 }],
  ])('%s', (_what, top, height, count, offset, want) => {
    expect(rowWindow(top, height, count, 20, offset)).toEqual(want);
  });

  it('a small box still renders a few rows beyond each edge', () => {
    expect(rowWindow(200, 40, 60, 20)).toEqual({ first: 10 - MIN_OVERSCAN_ROWS, end: 12 + MIN_OVERSCAN_ROWS });
  });

  it.each([
    ['an unmeasured box', 0, 0],
    ['a negative height', 0, -5],
    ['a position that is not a number', Number.NaN, 200],
    ['an endless height', 0, Number.POSITIVE_INFINITY],
  ])('%s renders every row', (_what, top, height) => {
    expect(rowWindow(top, height, 60, 20)).toEqual({ first: 0, end: 60 });
  });

  it('every row of the rendered range and none beyond it is in the window', () => {
    const w = rowWindow(400, 200, 60, 20);
    const shown = Array.from({ length: 60 }, (_, i) => i).filter((i) => inWindow(w, i));
    expect(shown[0]).toBe(w.first);
    expect(shown.at(-1)).toBe(w.end - 1);
    expect(shown.length).toBe(w.end - w.first);
  });
});
