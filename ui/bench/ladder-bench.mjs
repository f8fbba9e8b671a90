// Browser benchmark of the ladder and the tape (a program to run, not a test):
//   node bench/ladder-bench.mjs [updates]
// Builds the page, opens the main window on the fixture bridge with a 30-level
// book and the exchange breakdown on, then reports
//  - the time from a "depth-update" to the ladder painted, median and p99
//    (target: under 2 ms): from the start of the frame that applies it to the
//    end of that frame's rendering, paint included; and, inside it, the time
//    to the ladder laid out and the script's share;
//  - the same for a book where a few levels change per update (sizes at three
//    levels, now and then the best price), as books do, and the ratio of
//    both cases to the same run's empty frame (target: at most 2);
//  - the same for a book equal to the one shown, which redraws nothing: what
//    a frame with a depth update costs on this machine before any drawing;
//  - the frame rate while depth arrives every 100 ms with 20 prints a batch.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { launchChromium, serve } from '../tests/browser/page-server.mjs';
import { FIXTURE_BRIDGE } from '../tests/browser/harness.mjs';
import { baseAnswers } from '../tests/browser/fixtures.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '..');
const UPDATES = Number(process.argv[2] ?? 1000);
const UNCHANGED_UPDATES = Math.max(1, Math.round(UPDATES / 5));
const FEW_UPDATES = UPDATES;
const RATE_SECONDS = 5;

async function main() {
  await build({ root: uiDir, logLevel: 'warn' });
  const server = await serve(path.join(uiDir, 'dist'));
  const profile = await mkdtemp(path.join(tmpdir(), 'morvalen2-bench-'));
  const context = await launchChromium(profile);
  try {
    const page = await context.newPage();
    await page.setViewportSize({ width: 1280, height: 1000 });
    await page.addInitScript({ path: FIXTURE_BRIDGE });
    await page.addInitScript((answers) => {
      localStorage.clear();
      localStorage.setItem('morvalen2-layout', 'standard');
      for (const [c, v] of Object.entries(answers)) globalThis.__fx.answer(c, v);
    }, baseAnswers());
    await page.goto(`http://127.0.0.1:${server.address().port}/index.html`);
    await page.getByTestId('splash').waitFor();
    await page.waitForTimeout(100);
    await page.keyboard.press('x');
    await page.getByTestId('splash').waitFor({ state: 'detached' });

    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const metrics = async () =>
      Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
    // mode: 'all' (every level changes), 'few' (a few levels change), 'none' (the same book).
    const measure = (n, mode) => page.evaluate(async ([n, mode]) => {
      const fx = globalThis.__fx;
      fx.emit('connection-status', { connected: true, account: 'A', status: 'Connected' });
      fx.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
      const exch = ['Q', 'N', 'P', 'Z', ''];
      const book = (k) => {
        const side = (dir) =>
          Array.from({ length: 30 }, (_, i) => ({
            price: Math.round((100 + dir * (0.01 + i * 0.01) + (k % 7) * 0.01) * 100) / 100,
            total_size: 300 + ((i * 37 + k) % 900),
            exchanges: exch.slice(0, 1 + ((i + k) % 3)).map((e, j) => [e, 100 + j * 10 + ((k + i) % 50)]),
          }));
        const bids = side(-1);
        const asks = side(1);
        return {
          bids, asks, spread: asks[0].price - bids[0].price, best_bid: bids[0].price, best_ask: asks[0].price,
          update_count: k, pressure: 1 + (k % 10) / 10, pressure_z: 0.5, cum100: 0.1, cum20: 0, cum5: -0.1,
          upticks: k % 9, downticks: k % 5, total_volume: 1000 * k, vwap: 100.01, symbol: 'AAPL',
        };
      };
      // The book of update 0 with three levels' sizes changed, mostly near the top, and
      // every tenth update the best bid's price moved by a cent.
      const few = (k) => {
        const base = book(0);
        const [bids, asks] = [base.bids.slice(), base.asks.slice()];
        for (let j = 0; j < 3; j++) {
          const level = (k * 7 + j * 5) % (j === 0 ? 5 : 30);
          const s = (k + j) % 2 ? bids : asks;
          const bump = 100 + ((k * 13 + j) % 400);
          s[level] = { ...s[level], total_size: s[level].total_size + bump,
            exchanges: s[level].exchanges.map(([e, q], x) => [e, x === 0 ? q + bump : q]) };
        }
        if (k % 10 === 0) bids[0] = { ...bids[0], price: Math.round((bids[0].price + 0.01) * 100) / 100 };
        return { ...base, bids, asks, spread: asks[0].price - bids[0].price, best_bid: bids[0].price,
          update_count: k, upticks: k % 9, downticks: k % 5, total_volume: 1000 * k };
      };
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const painted = [];
      const laidOut = [];
      const scripts = [];
      for (let k = 0; k < n; k++) {
        let t0 = 0;
        // Frame callbacks run in the order asked for: t0, then the store's
        // flush (the view updates in its microtasks), then the one below,
        // which lays the page out. A task posted from there runs once the
        // frame's rendering (style, layout, paint) is over.
        requestAnimationFrame(() => (t0 = performance.now()));
        fx.emit('depth-update', mode === 'none' ? book(0) : mode === 'few' ? few(k) : book(k));
        await new Promise((resolve) =>
          requestAnimationFrame(() => {
            const tScript = performance.now();
            void document.querySelector('[data-testid="book"]').getBoundingClientRect().height;
            const tLayout = performance.now();
            scripts.push(tScript - t0);
            laidOut.push(tLayout - t0);
            const done = new MessageChannel();
            done.port1.onmessage = () => {
              painted.push(performance.now() - t0);
              resolve();
            };
            done.port2.postMessage(null);
          }),
        );
        await frame();
      }
      const q = (list, p) => [...list].sort((a, b) => a - b)[Math.min(list.length - 1, Math.floor(p * list.length))];
      const rows = document.querySelectorAll('[data-testid="book"] tbody tr').length;
      return {
        median: q(painted, 0.5),
        p99: q(painted, 0.99),
        max: q(painted, 1),
        laidOutMedian: q(laidOut, 0.5),
        laidOutP99: q(laidOut, 0.99),
        scriptMedian: q(scripts, 0.5),
        rows,
      };
    }, [n, mode]);
    const before = await metrics();
    const latency = await measure(UPDATES, 'all');
    const after = await metrics();
    await measure(1, 'none');
    const few = await measure(FEW_UPDATES, 'few');
    await measure(1, 'none');
    const unchanged = await measure(UNCHANGED_UPDATES, 'none');
    const perUpdate = (name) => ((after[name] - before[name]) * 1000) / UPDATES;

    const rate = await page.evaluate(async (seconds) => {
      const fx = globalThis.__fx;
      let frames = 0;
      let running = true;
      const count = () => {
        frames++;
        if (running) requestAnimationFrame(count);
      };
      requestAnimationFrame(count);
      let k = 0;
      const timer = setInterval(() => {
        k++;
        fx.emit('depth-update', {
          bids: Array.from({ length: 30 }, (_, i) => ({ price: 99.99 - i / 100, total_size: 100 + k, exchanges: [['Q', 60 + k], ['N', 40]] })),
          asks: Array.from({ length: 30 }, (_, i) => ({ price: 100.01 + i / 100, total_size: 100 + k, exchanges: [['P', 50 + k], ['Z', 50]] })),
          spread: 0.02, best_bid: 99.99, best_ask: 100.01, update_count: k, pressure: 1.1, pressure_z: null,
          cum100: 0, cum20: 0, cum5: 0, upticks: k, downticks: k, total_volume: 100 * k, vwap: 100, symbol: 'AAPL',
        });
        fx.emit('trades-batch', Array.from({ length: 20 }, (_, i) => ({ time: '09:30:00', price: 99.98 + (i % 5) / 100, size: 100 + i, exchange: 'Q' })));
      }, 100);
      const t0 = performance.now();
      await new Promise((r) => setTimeout(r, seconds * 1000));
      running = false;
      clearInterval(timer);
      return frames / ((performance.now() - t0) / 1000);
    }, RATE_SECONDS);

    console.log(`ladder: ${UPDATES} depth updates, 30 levels a side, exchange breakdown on (${latency.rows} rows)`);
    console.log(`  update to painted ladder: median ${latency.median.toFixed(3)} ms, p99 ${latency.p99.toFixed(3)} ms, max ${latency.max.toFixed(3)} ms (target < 2 ms)`);
    console.log(`  of which to laid out: median ${latency.laidOutMedian.toFixed(3)} ms, p99 ${latency.laidOutP99.toFixed(3)} ms`);
    console.log(`  of which script (store flush and view update): median ${latency.scriptMedian.toFixed(3)} ms`);
    console.log(
      `  a few levels changing (${FEW_UPDATES} updates): median ${few.median.toFixed(3)} ms, p99 ${few.p99.toFixed(3)} ms, script ${few.scriptMedian.toFixed(3)} ms`,
    );
    console.log(
      `  an unchanged book (${UNCHANGED_UPDATES} updates, nothing redrawn): median ${unchanged.median.toFixed(3)} ms, p99 ${unchanged.p99.toFixed(3)} ms, script ${unchanged.scriptMedian.toFixed(3)} ms`,
    );
    console.log(
      `  to the empty frame: every level ${(latency.median / unchanged.median).toFixed(2)}x, a few levels ${(few.median / unchanged.median).toFixed(2)}x (target <= 2x)`,
    );
    console.log(
      `  browser time per update: style ${perUpdate('RecalcStyleDuration').toFixed(3)} ms, layout ${perUpdate('LayoutDuration').toFixed(3)} ms, script ${perUpdate('ScriptDuration').toFixed(3)} ms`,
    );
    // More than one layout per update would mean the page reads layout between its writes.
    console.log(`  layouts per update: ${(perUpdate('LayoutCount') / 1000).toFixed(2)}, style recalculations per update: ${(perUpdate('RecalcStyleCount') / 1000).toFixed(2)}`);
    console.log(`  frame rate with depth every 100 ms and 20 prints a batch: ${rate.toFixed(1)} frames/s over ${RATE_SECONDS} s`);
  } finally {
    await context.close().catch(() => {});
    await new Promise((r) => server.close(() => r()));
    await rm(profile, { recursive: true, force: true }).catch(() => {});
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e instanceof Error ? e.stack : e);
    process.exit(1);
  },
);
