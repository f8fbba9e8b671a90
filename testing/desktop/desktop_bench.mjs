// Speed of the desktop program as users run it (a program to run by hand, not a test): the
// shipped `morvalen2` on a virtual X server, with its web process and network process, against
// the fake depth service of the end-to-end peers. Each figure is the median of --runs runs,
// printed with every run's figure and the machine's load average beside it:
//   - exec to the toolbar drawn, seen in the window's pixels on the X server;
//   - idle, no symbol: CPU of the program and of its WebKit processes;
//   - memory after 10 s idle: RSS and PSS of each process (smaps_rollup);
//   - a symbol open (typed into the toolbar), its book sent once and shown on the ladder (seen
//     in the window's pixels; a run whose ladder does not show it fails), nothing arriving: CPU;
//   - depth at --rate updates/s (the ladder every 100 ms): CPU of each process.
// CPU is in percent of one core.
//
// Started by desktop_bench.sh, which gives it a private mount namespace (the peers' test CA is
// added to the system bundle there, so the shipped program verifies the QUIC depth service as
// it would any other) and a private D-Bus session with a throw-away keyring and folders.
//
//   node desktop_bench.mjs --exe EXE --helper X11_WINDOW --peers E2E_PEERS [--runs 5]
//        [--rate 10000] [--seconds 10] [--cpus LIST] [--logs DIR] [--before EXE]
//        [--only start,idle,open,depth] [--shots] [--hold SECONDS]
// --before: a second build (say, of main) run in turn with --exe, run for run, so both see
// the same load; --before-env/--after-env NAME=VALUE (repeatable) set the environment of one
// side, e.g. to compare a WebKit setting on one build. --shots keeps a picture of the window with the symbol open;
// --hold waits that long with the symbol open, naming the display and the processes.

import { spawn, spawnSync } from 'node:child_process';
import { createWriteStream, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { startPeers } from '../e2e/lib/processes.mjs';

const { values: opt } = parseArgs({
  options: {
    exe: { type: 'string' }, helper: { type: 'string' }, peers: { type: 'string' },
    runs: { type: 'string', default: '5' }, rate: { type: 'string', default: '10000' },
    seconds: { type: 'string', default: '10' }, cpus: { type: 'string' },
    logs: { type: 'string', default: '/tmp/desktop-bench' }, only: { type: 'string' },
    before: { type: 'string' }, shots: { type: 'boolean' }, hold: { type: 'string' },
    'before-env': { type: 'string', multiple: true }, 'after-env': { type: 'string', multiple: true },
  },
});
if (!opt.exe || !opt.helper || !opt.peers) {
  console.error('usage: node desktop_bench.mjs --exe EXE --helper X11_WINDOW --peers E2E_PEERS [--runs N] [--rate N] [--seconds S] [--cpus LIST]');
  process.exit(2);
}
const RUNS = Number(opt.runs);
const RATE = Number(opt.rate);
const SECONDS = Number(opt.seconds);
const TICKS = 100; // USER_HZ
mkdirSync(opt.logs, { recursive: true });

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const fmt = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// ---- processes ------------------------------------------------------------------------------

function children() {
  const byParent = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const stat = readFileSync(`/proc/${d}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!byParent.has(ppid)) byParent.set(ppid, []);
      byParent.get(ppid).push(Number(d));
    } catch {
      // gone meanwhile
    }
  }
  return byParent;
}

/** The program and every process under it, by kind: program, web, network, other. */
function tree(pid) {
  const byParent = children();
  const out = [];
  const walk = (p) => {
    let comm = '';
    try {
      comm = readFileSync(`/proc/${p}/comm`, 'utf8').trim();
    } catch {
      return;
    }
    const kind = p === pid ? 'program' : comm.startsWith('WebKitWebProces') ? 'web'
      : comm.startsWith('WebKitNetworkP') ? 'network' : 'other';
    out.push({ pid: p, kind, comm });
    for (const c of byParent.get(p) ?? []) walk(c);
  };
  walk(pid);
  return out;
}

function cpuTicks(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    return Number(f[11]) + Number(f[12]); // utime + stime, all threads
  } catch {
    return NaN;
  }
}

/** CPU share of each kind of process over `ms`, percent of one core. */
async function cpuShares(pid, ms) {
  const procs = tree(pid);
  const before = procs.map((p) => cpuTicks(p.pid));
  const t0 = process.hrtime.bigint();
  await sleep(ms);
  const secs = Number(process.hrtime.bigint() - t0) / 1e9;
  const shares = { program: 0, web: 0, network: 0, other: 0 };
  procs.forEach((p, i) => {
    const d = cpuTicks(p.pid) - before[i];
    if (Number.isFinite(d)) shares[p.kind] += (d / TICKS / secs) * 100;
  });
  shares.total = shares.program + shares.web + shares.network + shares.other;
  shares.load = load();
  return shares;
}

function memory(pid) {
  const mem = {};
  for (const p of tree(pid)) {
    let text = '';
    try {
      text = readFileSync(`/proc/${p.pid}/smaps_rollup`, 'utf8');
    } catch {
      continue;
    }
    const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? 0);
    const m = (mem[p.kind] ??= { rss: 0, pss: 0 });
    m.rss += kb('Rss') / 1024;
    m.pss += kb('Pss') / 1024;
  }
  mem.total = { rss: 0, pss: 0 };
  for (const [k, v] of Object.entries(mem)) {
    if (k === 'total') continue;
    mem.total.rss += v.rss;
    mem.total.pss += v.pss;
  }
  mem.load = load();
  return mem;
}

// ---- the X server and the program -----------------------------------------------------------

async function startXvfb() {
  const r = spawnSync('sh', ['-c', 'command -v Xvfb']);
  if (r.status !== 0) throw new Error('Xvfb is not installed (./dev setup)');
  const dir = path.join(opt.logs, 'x');
  mkdirSync(dir, { recursive: true });
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp',
    '-nolisten', 'unix', '-listen', 'local'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const display = await new Promise((resolve, reject) => {
    let text = '';
    child.stdio[3].on('data', (b) => {
      text += b;
      if (text.includes('\n')) resolve(`:${text.trim()}`);
    });
    child.once('exit', () => reject(new Error('Xvfb ended before it named its display')));
  });
  return { display, stop: () => child.kill() };
}

const TITLE = 'morvalen2|morValen2';

function helper(display, args) {
  return new Promise((resolve) => {
    const child = spawn(opt.helper, args, { env: { ...process.env, DISPLAY: display }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (b) => (out += b));
    child.stderr.on('data', (b) => (err += b));
    child.once('exit', (code) => resolve({ code, out: out.trim(), err: err.trim() }));
  });
}

let runNo = 0;
/** Starts the program; resolves once its toolbar is drawn, with the time from exec to it. */
async function startProgram(display, exe, extraEnv = {}) {
  runNo += 1;
  const watcher = helper(display, ['wait-toolbar', TITLE, '60000']);
  await sleep(50); // the watcher is polling before the program starts
  const log = createWriteStream(path.join(opt.logs, `program-${runNo}.log`));
  const env = { ...process.env, DISPLAY: display, NO_COLOR: '1', ...extraEnv };
  const cmd = opt.cpus ? 'taskset' : exe;
  const args = opt.cpus ? ['-c', opt.cpus, exe] : [];
  const t0 = process.hrtime.bigint();
  const child = spawn(cmd, args, { env, cwd: process.env.HOME, stdio: ['ignore', 'pipe', 'pipe'] });
  child.stdout.pipe(log);
  child.stderr.pipe(log);
  const exited = new Promise((resolve) => child.once('exit', (code) => resolve(code)));
  const seen = await watcher;
  if (seen.code !== 0) {
    child.kill();
    throw new Error(`no toolbar drawn: ${seen.err}`);
  }
  const startMs = Number(BigInt(seen.out) - t0) / 1e6;
  return {
    pid: child.pid,
    startMs,
    async close() {
      const win = await helper(display, ['wait-title', TITLE, '5000']);
      if (win.code === 0) await helper(display, ['close', win.out]);
      const t = setTimeout(() => child.kill('SIGKILL'), 15000);
      await exited;
      clearTimeout(t);
      log.end();
    },
  };
}

// ---- the depth service ----------------------------------------------------------------------

/** The system bundle plus the peers' CA, over the system bundle in this mount namespace. */
function trustTestCa(caFile) {
  const system = '/etc/ssl/certs/ca-certificates.crt';
  const bundle = path.join(opt.logs, 'ca-bundle.crt');
  writeFileSync(bundle, readFileSync(system, 'utf8') + '\n' + readFileSync(caFile, 'utf8'));
  const r = spawnSync('mount', ['--bind', bundle, system], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`cannot bind the CA bundle (run under desktop_bench.sh): ${r.stderr}`);
}

function writeSettings(ports) {
  const dir = path.join(process.env.XDG_CONFIG_HOME, 'morvalen2');
  mkdirSync(dir, { recursive: true });
  writeFileSync(path.join(dir, 'config.toml'), [
    '[broker]', 'broker_type = "dxtrade"', 'base_url = ""', '',
    '[account]', 'allow_live = false', '',
    '[l2]', 'depth = 10', 'protocol = "quic"', `remote = "wss://127.0.0.1:${ports.ws}/api/ws/l2"`,
    `quic_url = "quic://127.0.0.1:${ports.quic}"`, 'luld_enabled = false', 'tunnel_quic_url = ""',
    'tunnel_ibkr_host = ""', 'broker_tunnel = false', 'market_data_source = "ibkr"', '',
    '[ui]', 'splash_timeout_secs = 60', 'auto_connect_broker = false', 'auto_reconnect = false', '',
    '[orders]', 'default_order_type = "limit"', 'default_quantity = 1.0', 'default_tif = "DAY"',
    'default_price_offset = 0.0', 'close_order_type = "limit"', 'close_price_offset = 0.0', '',
    '[debug]', 'log_file = "./morvalen2-debug.log"', 'dx_keepalive_secs = 0', 'dx_http_refresh_secs = 0',
    'dx_periodic_log_secs = 30', 'dx_wire_log_enabled = false', 'dx_reuse_http_session = true',
    'dx_reuse_tracking_id = true',
    '',
  ].join('\n'));
}

// The page's bid and ask colours: the ladder's prices and sizes are drawn in them.
const BID_COLOUR = '33ff77';
const ASK_COLOUR = 'ff4455';
// Pixels of each colour that the book's five bid and five ask rows add at the least.
const BOOK_PIXELS = 150;

async function colourCounts(display) {
  const r = await helper(display, ['colour-count', TITLE, `${BID_COLOUR},${ASK_COLOUR}`, '24']);
  if (r.code !== 0) return null;
  const [bid, ask] = r.out.split(' ').map(Number);
  return { bid, ask };
}

/** The symbol's subscription on one open connection of the service. */
async function subscribed(peers, symbol) {
  const conns = await peers.json('depth.lines');
  return conns.filter((c) => !c.closed && c.lines.some((l) => {
    try {
      const j = JSON.parse(l);
      return j.action === 'subscribe' && j.symbol === symbol;
    } catch {
      return false;
    }
  })).length;
}

/**
 * Types the symbol into the toolbar, waits for its subscription, sends the book once and
 * waits until the ladder shows it. Resolves with null, or with why the symbol is not open.
 */
async function openSymbol(display, peers, symbol) {
  // Dismiss the hotkey splash with a click, then Tab to the symbol field past the connect button.
  await helper(display, ['click', TITLE, '700', '500']);
  await sleep(600);
  await helper(display, ['keys', 'Tab', 'Tab', ...symbol.toLowerCase().split(''), 'Return']);
  let subs = 0;
  for (let i = 0; i < 100 && subs === 0; i++) {
    subs = await subscribed(peers, symbol);
    if (!subs) await sleep(100);
  }
  if (subs !== 1) return subs ? `${subs} connections subscribed ${symbol}, not one` : `${symbol} was never subscribed`;
  // The ladder's colours before the book: the order bar and the rest of the page draw some.
  await sleep(500);
  const before = await colourCounts(display);
  if (!before) return 'the window could not be read';
  const reached = Number(await peers.command(`depth.book ${symbol} 100`));
  if (reached !== 1) return `the book reached ${reached} connections, not the run's one`;
  let now = before;
  for (let i = 0; i < 50; i++) {
    await sleep(100);
    now = (await colourCounts(display)) ?? now;
    if (now.bid - before.bid >= BOOK_PIXELS && now.ask - before.ask >= BOOK_PIXELS) return null;
  }
  return `the ladder does not show the book (bid/ask pixels ${before.bid}/${before.ask} before it, ${now.bid}/${now.ask} 5 s after)`;
}

// ---- the runs -------------------------------------------------------------------------------

const want = (name) => !opt.only || opt.only.split(',').includes(name);
const x = await startXvfb();
const peers = await startPeers(path.resolve(opt.peers), path.join(opt.logs, 'peers.log'));
const envOf = (list) => Object.fromEntries((list ?? []).map((kv) => [kv.slice(0, kv.indexOf('=')), kv.slice(kv.indexOf('=') + 1)]));
const twoWays = opt.before || opt['before-env'] || opt['after-env'];
const builds = twoWays
  ? [['before', opt.before ?? opt.exe, envOf(opt['before-env'])], ['after', opt.exe, envOf(opt['after-env'])]]
  : [['', opt.exe, {}]];
const results = Object.fromEntries(builds.map(([label]) => [label, { start: [], idle: [], mem: [], open: [], depth: [] }]));

// Every run's program gets a service of its own: the program before it ends without closing
// its connection, which the service would otherwise count, and send the book to, until its idle
// time-out.
async function freshService() {
  await peers.command('depth.restart');
}

/** One run; resolves with null or with why the run failed (its figures are then left out). */
async function runOnce(exe, extraEnv, rows, run) {
  await freshService();
  const program = await startProgram(x.display, exe, extraEnv);
  const taken = { start: { ms: program.startMs, load: load() } };
  let failure = null;
  if (want('idle') || want('mem') || want('open') || want('depth')) {
    await helper(x.display, ['click', TITLE, '700', '500']); // the splash goes, as a user would
    await sleep(2000);
    if (want('idle')) taken.idle = await cpuShares(program.pid, 8000);
    else await sleep(8000);
    taken.mem = memory(program.pid);
    if (want('open') || want('depth')) {
      const why = await openSymbol(x.display, peers, 'AAPL');
      if (why) {
        failure = `${why} (see ${opt.logs}/program-${runNo}.log)`;
      } else {
        await sleep(2000);
        if (opt.shots) spawnSync('import', ['-window', 'root', path.join(opt.logs, `open-${runNo}.png`)], { env: { ...process.env, DISPLAY: x.display } });
        if (opt.hold) {
          // Time to look at the program from outside (perf, pictures) with the symbol open.
          const web = tree(program.pid).filter((p) => p.kind === 'web').map((p) => p.pid);
          console.log(`holding ${opt.hold} s: DISPLAY=${x.display} program ${program.pid} web process ${web.join(' ')}`);
          await sleep(Number(opt.hold) * 1000);
        }
        if (want('open')) taken.open = await cpuShares(program.pid, SECONDS * 1000);
        if (want('depth')) {
          await peers.command(`depth.rate AAPL ${RATE} ${(SECONDS + 2) * 1000}`);
          await sleep(1000);
          taken.depth = await cpuShares(program.pid, SECONDS * 1000);
          await peers.command('depth.rate.wait');
        }
      }
    }
  }
  await program.close();
  if (!failure)
    for (const [k, v] of Object.entries(taken)) rows[k].push({ ...v, run });
  return { ms: program.startMs, failure };
}

const failures = [];
try {
  trustTestCa(peers.ports.ca);
  writeSettings(peers.ports);
  console.log(`${os.cpus().length} cores, load ${load()}${opt.cpus ? `, program pinned to CPUs ${opt.cpus}` : ''}`);
  // A first start makes the folders and the web view's data, as a user's earlier runs did.
  for (const [, exe, extraEnv] of builds) {
    await freshService();
    await (await startProgram(x.display, exe, extraEnv)).close();
  }
  for (let run = 1; run <= RUNS; run++) {
    for (const [label, exe, extraEnv] of builds) {
      const { ms, failure } = await runOnce(exe, extraEnv, results[label], run);
      const name = `run ${run}/${RUNS}${label ? ` ${label}` : ''}`;
      if (failure) failures.push(`${name}: ${failure}`);
      process.stdout.write(`${name} ${failure ? `FAILED: ${failure}` : 'done'} (start ${fmt(ms, 0)} ms, load ${load()})\n`);
    }
  }
} finally {
  await peers.stop();
  x.stop();
}

// Each figure: its median, then every run's figure in run order, then the load at each run.
function report(label, rows) {
  const counted = rows.start.length;
  console.log(`\n${label ? `${label}: ` : ''}medians of ${counted} runs${counted < RUNS ? ` (${RUNS - counted} failed)` : ''} (CPU in % of one core):`);
  const loads = (list) => list.map((r) => r.load.split(' ')[0]).join(' ');
  const runs = (list, f, d) => list.map((r) => fmt(f(r), d)).join(' ');
  const cpuLine = (name, list) => {
    if (!list.length) return;
    const m = (k) => fmt(median(list.map((r) => r[k])), 2);
    console.log(`${name}: total ${m('total')} % (runs ${runs(list, (r) => r.total, 2)}) (program ${m('program')} [${runs(list, (r) => r.program, 2)}], ` +
      `web process ${m('web')} [${runs(list, (r) => r.web, 2)}], network process ${m('network')}, other ${m('other')}); load ${loads(list)}`);
  };

  console.log(`exec to the toolbar drawn: ${fmt(median(rows.start.map((r) => r.ms)), 0)} ms (runs ${runs(rows.start, (r) => r.ms, 0)}); load ${loads(rows.start)}`);
  cpuLine('idle, no symbol', rows.idle);
  if (rows.mem.length) {
    const m = (kind, k) => fmt(median(rows.mem.map((r) => r[kind]?.[k] ?? NaN)), 0);
    const r = (kind, k) => runs(rows.mem, (x) => x[kind]?.[k] ?? NaN, 0);
    console.log(`memory after 10 s idle (MB): RSS total ${m('total', 'rss')} (runs ${r('total', 'rss')}) (program ${m('program', 'rss')}, web ${m('web', 'rss')}, network ${m('network', 'rss')}); ` +
      `PSS total ${m('total', 'pss')} (runs ${r('total', 'pss')}) (program ${m('program', 'pss')}, web ${m('web', 'pss')}, network ${m('network', 'pss')}); load ${loads(rows.mem)}`);
  }
  cpuLine('a symbol open, its book on the ladder, nothing arriving', rows.open);
  cpuLine(`depth at ${RATE} updates/s`, rows.depth);
}
for (const [label] of builds) report(label, results[label]);
if (failures.length) {
  console.log(`\n${failures.length} run(s) failed, their figures left out:\n  ${failures.join('\n  ')}`);
  process.exitCode = 1;
}
