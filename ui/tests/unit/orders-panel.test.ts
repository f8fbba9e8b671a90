import { describe, expect, it } from 'vitest';
import { closingSide, computeFifoPnl, formatOrderTime, isFinal, orderRows, resizedWidth } from '../../src/components/orders-panel';
import type { Order } from '../../src/lib/records';

let seq = 0;
function order(o: {
  side: string;
  effect: string;
  qty: number;
  price: number | null;
  status?: string;
  sym?: string;
  at?: string;
  id?: string;
}): Order {
  seq += 1;
  return {
    orderChainId: o.id ?? `c${seq}`,
    orderId: `o${seq}`,
    instrument: o.sym ?? 'AAPL',
    side: o.side,
    status: o.status ?? 'FILLED',
    quantity: o.qty,
    filledQuantity: o.qty,
    averagePrice: o.price,
    legs: [{ positionEffect: o.effect }],
    transactionTime: o.at ?? `2026-12-16T14:${String(seq).padStart(2, '0')}:00Z`,
  };
}

describe('computeFifoPnl', () => {
  it('a long closed higher gains on the sell only', () => {
    const buy = order({ side: 'BUY', effect: 'OPENING', qty: 100, price: 10 });
    const sell = order({ side: 'SELL', effect: 'CLOSING', qty: 100, price: 10.5 });
    const r = computeFifoPnl([sell, buy]);
    expect(r.get(String(sell.orderChainId))).toBeCloseTo(50);
    expect(r.has(String(buy.orderChainId))).toBe(false);
  });

  it('a closing buy covers a short', () => {
    const short = order({ side: 'SELL', effect: 'OPENING', qty: 100, price: 20 });
    const cover = order({ side: 'BUY', effect: 'CLOSING', qty: 100, price: 19 });
    expect(computeFifoPnl([short, cover]).get(String(cover.orderChainId))).toBeCloseTo(100);
  });

  it('matches oldest fills first, and fills consumed are gone for later closes', () => {
    const a = order({ side: 'BUY', effect: 'OPENING', qty: 50, price: 10 });
    const b = order({ side: 'BUY', effect: 'OPENING', qty: 50, price: 11 });
    const c1 = order({ side: 'SELL', effect: 'CLOSING', qty: 80, price: 12 });
    const c2 = order({ side: 'SELL', effect: 'CLOSING', qty: 20, price: 12 });
    const r = computeFifoPnl([c2, c1, b, a]);
    expect(r.get(String(c1.orderChainId))).toBeCloseTo(130);
    expect(r.get(String(c2.orderChainId))).toBeCloseTo(20);
  });

  it('a close without an opening of its instrument has no result; a partial match counts what it found', () => {
    const open = order({ side: 'BUY', effect: 'OPENING', qty: 100, price: 10 });
    const over = order({ side: 'SELL', effect: 'CLOSING', qty: 150, price: 11 });
    const other = order({ side: 'SELL', effect: 'CLOSING', qty: 10, price: 11, sym: 'MSFT' });
    const r = computeFifoPnl([open, over, other]);
    expect(r.get(String(over.orderChainId))).toBeCloseTo(100);
    expect(r.has(String(other.orderChainId))).toBe(false);
  });

  it('a cancelled opening counts with what it filled; a working close has no result yet', () => {
    const partial = { ...order({ side: 'BUY', effect: 'OPENING', qty: 100, price: 10, status: 'CANCELLED' }), filledQuantity: 30 };
    const working = order({ side: 'SELL', effect: 'CLOSING', qty: 30, price: 11, status: 'WORKING' });
    const done = order({ side: 'SELL', effect: 'CLOSING', qty: 30, price: 11 });
    const r = computeFifoPnl([partial, working, done]);
    expect(r.has(String(working.orderChainId))).toBe(false);
    expect(r.get(String(done.orderChainId))).toBeCloseTo(30);
  });

  it('a fill left with less than 0.01 is dropped', () => {
    const open = order({ side: 'BUY', effect: 'OPENING', qty: 10.005, price: 10 });
    const close1 = order({ side: 'SELL', effect: 'CLOSING', qty: 10, price: 11 });
    const open2 = order({ side: 'BUY', effect: 'OPENING', qty: 5, price: 20 });
    const close2 = order({ side: 'SELL', effect: 'CLOSING', qty: 5, price: 21 });
    const r = computeFifoPnl([open, close1, open2, close2]);
    expect(r.get(String(close2.orderChainId))).toBeCloseTo(5);
  });
});

describe('orderRows', () => {
  it('newest first, with results, final marks and no order twice', () => {
    const buy = order({ side: 'BUY', effect: 'OPENING', qty: 1, price: 10, at: '2026-12-16T10:00:00Z' });
    const work = order({ side: 'SELL', effect: 'CLOSING', qty: 1, price: null, status: 'WORKING', at: '2026-12-16T11:00:00Z' });
    const rows = orderRows([buy, work]);
    expect(rows.map((r) => [r.key, r.final, r.pnl])).toEqual([
      [work.orderChainId, false, null],
      [buy.orderChainId, true, null],
    ]);
  });
});

describe('order helpers', () => {
  it.each([
    ['FILLED', true],
    ['CANCELED', true],
    ['EXPIRED', true],
    ['WORKING', false],
    [undefined, false],
  ])('status %s final: %s', (status, want) => expect(isFinal({ status })).toBe(want));

  it.each([
    [100, 'SELL'],
    [-200, 'BUY'],
    [0, 'BUY'],
    [null, 'BUY'],
  ])('a position of %s closes with %s', (quantity, want) => expect(closingSide({ quantity })).toBe(want));

  it('order times: missing or unreadable show --', () => {
    expect(formatOrderTime(null)).toBe('--');
    expect(formatOrderTime('')).toBe('--');
    expect(formatOrderTime('not a time')).toBe('--');
    expect(formatOrderTime('2026-12-16T14:30:00Z')).toBe(new Date('2026-12-16T14:30:00Z').toLocaleTimeString());
  });

  it('a dragged column never goes below 30 px', () => {
    expect(resizedWidth(64, -100)).toBe(30);
    expect(resizedWidth(64, 20)).toBe(84);
  });
});
