// Browser benchmark of the page's side of a busy day (a program to run, not a test):
//   node bench/orders-bench.mjs [--engine chromium|webkitgtk] [--sizes 100,1000,5000,20000]
//        [--updates 15] [--runs 3] [--windows main,detached] [--before UI_DIR]
// Builds the page and opens, on the fixture bridge, the main window and the detached window, in
// Chromium (headless, through Playwright) or in WebKitGTK (the desktop program's engine, through
// its WebDriver on a private virtual X server).
// For each number of orders held it reports, per "state-update" that carries the whole state
// with one order changed (as the broker's stream sends it):
//  - parse: the event's JSON text read into a value (what either shell front's bridge does);
//  - script: the store's handler and the views' update (merge, sort, profit and loss, rows);
//  - painted: from the text's arrival to the end of the frame that shows it, paint included;
// and, once per size, the first load of the whole list (as get_trading_state answers it in a
// newly opened detached window), the rows in the document and the memory per order held: the
// JS heap after a forced collection in Chromium; WebKit has neither, so there the web
// processes' RSS and PSS growth is given instead. Each run is printed beside the median, with
// the machine's load average, and each engine's timer step (WebKit's clock counts whole ms).

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { parseArgs } from 'node:util';
import { build } from 'vite';
import { serve } from '../tests/browser/page-server.mjs';
import { tradingState } from '../tests/browser/fixtures.mjs';
import { pageMeasure } from './orders-measure.mjs';
import { startChromium } from './engine-chromium.mjs';
import { startWebKitGtk } from './engine-webkitgtk.mjs';
import { f, load, median } from './stats.mjs';

const { values: opt } = parseArgs({
  options: {
    engine: { type: 'string', default: 'chromium' },
    sizes: { type: 'string', default: '100,1000,5000,20000' },
    updates: { type: 'string', default: '15' },
    runs: { type: 'string', default: '3' },
    windows: { type: 'string', default: 'main,detached' },
    // Another copy of the page (say, of main) measured run for run beside this one.
    before: { type: 'string' },
  },
});
const ENGINES = { chromium: startChromium, webkitgtk: startWebKitGtk };
if (!ENGINES[opt.engine]) {
  console.error(`--engine ${opt.engine}: one of ${Object.keys(ENGINES).join(', ')}`);
  process.exit(2);
}
const SIZES = opt.sizes.split(',').map(Number);
const UPDATES = Number(opt.updates);
const RUNS = Number(opt.runs);
const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '..');

async function servePage(dir, engine) {
  const out = await mkdtemp(path.join(tmpdir(), 'morvalen2-bench-dist-'));
  await build({ root: dir, logLevel: 'warn', build: { outDir: out, emptyOutDir: true } });
  await engine.prepare(out);
  const server = await serve(out);
  return { out, server, base: `http://127.0.0.1:${server.address().port}` };
}

// The smallest step of the page's clock: WebKit's counts whole milliseconds.
function timerStep() {
  let step = Infinity;
  for (let i = 0; i < 20; i++) {
    const a = performance.now();
    let b;
    do b = performance.now();
    while (b === a);
    step = Math.min(step, b - a);
  }
  return step;
}

// Chromium's heap figure is the JS heap; WebKit gives none, so its line names what it has.
const memoryText = (r, d) =>
  r.heapPerOrder !== undefined
    ? `heap ${f(r.heapPerOrder, 0)} B/order`
    : `heap - (WebKit lets no page read its JS heap), web process growth RSS ${f(r.rss / 1e6)} MB = ${f(r.rss / r.n, 0)} B/order,` +
      ` PSS ${f(r.pss / 1e6)} MB = ${f(r.pss / r.n, 0)} B/order${d ? ' (no collection forced)' : ''}`;

async function main() {
  const engine = await ENGINES[opt.engine]();
  const sides = [];
  const results = {};
  try {
    sides.push(['after', await servePage(uiDir, engine)]);
    if (opt.before) sides.unshift(['before', await servePage(path.resolve(opt.before), engine)]);
    const baseState = tradingState().state;
    console.log(`engine: ${await engine.about()} | load ${load()}`);
    let step;
    for (let run = 0; run < RUNS; run++) {
      for (const [side, { base }] of sides)
      for (const view of opt.windows.split(',')) {
        for (const n of SIZES) {
          // A fresh browser per size: a window's session orders only grow.
          const win = await engine.open(base, view);
          try {
            await win.evaluate(() => globalThis.__fx.emit('connection-status', { connected: true, account: 'ACC1', status: 'dxTrade: Connected' }));
            const m0 = await win.memory();
            const r = await win.evaluate(pageMeasure, [n, n >= 20000 ? Math.min(UPDATES, 5) : UPDATES, baseState]);
            const m1 = await win.memory();
            if (m0.heap !== undefined) r.heapPerOrder = (m1.heap - m0.heap) / n;
            else Object.assign(r, { n, rss: m1.rss - m0.rss, pss: m1.pss - m0.pss });
            r.load = load();
            if (step === undefined) {
              step = await win.evaluate(timerStep);
              console.log(`timer step in the page: ${step < 0.1 ? `${f(step * 1000, 0)} us` : `${f(step, 2)} ms`}`);
            }
            const key = `${sides.length > 1 ? `${side} ` : ''}${view} ${n}`;
            (results[key] ??= []).push(r);
            console.log(
              `run ${run + 1} ${key.padEnd(21)} payload ${f(r.bytes / 1e6, 2)} MB | first: parse ${f(r.parseFirst)} ms, script ${f(r.scriptFirst)} ms, painted ${f(r.paintedFirst)} ms` +
                ` | update: parse ${f(r.parse)} ms, script ${f(r.script)} ms, painted ${f(r.painted)} ms | rows ${r.rows} (drawn ${r.drawn}), ${memoryText(r, true)} | load ${r.load}`,
            );
          } finally {
            await win.close();
          }
        }
      }
    }
    console.log(`\nmedians of ${RUNS} runs (${engine.name}, load now ${load()}):`);
    for (const [key, rs] of Object.entries(results)) {
      const m = (k) => median(rs.map((r) => r[k]));
      const mem = rs[0].heapPerOrder !== undefined ? { heapPerOrder: m('heapPerOrder') } : { n: rs[0].n, rss: m('rss'), pss: m('pss') };
      console.log(
        `  ${key.padEnd(21)} first load painted ${f(m('paintedFirst'))} ms (parse ${f(m('parseFirst'))}, script ${f(m('scriptFirst'))})` +
          ` | one order changed: painted ${f(m('painted'))} ms (parse ${f(m('parse'))}, script ${f(m('script'))}) | ${memoryText(mem, false)}, rows drawn ${m('drawn')}`,
      );
    }
  } finally {
    for (const [, { server, out }] of sides) {
      await new Promise((r) => server.close(() => r()));
      await rm(out, { recursive: true, force: true }).catch(() => {});
    }
    await engine.close();
  }
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e instanceof Error ? e.stack : e);
    process.exit(1);
  },
);
