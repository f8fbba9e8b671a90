// Browser benchmark of the page's side of a busy day (a program to run, not a test):
//   node bench/orders-bench.mjs [--sizes 100,1000,5000,20000] [--updates 15] [--runs 3] [--before UI_DIR]
// Builds the page and opens, on the fixture bridge, the main window and the detached window.
// For each number of orders held it reports, per "state-update" that carries the whole state
// with one order changed (as the broker's stream sends it):
//  - parse: the event's JSON text read into a value (what either shell front's bridge does);
//  - script: the store's handler and the views' update (merge, sort, profit and loss, rows);
//  - painted: from the text's arrival to the end of the frame that shows it, paint included;
// and, once per size, the first load of the whole list (as get_trading_state answers it in a
// newly opened detached window), the rows in the document and the heap per order held. Each
// run is printed beside the median, with the machine's load average.

import { mkdtemp, rm } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { build } from 'vite';
import { launchChromium, serve } from '../tests/browser/page-server.mjs';
import { FIXTURE_BRIDGE } from '../tests/browser/harness.mjs';
import { baseAnswers, tradingState } from '../tests/browser/fixtures.mjs';

const { values: opt } = parseArgs({
  options: {
    sizes: { type: 'string', default: '100,1000,5000,20000' },
    updates: { type: 'string', default: '15' },
    runs: { type: 'string', default: '3' },
    windows: { type: 'string', default: 'main,detached' },
    // Another copy of the page (say, of main) measured run for run beside this one.
    before: { type: 'string' },
  },
});
const SIZES = opt.sizes.split(',').map(Number);
const UPDATES = Number(opt.updates);
const RUNS = Number(opt.runs);
const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '..');
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');

async function openWindow(context, base, view) {
  const page = await context.newPage();
  await page.setViewportSize(view === 'detached' ? { width: 420, height: 600 } : { width: 1280, height: 1000 });
  await page.addInitScript({ path: FIXTURE_BRIDGE });
  const answers = { ...baseAnswers(), get_trading_state: { connected: true, account: 'ACC1', state: null } };
  await page.addInitScript((answers) => {
    localStorage.clear();
    localStorage.setItem('morvalen2-layout', 'standard');
    for (const [c, v] of Object.entries(answers)) globalThis.__fx.answer(c, v);
  }, answers);
  await page.goto(`${base}/index.html${view === 'detached' ? '?view=detached' : ''}`);
  if (view === 'main') {
    await page.getByTestId('splash').waitFor();
    await page.waitForTimeout(100);
    await page.keyboard.press('x');
    await page.getByTestId('splash').waitFor({ state: 'detached' });
    // The positions and orders panes are shown by their hotkey.
    await page.keyboard.press('o');
  }
  await page.getByTestId('orders-panel').waitFor();
  return page;
}

// Runs in the page: the state of `n` orders (one account's day: fills that open and close,
// working orders, cancels, a reject), with order `touch` at version `k`.
function pageMeasure([n, updates, baseState]) {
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

async function heapUsed(cdp) {
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  return usedSize;
}

async function servePage(dir) {
  const out = await mkdtemp(path.join(tmpdir(), 'morvalen2-bench-dist-'));
  await build({ root: dir, logLevel: 'warn', build: { outDir: out, emptyOutDir: true } });
  const server = await serve(out);
  return { server, base: `http://127.0.0.1:${server.address().port}` };
}

async function main() {
  const sides = [['after', await servePage(uiDir)]];
  if (opt.before) sides.unshift(['before', await servePage(path.resolve(opt.before))]);
  const baseState = tradingState().state;
  const results = {};
  try {
    for (let run = 0; run < RUNS; run++) {
      for (const [side, { base }] of sides)
      for (const view of opt.windows.split(',')) {
        for (const n of SIZES) {
          // A fresh browser per size: a window's session orders only grow.
          const profile = await mkdtemp(path.join(tmpdir(), 'morvalen2-bench-'));
          const context = await launchChromium(profile);
          try {
            const page = await openWindow(context, base, view);
            await page.evaluate(() => globalThis.__fx.emit('connection-status', { connected: true, account: 'ACC1', status: 'dxTrade: Connected' }));
            const cdp = await context.newCDPSession(page);
            const heap0 = await heapUsed(cdp);
            const r = await page.evaluate(pageMeasure, [n, n >= 20000 ? Math.min(UPDATES, 5) : UPDATES, baseState]);
            const heap1 = await heapUsed(cdp);
            r.heapPerOrder = (heap1 - heap0) / n;
            r.load = load();
            const key = `${sides.length > 1 ? `${side} ` : ''}${view} ${n}`;
            (results[key] ??= []).push(r);
            console.log(
              `run ${run + 1} ${key.padEnd(21)} payload ${f(r.bytes / 1e6, 2)} MB | first: parse ${f(r.parseFirst)} ms, script ${f(r.scriptFirst)} ms, painted ${f(r.paintedFirst)} ms` +
                ` | update: parse ${f(r.parse)} ms, script ${f(r.script)} ms, painted ${f(r.painted)} ms | rows ${r.rows} (drawn ${r.drawn}), heap ${f(r.heapPerOrder, 0)} B/order | load ${r.load}`,
            );
          } finally {
            await context.close().catch(() => {});
            await rm(profile, { recursive: true, force: true }).catch(() => {});
          }
        }
      }
    }
    console.log(`\nmedians of ${RUNS} runs (load now ${load()}):`);
    for (const [key, rs] of Object.entries(results)) {
      const m = (k) => median(rs.map((r) => r[k]));
      console.log(
        `  ${key.padEnd(21)} first load painted ${f(m('paintedFirst'))} ms (parse ${f(m('parseFirst'))}, script ${f(m('scriptFirst'))})` +
          ` | one order changed: painted ${f(m('painted'))} ms (parse ${f(m('parse'))}, script ${f(m('script'))}) | heap ${f(m('heapPerOrder'), 0)} B/order, rows drawn ${m('drawn')}`,
      );
    }
  } finally {
    for (const [, { server }] of sides) await new Promise((r) => server.close(() => r()));
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e instanceof Error ? e.stack : e);
    process.exit(1);
  },
);
