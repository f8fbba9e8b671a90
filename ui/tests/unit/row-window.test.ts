import { describe, expect, it } from 'vitest';
import { inWindow, MIN_OVERSCAN_ROWS, rowTops, rowWindow, rowWindowOfTops, UNMEASURED_ROWS } from '../../src/components/row-window';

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

describe('rowWindowOfTops', () => {
  // 100 rows of 20 px, every tenth 40 px (a reason on a line of its own): 2200 px in all.
  const tops = rowTops(100, (i) => (i % 10 === 5 ? 40 : 20));

  it('stacks the heights and ends with the whole height', () => {
    expect([tops[0], tops[5], tops[6], tops[100]]).toEqual([0, 100, 140, 2200]);
  });

  // A box 200 px high draws half a box (100 px) beyond each edge.
  it.each([
    ['at the top', 0, 200, 0, { first: 0, end: 15 }],
    ['in the middle', 1100, 200, 0, { first: 45, end: 65 }],
    ['a tall row above, a row starting at the far edge', 100, 200, 0, { first: 0, end: 19 }],
    ['a header above the rows', 1130, 200, 30, { first: 45, end: 65 }],
    ['at the end', 2000, 200, 0, { first: 86, end: 100 }],
    ['scrolled past the end', 9000, 200, 0, { first: 100, end: 100 }],
  ])('%s', (_what, top, height, offset, want) => {
    expect(rowWindowOfTops(tops, top, height, offset)).toEqual(want);
  });

  it.each([
    ['an unmeasured box', 0, 0],
    ['a position that is not a number', Number.NaN, 200],
  ])('%s draws the first rows only', (_what, top, height) => {
    expect(rowWindowOfTops(tops, top, height)).toEqual({ first: 0, end: UNMEASURED_ROWS });
  });

  it('no rows draw none', () => {
    expect(rowWindowOfTops(rowTops(0, () => 20), 0, 200)).toEqual({ first: 0, end: 0 });
  });
});
