// What the orders benchmark does inside the page, the same text in every engine: each driver
// hands `pageMeasure` to its engine as a function to run in the window and gets back its figures.

import { baseAnswers } from '../tests/browser/fixtures.mjs';

/** The fixture bridge's answers for a window of the bench: connected, no state yet. */
export const benchAnswers = () => ({ ...baseAnswers(), get_trading_state: { connected: true, account: 'ACC1', state: null } });

// Runs in the page: the state of `n` orders (one account's day: fills that open and close,
// working orders, cancels, a reject), with order `touch` at version `k`.
export function pageMeasure([n, updates, baseState]) {
  const fx = globalThis.__fx;
  const symbols = ['AAPL', 'MSFT', 'TSLA', 'NVDA', 'AMD', 'SPY', 'QQQ', 'META'];
  const iso = (s) => new Date(Date.UTC(2026, 11, 16, 13, 30, 0) + s * 1000).toISOString();
  const order = (i, k) => {
    const open = i % 2 === 0;
    const status = i % 11 === 0 ? 'WORKING' : i % 17 === 0 ? 'CANCELED' : i % 97 === 0 ? 'REJECTED' : 'FILLED';
    const filled = status === 'FILLED' ? 100 : 0;
    const t = iso(i * 2 + (i === k.touch ? k.v : 0));
    return {
      account: 'ACC1', orderId: `O${i}`, orderCode: `OC${i}`, version: i === k.touch ? k.v + 1 : 1,
      clientOrderId: `cl-${i}-7f3a`, actionCode: 'NEW', legCount: 1, type: 'LIMIT',
      instrument: symbols[i % symbols.length], status, finalStatus: status !== 'WORKING',
      side: open ? 'BUY' : 'SELL', tif: 'DAY',
      legs: [{ instrument: symbols[i % symbols.length], positionEffect: open ? 'OPENING' : 'CLOSING',
        price: 100 + (i % 50) / 10, legRatio: 1, quantity: 100, filledQuantity: filled, remainingQuantity: 100 - filled,
        averagePrice: filled ? 100 + (i % 50) / 10 : null }],
      cashOrderQuantity: null, issueTime: iso(i * 2), transactionTime: t, orderChainId: `CH${i}`,
      quantity: 100, limitPrice: 100 + (i % 50) / 10, stopPrice: null, averagePrice: filled ? 100 + (i % 50) / 10 : null,
      filledQuantity: i === k.touch ? (k.v % 100) : filled, remainingQuantity: 100 - filled, timeInForce: 'DAY',
      rejectReason: status === 'REJECTED' ? 'Insufficient buying power' : null,
    };
  };
  const text = (k) => {
    const orders = Array.from({ length: n }, (_, i) => order(i, k));
    return JSON.stringify({ state: { ...baseState, orders, metrics: { ...baseState.metrics, equity: 25000 + k.v } } });
  };
  const afterPaint = () =>
    new Promise((resolve) =>
      requestAnimationFrame(() => {
        void document.querySelector('[data-testid="orders-panel"]').getBoundingClientRect().height;
        const done = new MessageChannel();
        done.port1.onmessage = () => resolve(performance.now());
        done.port2.postMessage(null);
      }),
    );
  return (async () => {
    const first = text({ touch: -1, v: 0 });
    const bytes = first.length;
    let t0 = performance.now();
    JSON.parse(first);
    const parseFirst = performance.now() - t0;
    await new Promise((r) => setTimeout(r, 50));
    t0 = performance.now();
    fx.emitText('state-update', first);
    await Promise.resolve();
    // The handler's time without the parse, as for the updates below.
    const scriptFirst = performance.now() - t0 - parseFirst;
    const paintedFirst = (await afterPaint()) - t0;
    const parse = [];
    const script = [];
    const painted = [];
    for (let u = 0; u < updates; u++) {
      const t = text({ touch: (u * 7919) % n, v: u + 1 });
      await new Promise((r) => setTimeout(r, 30));
      const a = performance.now();
      JSON.parse(t);
      const b = performance.now();
      fx.emitText('state-update', t);
      await Promise.resolve();
      const c = performance.now();
      const d = await afterPaint();
      parse.push(b - a);
      // The handler's time is the emit's minus one parse (emitText parses as the bridge does).
      script.push(c - b - (b - a));
      painted.push(d - b);
    }
    const rows = document.querySelectorAll('[data-testid="orders-panel"] tbody tr').length;
    const drawn = [...document.querySelectorAll('[data-testid="orders-panel"] tbody tr')].filter((r) => r.querySelector('td')?.textContent).length;
    const header = document.querySelector('[data-testid="orders-panel"] .header')?.textContent ?? '';
    const med = (xs) => [...xs].sort((x, y) => x - y)[Math.floor(xs.length / 2)];
    return { bytes, parseFirst, scriptFirst, paintedFirst, parse: med(parse), script: med(script), painted: med(painted), rows, drawn, header };
  })();
}
