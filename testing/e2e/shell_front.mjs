// End-to-end test of the shell over the loopback test front: the real back end and the
// embedded page in Debian's Chromium. Checks the start-up title, command round trips with
// their error texts, events reaching the page, a panel opened and closed, the front's
// admission rules, and the exit.
//   node shell_front.mjs <test_front executable> <ui folder>

import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

import { launchBrowser } from './lib/browser.mjs';
import { steps } from './lib/steps.mjs';

const [exe, uiDir] = process.argv.slice(2).map((p) => path.resolve(p));
const STEP_MS = Number(process.env.E2E_STEP_TIMEOUT_MS ?? 15000);
// Short of ctest's limit, so the test stops the program itself when it runs out of time.
const OVERALL_MS = 170000;
const BUILD_TEXT = '0.1.1423 (4a35bf83-dirty)';

const { check, until } = steps(STEP_MS);

/** A raw request with chosen headers, for the admission checks. */
function rawRequest(port, { method = 'GET', pathName = '/', headers = {} }) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: pathName, headers }, (res) => {
      res.resume();
      res.on('end', () => resolve(res.statusCode));
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve(res.statusCode);
    });
    req.on('error', reject);
    req.end();
  });
}

// The program under test, stopped before this one exits, whichever way it does.
let child = null;
let exited = null;
async function stopChild() {
  if (child && child.exitCode === null && child.signalCode === null) {
    child.kill('SIGTERM');
    const hard = setTimeout(() => child.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(hard);
  }
}

async function main() {
  const home = await mkdtemp(path.join(tmpdir(), 'morvalen2-e2e-'));
  const env = { PATH: process.env.PATH, HOME: home, XDG_CONFIG_HOME: path.join(home, 'config'),
    XDG_DATA_HOME: path.join(home, 'data'), NO_COLOR: '1' };
  child = spawn(exe, [], { cwd: home, env, stdio: ['ignore', 'pipe', 'pipe'] });
  exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  let stderr = '';
  child.stderr.on('data', (d) => (stderr += d));
  const lines = readline.createInterface({ input: child.stdout });
  // One listener from the start: the log lines can come in the same chunk as the address.
  const logLines = [];
  let address = null;
  const url = await new Promise((resolve, reject) => {
    lines.on('line', (l) => {
      if (address === null) {
        address = l;
        resolve(l);
      } else {
        logLines.push(l);
      }
    });
    child.once('exit', () => reject(new Error('test front ended before printing its address')));
  });
  const base = new URL(url);
  const token = base.searchParams.get('token');
  const port = Number(base.port);
  check(base.hostname === '127.0.0.1' && /^[0-9a-f]{32}$/.test(token), 'address on 127.0.0.1 with a token');

  const windowsOf = async (page) =>
    page.evaluate(async () => (await fetch('/__test/windows')).json());

  let browser;
  try {
    browser = await launchBrowser(uiDir);
    const { context } = browser;
    const page = context.pages()[0] ?? (await context.newPage());
    const problems = [];
    page.on('pageerror', (e) => problems.push(String(e)));
    page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
    await page.goto(url);

    // Start-up title: the page asks the back end for the build text and titles its window.
    const title = await until('the window title', async () => {
      const main = (await windowsOf(page)).find((w) => w.label === 'main');
      return main && main.title !== 'morvalen2' ? main.title : null;
    });
    check(title === `morValen2 v${BUILD_TEXT}`, `start-up title "${title}"`);
    await until('the page bridge', () => page.evaluate(() => !!globalThis.__morvalenLoopback));

    const invoke = (cmd, args) =>
      page.evaluate(async ([c, a]) => {
        try {
          return { ok: true, value: await globalThis.__morvalenLoopback.invoke(c, a) };
        } catch (e) {
          return { ok: false, error: e };
        }
      }, [cmd, args]);

    // Command round trips, success and failure texts.
    let r = await invoke('get_version');
    check(r.ok && r.value === BUILD_TEXT, 'get_version answers the build text');
    r = await invoke('get_ui_settings');
    check(r.ok && typeof r.value.splash_timeout_secs === 'number', 'get_ui_settings answers the settings record');
    r = await invoke('Get_Version');
    check(!r.ok && r.error === 'Command Get_Version not found', 'an unknown name is refused');
    r = await invoke('set_l2_depth', { depth: 12.5 });
    check(!r.ok && r.error === 'invalid args `depth` for command `set_l2_depth`: invalid type: floating point `12.5`, expected u64',
      'a fraction where an integer is due is refused');
    r = await invoke('switch_account', {});
    check(!r.ok && r.error.endsWith('command switch_account missing required key accountId'), 'a missing key is refused');

    // A panel opened: the back end builds the window; its page connects under its label.
    const closed = page.evaluate(() => new Promise((resolve) => {
      globalThis.__morvalenLoopback.listen('detached-panel-closed', (p) => resolve(p));
    }));
    r = await invoke('open_detached_panel', { alwaysOnTop: true });
    check(r.ok && r.value === null, 'open_detached_panel answers null');
    let panel = (await windowsOf(page)).find((w) => w.label === 'detached-panel');
    check(panel && panel.visible && panel.alwaysOnTop && panel.title === 'Positions & Orders',
      'the detached panel is shown and pinned');
    const panelPage = await context.newPage();
    panelPage.on('pageerror', (e) => problems.push(String(e)));
    await panelPage.goto(`${base.origin}/index.html?view=detached&token=${token}`);
    await until('the panel page bridge', () => panelPage.evaluate(() => !!globalThis.__morvalenLoopback));
    const label = await panelPage.evaluate(() => globalThis.__morvalenLoopback.invoke('diag_get_window_label').catch((e) => e));
    check(typeof label === 'string', 'the panel page reaches the back end');

    // ... and closed by the user: hidden, and every window hears of it.
    const closeAnswer = await page.evaluate(async () =>
      (await fetch('/__test/close?label=detached-panel', { method: 'POST' })).text());
    check(closeAnswer === 'prevented', 'the close of a panel is refused');
    const payload = await Promise.race([closed, new Promise((_, j) => setTimeout(() => j(new Error('FAILED: no detached-panel-closed event')), STEP_MS))]);
    check(payload === null, 'detached-panel-closed reached the main page with a null payload');
    panel = (await windowsOf(page)).find((w) => w.label === 'detached-panel');
    check(panel && !panel.visible && panel.handlers === 1, 'the panel is hidden, not destroyed');
    r = await invoke('open_detached_panel', { alwaysOnTop: false });
    panel = (await windowsOf(page)).find((w) => w.label === 'detached-panel');
    check(r.ok && panel.visible && !panel.alwaysOnTop && panel.handlers === 1, 'reopened: same window, no second handler');

    // Admission: token, Host and Origin.
    check((await rawRequest(port, { pathName: '/index.html', headers: { Host: `127.0.0.1:${port}` } })) === 403,
      'a request without the token is refused');
    check((await rawRequest(port, { pathName: `/index.html?token=${token}`, headers: { Host: `evil.example:${port}` } })) === 403,
      'a foreign Host is refused');
    check((await rawRequest(port, { pathName: `/index.html?token=${token}`, headers: { Host: `127.0.0.1:${port}`, Origin: 'http://evil.example' } })) === 403,
      'a foreign Origin is refused');
    const upgrade = { Host: `127.0.0.1:${port}`, Connection: 'Upgrade', Upgrade: 'websocket',
      'Sec-WebSocket-Version': '13', 'Sec-WebSocket-Key': 'dGhlIHNhbXBsZSBub25jZQ==' };
    check((await rawRequest(port, { pathName: `/ws?token=${token}&label=main`, headers: { ...upgrade, Origin: 'http://evil.example' } })) === 403,
      'a WebSocket from a foreign Origin is refused');
    check((await rawRequest(port, { pathName: `/ws?token=${token}&label=main`, headers: { ...upgrade, Origin: base.origin } })) === 101,
      'a WebSocket from the own origin is accepted');

    check(problems.length === 0, `no page errors ${problems.join(' | ')}`);

    // Exit: close_window ends the program with code 0.
    invoke('close_window').catch(() => {});
    const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('timeout'), STEP_MS))]);
    check(code === 0, `close_window ends the program with code 0 (${code})`);
    check(logLines.some((l) => l.includes('Starting morvalen2 v' + BUILD_TEXT)), 'the start-up line was logged');
  } catch (e) {
    console.error(stderr);
    throw e;
  } finally {
    if (browser) await browser.close();
    // Its files are removed only once it has ended.
    await stopChild();
    await rm(home, { recursive: true, force: true });
  }
}

const timer = setTimeout(async () => {
  console.error('FAILED: the end-to-end test ran out of time');
  await stopChild();
  process.exit(1);
}, OVERALL_MS);
main().then(() => {
  clearTimeout(timer);
  console.log('shell front: all checks passed');
}, (e) => {
  console.error(e.message ?? e);
  process.exit(1);
});
