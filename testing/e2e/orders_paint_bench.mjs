// One order changed at a busy day's sizes, from the "state-update" frame's arrival in the page to
// painted, in Chromium driven over a bare DevTools connection (a program to run by hand, not a
// test). Playwright, which orders_bench.mjs drives, keeps the DevTools network domain on in every
// page, and that copies each WebSocket frame into a DevTools event on the page's own thread:
// some 30 ms of a 2.4 MB state, more than the page spends on it. Here only the page, runtime,
// input and tracing domains are used; --network turns the network domain on as well, to show
// the difference. Neither window of the desktop program has any of it.
// For each number of orders it reports medians of: the arrival to the store's handler done
// (bridge, parse, store) and from there to painted (views, layout, paint), in the main window and
// in the detached window, which runs in a renderer of its own (checked; the size fails otherwise).
// Each run is printed beside the median, with the machine's load.
//
//   node orders_paint_bench.mjs --front EXE --peers EXE --ui DIR [--sizes 1000,5000,20000]
//        [--runs 3] [--updates 15] [--before EXE] [--network] [--logs DIR]
// --before: a second front (say, of main) run in turn with --front, run for run.
// Run it under platform/keyring/tests/with_keyring.sh for private folders.

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { freshDay, runRounds } from './lib/bench_rounds.mjs';
import { startFront, startPeers } from './lib/processes.mjs';
import { f, load, median } from '../../ui/bench/stats.mjs';

const { values: opt } = parseArgs({
  options: {
    front: { type: 'string' }, peers: { type: 'string' }, ui: { type: 'string' }, before: { type: 'string' },
    sizes: { type: 'string', default: '1000,5000,20000' }, runs: { type: 'string', default: '3' },
    updates: { type: 'string', default: '15' }, logs: { type: 'string', default: '/tmp' }, network: { type: 'boolean' },
  },
});
if (!opt.front || !opt.peers || !opt.ui) {
  console.error('usage: node orders_paint_bench.mjs --front EXE --peers EXE --ui DIR [--sizes LIST] [--runs N] [--updates N] [--before EXE] [--network]');
  process.exit(2);
}
const SIZES = opt.sizes.split(',').map(Number);
const RUNS = Number(opt.runs);
const UPDATES = Number(opt.updates);
// The WebSocket client that playwright-core carries: Node 20 has none of its own.
const { ws: WebSocketClient } = createRequire(path.resolve(opt.ui, 'package.json'))('playwright-core/lib/utilsBundle');

const env = { PATH: process.env.PATH, HOME: process.env.HOME, NO_COLOR: '1' };
for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS'])
  if (process.env[k]) env[k] = process.env[k];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, fn, ms = 120000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

/** Debian's Chromium with a fresh profile and one DevTools connection to it. */
async function startChromium() {
  const profile = await mkdtemp(path.join(tmpdir(), 'morvalen2-paint-bench-'));
  // Without the session bus the browser wakes no desktop portal.
  const benv = { ...process.env };
  delete benv.DBUS_SESSION_BUS_ADDRESS;
  const child = spawn('/usr/bin/chromium', ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`,
    '--remote-debugging-port=0', '--window-size=1280,800', 'about:blank'], { env: benv, stdio: ['ignore', 'ignore', 'pipe'] });
  const url = await new Promise((resolve, reject) => {
    let text = '';
    const t = setTimeout(() => reject(new Error('Chromium did not open its DevTools port')), 30000);
    child.stderr.on('data', (d) => {
      text += d;
      const m = /DevTools listening on (ws:\S+)/.exec(text);
      if (m) {
        clearTimeout(t);
        resolve(m[1]);
      }
    });
  });
  const socket = new WebSocketClient(url, { perMessageDeflate: false, maxPayload: 256 * 1024 * 1024 });
  await new Promise((resolve, reject) => {
    socket.once('open', resolve);
    socket.once('error', reject);
  });
  let nextId = 0;
  const waiting = new Map();
  const listeners = new Map();
  socket.on('message', (data) => {
    const m = JSON.parse(String(data));
    const w = m.id !== undefined && waiting.get(m.id);
    if (w) {
      waiting.delete(m.id);
      if (m.error) w.reject(new Error(`${w.method}: ${m.error.message}`));
      else w.resolve(m.result);
    } else if (m.method) {
      for (const fn of listeners.get(m.method) ?? []) fn(m.params);
    }
  });
  const send = (method, params = {}, sessionId = undefined) =>
    new Promise((resolve, reject) => {
      const id = ++nextId;
      waiting.set(id, { resolve, reject, method });
      socket.send(JSON.stringify({ id, method, params, sessionId }));
    });
  const on = (method, fn) => listeners.set(method, [...(listeners.get(method) ?? []), fn]);
  return {
    send,
    on,
    async close() {
      socket.close();
      child.kill();
      await new Promise((r) => (child.exitCode === null ? child.once('exit', r) : r()));
      await rm(profile, { recursive: true, force: true });
    },
  };
}

// In the page, before its own script: the arrival of each "state-update" frame.
function instrument() {
  const b = (globalThis.__bench = { arrived: [], handled: [], painted: [] });
  const Native = globalThis.WebSocket;
  globalThis.WebSocket = class extends Native {
    constructor(...a) {
      super(...a);
      this.addEventListener('message', (ev) => {
        if (typeof ev.data === 'string' && ev.data.startsWith('{"event":"state-update"')) b.arrived.push(performance.now());
      });
    }
  };
}
// Once the store's handler has run: the time it was done and the time the next frame was painted.
const WATCH = `globalThis.__morvalenLoopback.listen('state-update', () => {
  const b = globalThis.__bench;
  b.handled.push(performance.now());
  requestAnimationFrame(() => {
    void document.querySelector('[data-testid="orders-panel"]')?.getBoundingClientRect();
    const done = new MessageChannel();
    done.port1.onmessage = () => b.painted.push(performance.now());
    done.port2.postMessage(null);
  });
}), true`;

/** A window of the front in a target of its own; `eval(expression)` gives the value. */
async function openWindow(browser, front, view = null) {
  const url = new URL(front.url);
  if (view) url.searchParams.set('view', view);
  const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank', newWindow: true });
  const { sessionId } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
  await browser.send('Page.enable', {}, sessionId);
  if (opt.network) await browser.send('Network.enable', {}, sessionId);
  await browser.send('Page.addScriptToEvaluateOnNewDocument', { source: `(${instrument})()` }, sessionId);
  await browser.send('Page.navigate', { url: url.href }, sessionId);
  const win = {
    targetId,
    async eval(expression) {
      const r = await browser.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
      if (r.exceptionDetails) throw new Error(`${expression.slice(0, 60)}: ${r.exceptionDetails.exception?.description ?? r.exceptionDetails.text}`);
      return r.result.value;
    },
    async key(k) {
      for (const type of ['keyDown', 'keyUp'])
        await browser.send('Input.dispatchKeyEvent', { type, key: k, code: `Key${k.toUpperCase()}`, text: type === 'keyDown' ? k : undefined,
          windowsVirtualKeyCode: k.toUpperCase().charCodeAt(0) }, sessionId);
    },
    invoke: (cmd, args = {}) => win.eval(`globalThis.__morvalenLoopback.invoke(${JSON.stringify(cmd)}, ${JSON.stringify(args)}).then(() => true)`),
    header: () => win.eval(`document.querySelector('[data-testid="orders-panel"] .header')?.textContent ?? ''`),
    close: () => browser.send('Target.closeTarget', { targetId }),
  };
  await until('the page bridge', () => win.eval('!!globalThis.__morvalenLoopback'), 30000);
  return win;
}

// The renderer process of each window: each marks a short browser-wide trace, which names the
// process of every event.
async function rendererPids(browser, windows) {
  const events = [];
  const complete = new Promise((r) => browser.on('Tracing.tracingComplete', r));
  browser.on('Tracing.dataCollected', (e) => events.push(...e.value));
  await browser.send('Tracing.start', { transferMode: 'ReportEvents', traceConfig: { includedCategories: ['blink.user_timing'] } });
  for (const [i, w] of windows.entries()) await w.eval(`performance.mark('__bench-window-${i}'), true`);
  await browser.send('Tracing.end');
  await complete;
  return windows.map((_, i) => events.find((e) => e.name === `__bench-window-${i}`)?.pid);
}

async function oneSize(browser, peers, exe, n) {
  const day = freshDay(env);
  const front = await startFront(exe, { env: day.env, ca: peers.ports.ca, cwd: env.HOME, logPath: path.join(opt.logs, 'orders-paint-bench-front.log') });
  const windows = [];
  try {
    const main = await openWindow(browser, front);
    windows.push(main);
    await main.invoke('save_config', { config: {
      broker_type: 'dxtrade', base_url: `https://127.0.0.1:${peers.ports.dxtrade}`, username: 'trader', password: 'pw1',
      gateway_address: '', client_id: null, account_id: 'A1', allow_live: false, auto_connect_broker: false,
      auto_reconnect: false, debug_log_file: './morvalen2-debug.log', theme: null } });
    // The splash takes keys once the hotkey map has loaded; then "o" shows the orders pane.
    await until('the splash', () => main.eval(`!!document.querySelector('[data-testid="splash"][data-listening="true"]')`), 30000);
    await main.key('x');
    await until('the splash gone', async () => !(await main.eval(`!!document.querySelector('[data-testid="splash"]')`)), 30000);
    await main.key('o');
    await main.invoke('connect_broker');
    await until('the broker connection', async () => (await main.eval(`document.querySelector('[data-testid="sb-broker"]')?.textContent`)) === 'ON');
    await peers.command(`dx.orders ${n}`);
    await until(`${n} orders in the main window`, async () => (await main.header()).includes(`${n}`));
    await main.invoke('open_detached_panel', { alwaysOnTop: false });
    const detached = await openWindow(browser, front, 'detached');
    windows.push(detached);
    await until(`${n} orders in the detached window`, async () => (await detached.header()).includes(`${n}`));
    const pids = await rendererPids(browser, [main, detached]);
    if (pids.some((p) => p === undefined) || pids[0] === pids[1])
      throw new Error(`the main and the detached window do not run in renderers of their own (processes ${pids.join(', ')})`);
    await main.eval(WATCH);
    await detached.eval(WATCH);
    await sleep(500);

    const marks = (w) => w.eval('({ arrived: globalThis.__bench.arrived.length, handled: globalThis.__bench.handled.length, painted: globalThis.__bench.painted.length })');
    const at = (w, k) => w.eval(`[globalThis.__bench.arrived[${k.arrived}], globalThis.__bench.handled[${k.handled}], globalThis.__bench.painted[${k.painted}]]`);
    const r = { store: [], view: [], detachedStore: [], detachedView: [] };
    for (let u = 0; u < UPDATES; u++) {
      const [m0, d0] = [await marks(main), await marks(detached)];
      await peers.command(`dx.touch ${(u * 7919) % n}`);
      await until('the update painted', async () => (await marks(main)).painted > m0.painted && (await marks(detached)).painted > d0.painted, 30000);
      const [[ma, mh, mp], [da, dh, dp]] = [await at(main, m0), await at(detached, d0)];
      r.store.push(mh - ma);
      r.view.push(mp - mh);
      r.detachedStore.push(dh - da);
      r.detachedView.push(dp - dh);
      await sleep(150);
    }
    const header = await main.header();
    if (!header.includes(`${n}`)) throw new Error(`the main window shows "${header}" after the updates`);
    return { n, store: median(r.store), view: median(r.view), detachedStore: median(r.detachedStore), detachedView: median(r.detachedView),
      each: r.view, load: load() };
  } finally {
    // A size that failed half-way leaves the next one the peer's plain account.
    await peers.command('dx.orders 0').catch(() => {});
    for (const w of windows) await w.close().catch(() => {});
    await front.close();
    day.done();
  }
}

const peers = await startPeers(path.resolve(opt.peers), path.join(opt.logs, 'orders-paint-bench-peers.log'));
const browser = await startChromium();
const sides = [['after', path.resolve(opt.front)]];
if (opt.before) sides.unshift(['before', path.resolve(opt.before)]);
try {
  console.log(`DevTools network domain ${opt.network ? 'on' : 'off'} | load ${load()}`);
  await runRounds({
    runs: RUNS,
    sizes: SIZES,
    sides,
    measure: (exe, n) => oneSize(browser, peers, exe, n),
    line: (r) =>
      `main: arrival to handled ${f(r.store)} ms, handled to painted ${f(r.view)} ms ` +
        `(each: ${r.each.map((x) => f(x, 0)).join(' ')}) | detached: ${f(r.detachedStore)} ms, ${f(r.detachedView)} ms | load ${r.load}`,
    summary: (m) =>
      `main: arrival to handled ${f(m((r) => r.store))} ms, handled to painted ${f(m((r) => r.view))} ms | ` +
        `detached: ${f(m((r) => r.detachedStore))} ms, ${f(m((r) => r.detachedView))} ms`,
  });
} finally {
  await browser.close();
  await peers.stop();
}
