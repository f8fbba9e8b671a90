import { describe, expect, it } from 'vitest';
import type { Order } from '../../src/lib/records';
import { rig } from './helpers';

const o = (over: Partial<Order>): Order => ({ status: 'WORKING', ...over });

describe('mergeOrders', () => {
  it.each<[string, Order[], Record<string, string | null | undefined>]>([
    [
      'keeps the newer version by transaction time',
      [
        o({ orderChainId: 'A', transactionTime: '2026-12-15T10:00:01Z', status: 'NEW' }),
        o({ orderChainId: 'A', transactionTime: '2026-12-15T10:00:03Z', status: 'FILLED' }),
        o({ orderChainId: 'A', transactionTime: '2026-12-15T10:00:02Z', status: 'PARTIAL' }),
      ],
      { A: 'FILLED' },
    ],
    [
      'an equal time takes the incoming order',
      [
        o({ orderChainId: 'A', transactionTime: '2026-12-15T10:00:01Z', status: 'NEW' }),
        o({ orderChainId: 'A', transactionTime: '2026-12-15T10:00:01Z', status: 'WORKING' }),
      ],
      { A: 'WORKING' },
    ],
    [
      'falls back to the issue time, and a timeless update never replaces a timed entry',
      [
        o({ orderChainId: 'A', issueTime: '2026-12-15T09:00:00Z', status: 'NEW' }),
        o({ orderChainId: 'A', transactionTime: '', issueTime: '', status: 'GHOST' }),
      ],
      { A: 'NEW' },
    ],
    [
      'keys by orderId without a chain id and skips orders without either',
      [
        o({ orderChainId: '', orderId: '77', status: 'NEW' }),
        o({ orderChainId: null, orderId: null, status: 'LOST' }),
        o({ status: 'LOST' }),
      ],
      { '77': 'NEW' },
    ],
    [
      'a timeless entry is replaced by any later version',
      [o({ orderId: '5', status: 'NEW' }), o({ orderId: '5', status: 'CANCELLED' })],
      { '5': 'CANCELLED' },
    ],
  ])('%s', (_n, orders, expected) => {
    const { store } = rig();
    store.mergeOrders(orders);
    expect(Object.fromEntries([...store.sessionOrders].map(([k, v]) => [k, v.status]))).toEqual(expected);
  });

  // What the window holds after each step, in turn: a live list (stream order)
  // or the journal's read-back (newest first).
  type Step = ['live' | 'journal', Order[]];
  const ib = (status: string, filled = 0): Order => o({ orderId: '9', orderChainId: '9', status, filledQuantity: filled });
  const T = '2026-12-15T14:30:00.000Z';
  const dx = (status: string, filled = 0): Order =>
    o({ orderId: 'D1', orderChainId: 'C7', transactionTime: T, status, filledQuantity: filled });
  it.each<[string, Step[], string, number]>([
    ['IBKR read-back: the fill logged last beats the older pending row', [['journal', [ib('FILLED', 100), ib('PENDING')]]], 'FILLED', 100],
    ['IBKR read-back: of two working rows the one logged later wins',
      [['journal', [ib('WORKING', 60), ib('WORKING', 20), ib('PENDING')]]], 'WORKING', 60],
    ['IBKR read-back out of order within a second: a final row still wins',
      [['journal', [ib('PENDING'), ib('FILLED', 100)]]], 'FILLED', 100],
    ['IBKR: a working row read back after the live fill does not hide it',
      [['live', [ib('FILLED', 100)]], ['journal', [ib('FILLED', 100), ib('PENDING')]]], 'FILLED', 100],
    ['IBKR: the live state read back later keeps its partial fill',
      [['live', [ib('WORKING', 60)]], ['journal', [ib('WORKING', 20)]]], 'WORKING', 60],
    ['IBKR: a live update after the read-back takes over', [['journal', [ib('WORKING', 20)]], ['live', [ib('WORKING', 60)]]], 'WORKING', 60],
    ['IBKR: a stale working report never reopens a filled order', [['live', [ib('FILLED', 100)]], ['live', [ib('WORKING', 60)]]], 'FILLED', 100],
    ['DXtrade read-back with equal times: the row logged later wins',
      [['journal', [dx('CANCELLED', 30), dx('WORKING', 30), dx('WORKING')]]], 'CANCELLED', 30],
    ['DXtrade read-back, equal times, two working rows', [['journal', [dx('WORKING', 30), dx('WORKING', 10)]]], 'WORKING', 30],
    ['DXtrade live list with equal times: the later report wins', [['live', [dx('WORKING', 10), dx('WORKING', 30)]]], 'WORKING', 30],
    ['DXtrade: a final row with an equal time beats a later working report', [['live', [dx('FILLED', 50)]], ['live', [dx('WORKING', 10)]]], 'FILLED', 50],
    ['DXtrade: a later time still wins between working states',
      [['journal', [o({ orderChainId: 'C7', transactionTime: '2026-12-15T14:31:00.000Z', status: 'WORKING', filledQuantity: 40 }), dx('WORKING', 10)]]],
      'WORKING', 40],
    ['DXtrade: a later time wins over a final state of an earlier one',
      [['live', [dx('CANCELLED', 0)]], ['live', [o({ orderChainId: 'C7', transactionTime: '2026-12-15T14:31:00.000Z', status: 'WORKING' })]]],
      'WORKING', 0],
  ])('%s', (_n, steps, status, filled) => {
    const { store } = rig();
    for (const [kind, list] of steps) store.mergeOrders(list, kind === 'journal' ? 'newest-first' : 'oldest-first');
    expect([...store.sessionOrders.values()].map((v) => [v.status, v.filledQuantity ?? 0])).toEqual([[status, filled]]);
  });

  it('stores its own copies and never removes entries', () => {
    const { store } = rig();
    const first = o({ orderChainId: 'A', transactionTime: 't1', legs: [{ positionEffect: 'OPENING' }] });
    store.mergeOrders([first]);
    first.legs![0].positionEffect = 'CLOSING';
    expect(store.sessionOrders.get('A')?.legs?.[0].positionEffect).toBe('OPENING');
    store.mergeOrders([o({ orderChainId: 'B', transactionTime: 't1' })]);
    expect([...store.sessionOrders.keys()]).toEqual(['A', 'B']);
  });

  it('copies orders handed over behind a proxy, as a view\'s reactive list is', () => {
    const { store } = rig();
    const held = o({ orderChainId: 'P', transactionTime: 't1', legs: [{ positionEffect: 'OPENING' }] });
    const reactive = new Proxy([new Proxy(held, {})], {});
    store.mergeOrders(reactive);
    const stored = store.sessionOrders.get('P');
    expect(stored).toEqual(held);
    expect(stored).not.toBe(held);
  });
});
