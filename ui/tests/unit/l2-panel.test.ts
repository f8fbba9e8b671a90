import { describe, expect, it } from 'vitest';
import {
  bandFor,
  buildLadderRows,
  cellCapacity,
  isBrokerMode,
  keepEqualRows,
  LADDER_CELL_PAD_PX,
  overflowsCell,
  pressureText,
  pressureZText,
  rowOverflows,
  spreadText,
  tone,
  vwapText,
  type LadderRow,
} from '../../src/components/l2-panel';
import type { AggregatedLevel, DepthUpdatePayload, ExchangeSize } from '../../src/lib/records';
import { depthPayload } from './helpers';

const level = (price: number, exchanges: ExchangeSize[], total?: number): AggregatedLevel => ({
  price,
  total_size: total ?? exchanges.reduce((s, [, n]) => s + n, 0),
  exchanges,
});

function depth(bids: AggregatedLevel[], asks: AggregatedLevel[]): DepthUpdatePayload {
  return depthPayload({ bids, asks, spread: 0.02, best_bid: bids[0]?.price, best_ask: asks[0]?.price, pressure: 1 });
}

const cells = (r: ReturnType<typeof buildLadderRows>[number]) => [r.bidSize, r.bidExch, r.bidPrice, r.askPrice, r.askExch, r.askSize, r.colorIdx];

describe('buildLadderRows', () => {
  it('no payload gives no rows', () => {
    expect(buildLadderRows(null, true)).toEqual([]);
  });

  it('breakdown off: one row per level index, the shorter side left empty', () => {
    const bids = [10, 9.99, 9.98, 9.97, 9.96].map((p, i) => level(p, [['Q', 100 * (i + 1)]]));
    const asks = [10.01, 10.02, 10.03].map((p) => level(p, [['N', 1500]]));
    const rows = buildLadderRows(depth(bids, asks), false).map(cells);
    expect(rows).toEqual([
      ['100', '', '10.00', '10.01', '', '1.5K', 0],
      ['200', '', '9.99', '10.02', '', '1.5K', 1],
      ['300', '', '9.98', '10.03', '', '1.5K', 2],
      ['400', '', '9.97', '', '', '', 3],
      ['500', '', '9.96', '', '', '', 4],
    ]);
  });

  it('breakdown on: one row per exchange pair, prices only on the level’s first row', () => {
    const bids = [level(10, [['Q', 500], ['', 300], ['V', 0]])];
    const asks = [level(10.01, [['T', 2000]])];
    expect(buildLadderRows(depth(bids, asks), true).map(cells)).toEqual([
      ['500', 'NASDAQ', '10.00', '10.01', 'NASDAQ', '2.0K', 0],
      ['300', 'L1', '', '', '', '', 0],
      ['--', 'IEX', '', '', '', '', 0],
    ]);
  });

  it('a level without exchange pairs still gives its row', () => {
    expect(buildLadderRows(depth([level(10, [], 700)], []), true).map(cells)).toEqual([['', '', '10.00', '', '', '', 0]]);
  });

  it('colours repeat every six levels', () => {
    const bids = Array.from({ length: 8 }, (_, i) => level(10 - i / 100, [['Q', 1]]));
    expect(buildLadderRows(depth(bids, []), false).map((r) => r.colorIdx)).toEqual([0, 1, 2, 3, 4, 5, 0, 1]);
  });

  it('a price given twice on one side shows once, and the levels after it move up', () => {
    const bids = [level(10, [['Q', 1]]), level(10, [['N', 2]]), level(9.99, [['P', 3]])];
    const rows = buildLadderRows(depth(bids, []), false).map(cells);
    expect(rows).toEqual([
      ['1', '', '10.00', '', '', '', 0],
      ['3', '', '9.99', '', '', '', 1],
    ]);
  });

  it('rows follow each update whole, so a level the update lacks is gone', () => {
    const first = buildLadderRows(depth([level(10, [['Q', 1]]), level(9.99, [['Q', 1]])], []), false);
    const second = buildLadderRows(depth([level(10, [['Q', 1]])], []), false);
    expect(first).toHaveLength(2);
    expect(second.map((r) => r.bidPrice)).toEqual(['10.00']);
  });
});

describe('keepEqualRows', () => {
  const bids = [level(10, [['Q', 500], ['N', 300]]), level(9.99, [['P', 200]])];
  const asks = [level(10.01, [['Z', 100]])];
  const shown = buildLadderRows(depth(bids, asks), true);

  it('an equal book gives back the rows shown', () => {
    expect(keepEqualRows(shown, buildLadderRows(depth(bids, asks), true))).toBe(shown);
  });

  it('a changed row is new, the equal rows around it keep their identity', () => {
    const next = keepEqualRows(shown, buildLadderRows(depth([bids[0], level(9.99, [['P', 250]])], asks), true));
    expect(next).not.toBe(shown);
    expect([next[0] === shown[0], next[1] === shown[1], next[2] === shown[2]]).toEqual([true, true, false]);
    expect(next[2].bidSize).toBe('250');
  });

  it.each([
    ['a level more', [...bids, level(9.98, [['Q', 100]])], 4],
    ['a level less', bids.slice(0, 1), 2],
  ])('%s: the rows of the new book, the equal ones kept', (_what, nextBids, count) => {
    const next = keepEqualRows(shown, buildLadderRows(depth(nextBids, asks), true));
    expect(next).not.toBe(shown);
    expect(next.length).toBe(count);
    expect(next[0]).toBe(shown[0]);
    expect(next.map(cells)).toEqual(buildLadderRows(depth(nextBids, asks), true).map(cells));
  });

  it('the breakdown switched off gives the flat rows', () => {
    const flat = keepEqualRows(shown, buildLadderRows(depth(bids, asks), false));
    expect(flat.map(cells)).toEqual([
      ['800', '', '10.00', '10.01', '', '100', 0],
      ['200', '', '9.99', '', '', '', 1],
    ]);
  });
});

describe('ladder texts', () => {
  it.each([
    ['broker', true],
    ['BROKER', true],
    ['quic', false],
    [null, false],
  ])('broker mode of %s is %s', (p, want) => expect(isBrokerMode(p)).toBe(want));

  it('spread with four decimals, none when absent', () => {
    expect(spreadText(0.015)).toBe('Sprd 0.0150');
    expect(spreadText(null)).toBeNull();
  });

  it('pressure, z-score and VWAP texts', () => {
    expect(pressureText(1.235)).toBe('1.24');
    expect(pressureZText(-1.25)).toBe('(z=-1.3)');
    expect(pressureZText(undefined)).toBeNull();
    expect(vwapText(0)).toBe('--');
    expect(vwapText(10.125)).toBe('10.13');
  });

  it.each([
    [1.2, 1, 'pos'],
    [0.8, 1, 'neg'],
    [1, 1, ''],
    [-0.2, 0, 'neg'],
    [0, 0, ''],
  ] as const)('tone of %s around %s is "%s"', (v, n, want) => expect(tone(v, n)).toBe(want));

  it('a band is drawn only for the symbol it was sent for', () => {
    const band = { limitUp: 11, limitDown: 9, symbol: 'AAPL' };
    expect(bandFor(band, 'aapl')).toBe(band);
    expect(bandFor(band, 'MSFT')).toBeNull();
    expect(bandFor(band, null)).toBeNull();
    expect(bandFor({ ...band, symbol: null }, 'AAPL')).toBeNull();
  });
});

describe('cellCapacity', () => {
  it('fits the characters of one of the equal cells inside its padding, a pixel spare', () => {
    // 600 px in 6 cells: 100 px less the padding and the spare pixel.
    expect(cellCapacity(600, 6, 8)).toBe(Math.floor((100 - 2 * LADDER_CELL_PAD_PX - 1) / 8));
    expect(cellCapacity(480, 4, 8)).toBe(Math.floor((120 - 2 * LADDER_CELL_PAD_PX - 1) / 8));
  });

  it('a cell narrower than its padding holds nothing', () => {
    expect(cellCapacity(60, 6, 8)).toBe(0);
  });

  it.each([
    ['an unmeasured box', 0, 6, 8],
    ['an unmeasured font', 600, 6, 0],
    ['no columns', 600, 0, 8],
    ['a width that is not a number', Number.NaN, 6, 8],
    ['an endless width', Number.POSITIVE_INFINITY, 6, 8],
  ])('%s holds nothing, so every row clips', (_what, width, columns, advance) => {
    expect(cellCapacity(width, columns, advance)).toBe(0);
  });
});

describe('overflowsCell', () => {
  it('a text of up to the capacity fits', () => {
    expect(overflowsCell('NASDAQ', 6)).toBe(false);
    expect(overflowsCell('', 0)).toBe(false);
    expect(overflowsCell('1.23M', 10)).toBe(false);
  });

  it('a longer text may not', () => {
    expect(overflowsCell('NASDAQ', 5)).toBe(true);
    expect(overflowsCell('x', 0)).toBe(true);
  });

  it.each(['Ä', 'ÑYSE', '东', '\t'])('%j may be wider than the measured character', (text) => {
    expect(overflowsCell(text, 20)).toBe(true);
  });
});

describe('rowOverflows', () => {
  const row: LadderRow = { bidSize: '1.5K', bidExch: 'NASDAQ', bidPrice: '10.05', askPrice: '10.07', askExch: 'ARCA', askSize: '300', colorIdx: 0 };

  it('a row whose every text fits does not', () => {
    expect(rowOverflows(row, 6)).toBe(false);
  });

  it.each(['bidSize', 'bidExch', 'bidPrice', 'askPrice', 'askExch', 'askSize'] as const)('a long %s does', (field) => {
    expect(rowOverflows({ ...row, [field]: 'ABCDEFGH' }, 7)).toBe(true);
  });
});
