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
