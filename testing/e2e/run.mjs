// Runs one end-to-end flow: the real workstation (loopback test front) against the fake peers,
// driven from the page in Chromium. The flow's HOME and XDG folders are the process's own
// (ctest runs each flow under with_keyring.sh: fresh folders and a throw-away keyring).
// Screenshots and logs go to <out>/<flow>/.
//
//   node run.mjs --flow NAME --front EXE --peers EXE --ui DIR --out DIR

import { mkdir, rm } from 'node:fs/promises';
import path from 'node:path';
import { parseArgs } from 'node:util';

import { launchBrowser } from './lib/browser.mjs';
import { FLOWS } from './flows/index.mjs';
import { startFront, startPeers } from './lib/processes.mjs';
import { steps } from './lib/steps.mjs';

const { values: opt } = parseArgs({
  options: { flow: { type: 'string' }, front: { type: 'string' }, peers: { type: 'string' },
    ui: { type: 'string' }, out: { type: 'string' } } });
for (const k of ['flow', 'front', 'peers', 'ui', 'out']) {
  if (!opt[k]) {
    console.error(`usage: node run.mjs --flow NAME --front EXE --peers EXE --ui DIR --out DIR (missing --${k})`);
    process.exit(2);
  }
}
const flow = FLOWS[opt.flow];
if (!flow) {
  console.error(`unknown flow "${opt.flow}"; flows: ${Object.keys(FLOWS).join(', ')}`);
  process.exit(2);
}
const STEP_MS = Number(process.env.E2E_STEP_TIMEOUT_MS ?? 15000);
// Short of ctest's limit, so a flow that runs out of time stops its programs itself.
const OVERALL_MS = Number(process.env.E2E_FLOW_TIMEOUT_MS ?? 220000);

const run = steps(STEP_MS);
const { check, until } = run;
// What a flow started, stopped last first, also when the flow runs out of time.
const cleanups = [];
async function cleanUp() {
  for (const c of cleanups.splice(0).reverse()) await c().catch(() => {});
}

async function main() {
  const out = path.resolve(opt.out, opt.flow);
  await rm(out, { recursive: true, force: true });
  await mkdir(out, { recursive: true });
  const home = process.env.HOME;
  const configHome = process.env.XDG_CONFIG_HOME ?? path.join(home, '.config');
  const env = { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: configHome,
    XDG_DATA_HOME: process.env.XDG_DATA_HOME ?? path.join(home, '.local/share'), NO_COLOR: '1' };
  for (const k of ['XDG_RUNTIME_DIR', 'XDG_CACHE_HOME', 'DBUS_SESSION_BUS_ADDRESS', 'ASAN_OPTIONS', 'UBSAN_OPTIONS'])
    if (process.env[k]) env[k] = process.env[k];

  let shots = 0;
  const pages = new Set();
  const ctx = {
    name: opt.flow, out, home, env, check, until, STEP_MS,
    configDir: path.join(configHome, 'morvalen2'),
    browser: null,
    peers: null,
    async startPeers() {
      ctx.peers = await startPeers(path.resolve(opt.peers), path.join(out, 'peers.log'));
      cleanups.push(() => ctx.peers.stop());
      return ctx.peers;
    },
    /** A front process; `n` numbers the starts of one flow in the log file. */
    async startFront({ ca = ctx.peers?.ports.ca, extraArgs = [] } = {}) {
      const front = await startFront(path.resolve(opt.front),
        { env, ca, cwd: home, logPath: path.join(out, 'front.log'), extraArgs });
      cleanups.push(() => front.close());
      return front;
    },
    track(page) {
      pages.add(page);
      return page;
    },
    async shot(page, name) {
      shots += 1;
      await page.screenshot({ path: path.join(out, `${String(shots).padStart(2, '0')}-${name}.png`) });
    },
  };
  try {
    ctx.browser = await launchBrowser(path.resolve(opt.ui));
    cleanups.push(() => ctx.browser.close());
    await flow(ctx);
  } catch (e) {
    for (const p of pages) {
      if (!p.isClosed()) await ctx.shot(p, 'failure').catch(() => {});
    }
    throw e;
  } finally {
    await cleanUp();
  }
}

// The programs the flow started are stopped before the exit, so none outlives the run.
const timer = setTimeout(async () => {
  console.error(`FAILED: flow ${opt.flow} ran out of time (${OVERALL_MS} ms)`);
  await cleanUp();
  process.exit(1);
}, OVERALL_MS);
main().then(() => {
  clearTimeout(timer);
  console.log(`e2e ${opt.flow}: ${run.passed} passed, 0 failed`);
}, (e) => {
  clearTimeout(timer);
  console.error(e?.stack ?? e);
  console.log(`e2e ${opt.flow}: ${run.passed} passed, 1 failed`);
  process.exit(1);
});
