// A busy day through the whole workstation (a program to run by hand, not a test): the loopback
// front against the fake DXtrade peer, the main window and the detached window in Chromium.
// For each number of orders of the account (one ORDERS message of them all, as the peer sends
// every change) it reports medians of:
//   - one order changed, to painted in the main window (target < 50 ms at 5,000), split into
//     the peer's own time to queue the frame, from there to the event's arrival in the page
//     (the back end: stream, reducer, "state-update" text, front), the arrival to the store's handler done (bridge, store)
//     and from there to painted (views, layout, paint); the same for the detached window;
//   - the same change with the page's own handlers cut off, arrival to painted: what Chromium
//     spends on a frame of that size here, where Playwright's DevTools network agent copies every
//     frame (orders_paint_bench.mjs measures the page without it), to set against the page's share;
//   - get_trading_state answered to the page, idle (target < 100 ms at 5,000), and in the
//     detached window as it opens;
//   - get_version and get_trading_state answered while 10 order updates a second arrive;
//   - the back end's memory (RSS, its anonymous part, PSS) before the orders, with them, and 5 s after they are
//     gone (target: within 10 % of before), and the page's heap per order.
// Each run is printed beside the median, with the machine's load. A size whose two windows
// share a renderer process fails.
//
//   node orders_bench.mjs --front EXE --peers EXE --ui DIR [--sizes 100,1000,5000,20000]
//        [--runs 3] [--updates 15] [--before EXE] [--logs DIR] [--smaps]
// --before: a second front (say, of main) run in turn with --front, run for run.
// Run it under platform/keyring/tests/with_keyring.sh for private folders.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { launchBrowser, dismissSplash } from './lib/browser.mjs';
import { freshDay, runRounds } from './lib/bench_rounds.mjs';
import { startFront, startPeers } from './lib/processes.mjs';
import { f, load, median } from '../../ui/bench/stats.mjs';

const { values: opt } = parseArgs({
  options: {
    front: { type: 'string' }, peers: { type: 'string' }, ui: { type: 'string' }, before: { type: 'string' },
    sizes: { type: 'string', default: '100,1000,5000,20000' }, runs: { type: 'string', default: '3' },
    updates: { type: 'string', default: '15' }, logs: { type: 'string', default: '/tmp' },
    smaps: { type: 'boolean' },
  },
});
if (!opt.front || !opt.peers || !opt.ui) {
  console.error('usage: node orders_bench.mjs --front EXE --peers EXE --ui DIR [--sizes LIST] [--runs N] [--updates N] [--before EXE]');
  process.exit(2);
}
const SIZES = opt.sizes.split(',').map(Number);
const RUNS = Number(opt.runs);
const UPDATES = Number(opt.updates);

const env = { PATH: process.env.PATH, HOME: process.env.HOME, NO_COLOR: '1' };
for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS'])
  if (process.env[k]) env[k] = process.env[k];

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const now = () => performance.timeOrigin + performance.now();
function memory(pid) {
  const kb = (text, key) => Number(new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN) / 1024;
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  return { rss: kb(status, 'VmRSS'), pss: kb(rollup, 'Pss'), anon: kb(status, 'RssAnon') };
}

// The five mappings of the process that hold most resident memory, for --smaps.
function largestMappings(pid) {
  const out = [];
  let name = '';
  for (const line of readFileSync(`/proc/${pid}/smaps`, 'utf8').split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) name = head[1] || '[anon]';
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss) out.push([Number(rss[1]), name]);
  }
  return out.sort((a, b) => b[0] - a[0]).slice(0, 5).map(([kb, n]) => `${n} ${(kb / 1024).toFixed(1)} MB`).join(', ');
}

// In the page, before its own script: the arrival of each "state-update" frame, and once the
// store's handler has run, the time it was done and the time the next frame was painted. While
// `cut` is set the frame goes no further than here, and only its painted time is kept.
function instrument() {
  const b = (globalThis.__bench = { arrived: [], handled: [], painted: [], cut: false, cutPainted: [] });
  const Native = globalThis.WebSocket;
  globalThis.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (ev) => {
        if (typeof ev.data !== 'string' || !ev.data.startsWith('{"event":"state-update"')) return;
        b.arrived.push([performance.timeOrigin + performance.now(), ev.data.length]);
        if (!b.cut) return;
        ev.stopImmediatePropagation();
        requestAnimationFrame(() => {
          const done = new MessageChannel();
          done.port1.onmessage = () => b.cutPainted.push(performance.timeOrigin + performance.now());
          done.port2.postMessage(null);
        });
      });
    }
  };
}
const watchUpdates = (page) =>
  page.evaluate(() =>
    globalThis.__morvalenLoopback.listen('state-update', () => {
      const b = globalThis.__bench;
      b.handled.push(performance.timeOrigin + performance.now());
      requestAnimationFrame(() => {
        void document.querySelector('[data-testid="orders-panel"]')?.getBoundingClientRect();
        const done = new MessageChannel();
        done.port1.onmessage = () => b.painted.push(performance.timeOrigin + performance.now());
        done.port2.postMessage(null);
      });
    }),
  );
// A window of the front with the marks above; unlike the flows' pages it keeps no copy of the
// frames it receives (thousands of orders a frame would swamp the benchmark itself).
async function openWindow(context, front, view = null) {
  const page = await context.newPage();
  await page.addInitScript(instrument);
  const url = new URL(front.url);
  if (view) url.searchParams.set('view', view);
  await page.goto(url.href);
  await page.waitForFunction(() => !!globalThis.__morvalenLoopback, null, { timeout: 30000 });
  page.invoke = (cmd, args) => page.evaluate(([c, a]) => globalThis.__morvalenLoopback.invoke(c, a), [cmd, args]);
  return page;
}
const marks = (page) => page.evaluate(() => ({ ...globalThis.__bench }));
const cutHandlers = (page, on) => page.evaluate((on) => void (globalThis.__bench.cut = on), on);

// The renderer process of each page: each marks the trace of a short recording, which names
// the process of every event. The desktop program gives every window a web view of its own,
// so two windows that share a renderer's thread (each waiting out the other) measure nothing it does.
async function rendererPids(pages) {
  const cdp = await pages[0].context().newCDPSession(pages[0]);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
  const complete = new Promise((r) => cdp.once('Tracing.tracingComplete', r));
  await cdp.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: ['blink.user_timing'] } });
  for (const [i, p] of pages.entries()) await p.evaluate((i) => performance.mark(`__bench-window-${i}`), i);
  await cdp.send('Tracing.end');
  await complete;
  await cdp.detach();
  return pages.map((_, i) => events.find((e) => e.name === `__bench-window-${i}`)?.pid);
}

const ordersHeader = (page) => page.locator('[data-testid="orders-panel"] .header').innerText().catch(() => '');

async function heapUsed(page) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  return usedSize;
}

async function rtt(page, cmd) {
  return page.evaluate(async (cmd) => {
    const t0 = performance.now();
    await globalThis.__morvalenLoopback.invoke(cmd, {});
    return performance.now() - t0;
  }, cmd);
}

async function until(what, fn, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

async function oneSize(browser, peers, exe, n) {
  const day = freshDay(env);
  const front = await startFront(exe, { env: day.env, ca: peers.ports.ca, cwd: env.HOME, logPath: path.join(opt.logs, 'orders-bench-front.log') });
  const pages = [];
  try {
    const main = await openWindow(browser.context, front);
    pages.push(main);
    await main.invoke('save_config', { config: {
      broker_type: 'dxtrade', base_url: `https://127.0.0.1:${peers.ports.dxtrade}`, username: 'trader', password: 'pw1',
      gateway_address: '', client_id: null, account_id: 'A1', allow_live: false, auto_connect_broker: false,
      auto_reconnect: false, debug_log_file: './morvalen2-debug.log', theme: null } });
    await dismissSplash(main);
    await main.keyboard.press('o');
    await main.getByTestId('connect').first().click();
    await until('the broker connection', async () => (await main.getByTestId('sb-broker').innerText()) === 'ON');
    await main.getByTestId('orders-panel').waitFor();
    await sleep(1500);
    await watchUpdates(main);
    const memBefore = memory(front.pid);
    const heapBefore = await heapUsed(main);

    const step = (what) => process.stderr.write(`  [${n}] ${what}\n`);
    step('connected');
    // The day's orders arrive in one message.
    let t0 = now();
    await peers.command(`dx.orders ${n}`);
    await until(`${n} orders in the main window`, async () => (await ordersHeader(main)).includes(`${n}`));
    const firstShown = now() - t0;

    step(`first shown in ${f(firstShown, 0)} ms`);
    // The detached window opens on them.
    await main.invoke('open_detached_panel', { alwaysOnTop: false });
    t0 = now();
    const detached = await openWindow(browser.context, front, 'detached');
    pages.push(detached);
    await until(`${n} orders in the detached window`, async () => (await ordersHeader(detached)).includes(`${n}`));
    const detachedShown = now() - t0;
    await watchUpdates(detached);
    const pids = await rendererPids([main, detached]);
    if (pids.some((p) => p === undefined) || pids[0] === pids[1])
      throw new Error(`the main and the detached window do not run in renderers of their own (processes ${pids.join(', ')})`);
    await sleep(500);

    step(`detached opened in ${f(detachedShown, 0)} ms`);
    // One order changed at a time.
    const perUpdate = { peer: [], back: [], store: [], view: [], painted: [], detachedPainted: [] };
    for (let u = 0; u < UPDATES; u++) {
      const [m0, d0] = [await marks(main), await marks(detached)];
      const sent = now();
      await peers.command(`dx.touch ${(u * 7919) % n}`);
      // The peer has queued the frame when it answers: the time before is the peer's own.
      const queued = now();
      await until('the update painted', async () =>
        (await marks(main)).painted.length > m0.painted.length && (await marks(detached)).painted.length > d0.painted.length, 30000);
      const [m1, d1] = [await marks(main), await marks(detached)];
      const arrived = m1.arrived[m0.arrived.length][0];
      const handled = m1.handled[m0.handled.length];
      const painted = m1.painted[m0.painted.length];
      perUpdate.peer.push(queued - sent);
      perUpdate.back.push(arrived - queued);
      perUpdate.store.push(handled - arrived);
      perUpdate.view.push(painted - handled);
      perUpdate.painted.push(painted - sent);
      perUpdate.detachedPainted.push(d1.painted[d0.painted.length] - sent);
      await sleep(100);
    }
    const payloadBytes = (await marks(main)).arrived.at(-1)?.[1] ?? 0;

    // The same changes with the page's handlers cut off in both windows; the next change after
    // brings the page's state back up to date.
    const cut = [];
    await cutHandlers(main, true);
    await cutHandlers(detached, true);
    for (let u = 0; u < UPDATES; u++) {
      const m0 = await marks(main);
      await peers.command(`dx.touch ${(u * 7919 + 1) % n}`);
      await until('the cut update painted', async () => (await marks(main)).cutPainted.length > m0.cutPainted.length, 30000);
      const m1 = await marks(main);
      cut.push(m1.cutPainted[m0.cutPainted.length] - m1.arrived[m0.arrived.length][0]);
      await sleep(100);
    }
    await cutHandlers(main, false);
    await cutHandlers(detached, false);

    step(`updates: ${perUpdate.painted.map((x) => f(x, 0)).join(' ')} ms`);
    // get_trading_state idle, in both windows.
    const gts = [];
    const gtsDetached = [];
    const version = [];
    for (let i = 0; i < 5; i++) {
      gts.push(await rtt(main, 'get_trading_state'));
      gtsDetached.push(await rtt(detached, 'get_trading_state'));
      version.push(await rtt(main, 'get_version'));
    }

    // Commands while 10 order updates a second arrive, for 5 s: a command still unanswered
    // then counts with the time its answer took once the page got to it.
    const busyEnd = Date.now() + 5000;
    let k = 0;
    const ticker = (async () => {
      while (Date.now() < busyEnd) {
        const next = Date.now() + 100;
        await peers.command(`dx.touch ${(k++ * 104729) % n}`);
        await sleep(Math.max(0, next - Date.now()));
      }
    })();
    const busyVersion = [];
    const busyGts = [];
    try {
      await sleep(500);
      for (let i = 0; Date.now() < busyEnd; i++) {
        busyVersion.push(await rtt(main, 'get_version'));
        if (i % 3 === 0) busyGts.push(await rtt(main, 'get_trading_state'));
        await sleep(150);
      }
    } finally {
      await ticker;
    }
    const sentBusy = k;
    await sleep(1000);
    const memWith = memory(front.pid);
    const heapWith = await heapUsed(main);

    // The orders are gone.
    await peers.command('dx.orders 0');
    await until('the orders gone from the back end', async () =>
      ((await main.invoke('get_trading_state', {}))?.state?.orders?.length ?? 0) === 0);
    await sleep(5000);
    const memAfter = memory(front.pid);
    if (opt.smaps) process.stderr.write(`  [${n}] largest mappings after: ${largestMappings(front.pid)}\n`);
    return {
      n, payloadBytes, firstShown, detachedShown,
      peer: median(perUpdate.peer), back: median(perUpdate.back), store: median(perUpdate.store), view: median(perUpdate.view),
      painted: median(perUpdate.painted), detachedPainted: median(perUpdate.detachedPainted),
      arrivedPainted: median(perUpdate.store.map((s, i) => s + perUpdate.view[i])), cut: median(cut),
      gts: median(gts), gtsDetached: median(gtsDetached), version: median(version),
      busyVersion: median(busyVersion), busyVersionMax: Math.max(...busyVersion), busyGts: median(busyGts),
      memBefore, memWith, memAfter, heapPerOrder: (heapWith - heapBefore) / n, load: load(), sentBusy,
    };
  } finally {
    // A size that failed half-way leaves the next one the peer's plain account.
    await peers.command('dx.orders 0').catch(() => {});
    for (const p of pages) await p.close().catch(() => {});
    await front.close();
    day.done();
  }
}

const peers = await startPeers(path.resolve(opt.peers), path.join(opt.logs, 'orders-bench-peers.log'));
const browser = await launchBrowser(path.resolve(opt.ui));
const sides = [['after', path.resolve(opt.front)]];
if (opt.before) sides.unshift(['before', path.resolve(opt.before)]);
try {
  await runRounds({
    runs: RUNS,
    sizes: SIZES,
    sides,
    measure: (exe, n) => oneSize(browser, peers, exe, n),
    line: (r) =>
      `payload ${f(r.payloadBytes / 1e6, 2)} MB | update to painted ${f(r.painted)} ms ` +
            `(peer ${f(r.peer)}, back end ${f(r.back)}, bridge+store ${f(r.store)}, views+paint ${f(r.view)}), detached ${f(r.detachedPainted)} ms | ` +
            `arrival to painted ${f(r.arrivedPainted)} ms, with the page's handlers cut ${f(r.cut)} ms | ` +
            `get_trading_state ${f(r.gts)} ms, detached ${f(r.gtsDetached)} ms; get_version ${f(r.version, 2)} ms, at 10 updates/s ${f(r.busyVersion, 2)} ms ` +
            `(max ${f(r.busyVersionMax, 1)}), get_trading_state ${f(r.busyGts)} ms | first shown ${f(r.firstShown, 0)} ms, detached opened ${f(r.detachedShown, 0)} ms | ` +
            `RSS ${f(r.memBefore.rss)} -> ${f(r.memWith.rss)} -> ${f(r.memAfter.rss)} MB (anonymous ${f(r.memBefore.anon)} -> ${f(r.memWith.anon)} -> ${f(r.memAfter.anon)}), PSS ${f(r.memBefore.pss)} -> ${f(r.memWith.pss)} -> ${f(r.memAfter.pss)} MB, ` +
            `page heap ${f(r.heapPerOrder, 0)} B/order | load ${r.load}`,
    summary: (m) =>
      `update painted ${f(m((r) => r.painted))} ms (peer ${f(m((r) => r.peer))}, back end ${f(m((r) => r.back))}, bridge+store ${f(m((r) => r.store))}, views+paint ${f(m((r) => r.view))}), ` +
        `detached ${f(m((r) => r.detachedPainted))} ms | arrival to painted ${f(m((r) => r.arrivedPainted))} ms, handlers cut ${f(m((r) => r.cut))} ms | get_trading_state ${f(m((r) => r.gts))} ms (detached ${f(m((r) => r.gtsDetached))}) | ` +
        `get_version ${f(m((r) => r.version), 2)} ms, busy ${f(m((r) => r.busyVersion), 2)} ms, busy get_trading_state ${f(m((r) => r.busyGts))} ms | ` +
        `RSS before/with/after ${f(m((r) => r.memBefore.rss))}/${f(m((r) => r.memWith.rss))}/${f(m((r) => r.memAfter.rss))} MB (anonymous ${f(m((r) => r.memBefore.anon))}/${f(m((r) => r.memWith.anon))}/${f(m((r) => r.memAfter.anon))}), ` +
        `PSS ${f(m((r) => r.memBefore.pss))}/${f(m((r) => r.memWith.pss))}/${f(m((r) => r.memAfter.pss))} MB | page heap ${f(m((r) => r.heapPerOrder), 0)} B/order`,
  });
} finally {
  await browser.close();
  await peers.stop();
}
