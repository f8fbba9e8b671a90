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

describe('orderRows over a busy day', () => {
  // The rows as the description reads: sort newest first; match over a copy sorted
  // oldest first, taking the oldest fill off its queue.
  function plainRows(held: Order[]) {
    const time = (o: Order) => String(o.transactionTime ?? o.issueTime ?? '');
    const list = [...held].sort((a, b) => time(b).localeCompare(time(a)));
    const sorted = [...list].sort((a, b) => time(a).localeCompare(time(b)));
    const queues = new Map<string, { price: number; remaining: number }[]>();
    const facts = (o: Order, want: string) => {
      const filled = Math.abs(typeof o.filledQuantity === 'number' ? o.filledQuantity : 0);
      const ok = o.instrument && o.legs?.[0]?.positionEffect === want && typeof o.averagePrice === 'number' && filled !== 0 && isFinal(o);
      return ok ? { sym: String(o.instrument), price: Number(o.averagePrice), filled } : null;
    };
    for (const o of sorted) {
      const f = facts(o, 'OPENING');
      if (f) (queues.get(f.sym) ?? queues.set(f.sym, []).get(f.sym)!).push({ price: f.price, remaining: f.filled });
    }
    const pnl = new Map<string, number>();
    for (const o of sorted) {
      const f = facts(o, 'CLOSING');
      const q = f && queues.get(f.sym);
      if (!f || !q || q.length === 0) continue;
      let left = f.filled;
      let sum = 0;
      while (left > 0 && q.length > 0) {
        const m = Math.min(left, q[0].remaining);
        sum += o.side === 'BUY' ? (q[0].price - f.price) * m : (f.price - q[0].price) * m;
        q[0].remaining -= m;
        left -= m;
        if (q[0].remaining < 0.01) q.shift();
      }
      pnl.set(String(o.orderChainId), sum);
    }
    return list.map((o) => [String(o.orderChainId), pnl.get(String(o.orderChainId)) ?? null]);
  }

  // Times in the forms brokers send, and some no clock writes.
  const FORMS: ((t: string) => string)[] = [
    (t) => t,
    (t) => t.replace('Z', '.250Z'),
    (t) => t.replace('Z', '+01:00'),
    (t) => t.replace('T', ' ').replace('Z', ''),
    () => '',
    (t) => `x${t}`,
  ];

  it.each([
    ['distinct times', 1, 1],
    ['many orders at each time', 7, 1],
    ['every order at one time', 100000, 1],
    ['times in mixed forms', 3, FORMS.length],
  ])('%s: the same rows, order and results as sorting twice', (_what, sameTime, forms) => {
    let state = 12345;
    const rand = (n: number) => ((state = (state * 1103515245 + 12345) % 2147483648) % n);
    // Seconds after 09:00 in a shuffled order, `sameTime` orders to each.
    const slots = Array.from({ length: 3000 }, (_, i) => i);
    for (let i = slots.length - 1; i > 0; i--) {
      const j = rand(i + 1);
      [slots[i], slots[j]] = [slots[j], slots[i]];
    }
    const two = (n: number) => String(n).padStart(2, '0');
    const at = (sec: number) => `2026-12-16T${two(9 + Math.floor(sec / 3600))}:${two(Math.floor(sec / 60) % 60)}:${two(sec % 60)}Z`;
    const held: Order[] = Array.from({ length: 3000 }, (_, i) =>
      order({
        id: `k${i}`,
        side: rand(2) ? 'BUY' : 'SELL',
        effect: rand(2) ? 'OPENING' : 'CLOSING',
        qty: 1 + rand(300),
        price: 10 + rand(100) / 10,
        status: ['FILLED', 'FILLED', 'CANCELED', 'WORKING'][rand(4)],
        sym: ['AAPL', 'MSFT', 'TSLA'][rand(3)],
        at: FORMS[rand(forms)](at(Math.floor(slots[i] / sameTime))),
      }),
    );
    const got = orderRows(held).map((r) => [r.key, r.pnl]);
    const want = plainRows(held);
    expect(got.map((r) => r[0])).toEqual(want.map((r) => r[0]));
    got.forEach((r, i) => {
      if (want[i][1] === null) expect(r[1]).toBeNull();
      else expect(r[1]).toBeCloseTo(want[i][1] as number, 9);
    });
    expect(computeFifoPnl(held).size).toBe(want.filter((r) => r[1] !== null).length);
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
