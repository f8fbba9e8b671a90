// Speed of the whole workstation against the fake peers (a program to run, not a test):
//   - start-up: from starting the program to the main window answering its first command;
//   - the back end's CPU share and resident memory while idle;
//   - with the depth service sending 50k updates/s over QUIC: the lag from a datagram sent to
//     the ladder painted in the page (p50, p99), and CPU and memory under that load.
// Targets: start-up under 1 s; idle CPU under 1 %; memory under 200 MB; lag p99 under 1 ms
// beyond the 100 ms tick plus one frame.
//
//   node bench.mjs --front EXE --peers EXE --ui DIR [--rate 50000] [--seconds 5]
// Run it under platform/keyring/tests/with_keyring.sh for private folders.

import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { launchBrowser, openMain } from './lib/browser.mjs';
import { startFront, startPeers } from './lib/processes.mjs';

const { values: opt } = parseArgs({
  options: { front: { type: 'string' }, peers: { type: 'string' }, ui: { type: 'string' },
    rate: { type: 'string', default: '50000' }, seconds: { type: 'string', default: '5' },
    logs: { type: 'string', default: '/tmp' } } });
if (!opt.front || !opt.peers || !opt.ui) {
  console.error('usage: node bench.mjs --front EXE --peers EXE --ui DIR [--rate N] [--seconds S]');
  process.exit(2);
}
const RATE = Number(opt.rate);
const SECONDS = Number(opt.seconds);
const TICKS = 100; // clock ticks a second (USER_HZ) on Linux

const env = { PATH: process.env.PATH, HOME: process.env.HOME, NO_COLOR: '1' };
for (const k of ['XDG_CONFIG_HOME', 'XDG_DATA_HOME', 'XDG_RUNTIME_DIR', 'DBUS_SESSION_BUS_ADDRESS'])
  if (process.env[k]) env[k] = process.env[k];

async function cpuTicks(pid) {
  const f = (await readFile(`/proc/${pid}/stat`, 'utf8')).split(') ')[1].split(' ');
  return Number(f[11]) + Number(f[12]); // utime + stime
}
async function rssMb(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(await readFile(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
}
/** CPU share (percent of one core) of the process over `ms`. */
async function cpuShare(pid, ms) {
  const a = await cpuTicks(pid);
  await new Promise((r) => setTimeout(r, ms));
  return ((await cpuTicks(pid)) - a) / TICKS / (ms / 1000) * 100;
}
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};
const fmt = (x, d = 2) => (Number.isFinite(x) ? x.toFixed(d) : String(x));

const peers = await startPeers(path.resolve(opt.peers), path.join(opt.logs, 'bench-peers.log'));
const browser = await launchBrowser(path.resolve(opt.ui));
const frontOpts = { env, ca: peers.ports.ca, cwd: env.HOME, logPath: path.join(opt.logs, 'bench-front.log') };
try {
  // Start-up, five times.
  // Stages of each start: the back end listening, the page loaded and its bridge up, the answer.
  const startups = [];
  const listening = [];
  const loaded = [];
  for (let i = 0; i < 5; i++) {
    const front = await startFront(path.resolve(opt.front), frontOpts);
    listening.push(Date.now() - front.started);
    const page = await openMain(browser.context, front);
    loaded.push(Date.now() - front.started);
    const r = await page.invoke('get_version');
    if (!r.ok) throw new Error(`get_version failed: ${r.error}`);
    startups.push(Date.now() - front.started);
    await page.close();
    await front.close();
  }
  console.log(`start-up to the first answer: median ${pct(startups, 50)} ms, worst ${Math.max(...startups)} ms (target < 1000 ms)`);
  console.log(`  of which the back end listening: median ${pct(listening, 50)} ms; the page loaded: median ${pct(loaded, 50)} ms`);

  const front = await startFront(path.resolve(opt.front), frontOpts);
  const page = await openMain(browser.context, front);
  await new Promise((r) => setTimeout(r, 2000));
  console.log(`idle: CPU ${fmt(await cpuShare(front.pid, 5000))} % (target < 1 %), RSS ${fmt(await rssMb(front.pid), 1)} MB (target < 200 MB)`);

  const l2 = await page.invoke('save_l2_settings', {
    remote: `wss://127.0.0.1:${peers.ports.ws}/api/ws/l2`, apiKey: 'bench-key', protocol: 'quic',
    quicUrl: `quic://127.0.0.1:${peers.ports.quic}`, tunnelQuicUrl: '', tunnelIbkrHost: '',
    brokerTunnel: false, luldEnabled: false, marketDataSource: 'ibkr' });
  if (!l2.ok) throw new Error(`save_l2_settings failed: ${l2.error}`);
  const connected = await page.invoke('connect_symbol', { symbol: 'AAPL' });
  if (!connected.ok) {
    console.log(`load: not measured: connect_symbol answered "${connected.error}"`);
  } else {
    await page.evaluate(() => {
      globalThis.__painted = [];
      globalThis.__morvalenLoopback.listen('depth-update', (p) => {
        const size = p?.bids?.[0]?.total_size;
        if (typeof size === 'number') requestAnimationFrame(() => globalThis.__painted.push([size, performance.timeOrigin + performance.now()]));
      });
    });
    for (let i = 0; i < 50 && Number(await peers.command('depth.book AAPL 100')) === 0; i++)
      await new Promise((r) => setTimeout(r, 100));
    await peers.command(`depth.rate AAPL ${RATE} ${SECONDS * 1000}`);
    await new Promise((r) => setTimeout(r, 1000));
    const loadCpu = await cpuShare(front.pid, (SECONDS - 2) * 1000);
    const loadRss = await rssMb(front.pid);
    const sent = Number(await peers.command('depth.rate.wait'));
    await new Promise((r) => setTimeout(r, 300));
    const painted = (await page.evaluate(() => globalThis.__painted)).filter(([n]) => n >= 1 && n <= sent);
    console.log(`load: ${sent} updates at ${RATE}/s; CPU ${fmt(loadCpu)} %, RSS ${fmt(loadRss, 1)} MB`);
    // Paint times are epoch milliseconds, send times epoch microseconds. Two views: the update
    // each paint shows (the newest before its tick), and every 100th update sent, timed to the
    // first paint that shows it or a later one (so the wait for the tick counts).
    const times = painted.length ? await peers.json(`depth.rate.times ${painted.map(([n]) => n).join(',')}`) : [];
    const shown = painted.map(([, at], i) => at - times[i] / 1000);
    console.log(`lag of the update each paint shows, over ${shown.length} paints: p50 ${fmt(pct(shown, 50))} ms, ` +
      `p99 ${fmt(pct(shown, 99))} ms`);
    const sample = [];
    for (let k = 1; painted.length && k <= painted[painted.length - 1][0]; k += 100) sample.push(k);
    const sampleTimes = sample.length ? await peers.json(`depth.rate.times ${sample.join(',')}`) : [];
    const every = [];
    let p = 0;
    sample.forEach((k, i) => {
      while (painted[p][0] < k) p++;
      every.push(painted[p][1] - sampleTimes[i] / 1000);
    });
    console.log(`lag of every 100th update to its first paint, over ${every.length}: p50 ${fmt(pct(every, 50))} ms, ` +
      `p99 ${fmt(pct(every, 99))} ms (target p99 < 100 ms tick + one frame + 1 ms = 117.7 ms)`);
  }
  await page.close();
  await front.close();
} finally {
  await browser.close();
  await peers.stop();
}
