// WebKitGTK 4.1, the engine the desktop program embeds, through its WebDriver and MiniBrowser
// on a private virtual X server, in a private D-Bus session with a throw-away home, set up as
// the desktop program sets up its views (software painting when there is no GPU, damage-based
// compositing, no page cache). A fresh browser per window.
//
// WebKit lets no page read its JS heap or force a collection, so there is no heap figure;
// instead the growth of the web processes' RSS and PSS (smaps_rollup) is reported, without a
// forced collection.

import { spawn, spawnSync } from 'node:child_process';
import { closeSync, existsSync, openSync, readFileSync, readdirSync } from 'node:fs';
import { copyFile, mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { FIXTURE_BRIDGE } from '../tests/browser/harness.mjs';
import { benchAnswers } from './orders-measure.mjs';
import { VIEWPORTS } from './engine-chromium.mjs';
import { driverReady, newSession } from './webdriver.mjs';

export const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
export const WEBDRIVER = '/usr/bin/WebKitWebDriver';
// The page opened instead of index.html: the same document with the fixture bridge and the
// bench's answers loaded before the page's script (what Playwright's init scripts do).
const DOCUMENT = 'bench-webkitgtk.html';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function softwareRendering() {
  try {
    return !readdirSync('/dev/dri').some((f) => f.startsWith('renderD'));
  } catch {
    return true;
  }
}

const freePort = () =>
  new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });

async function startXvfb(work) {
  const fdFile = path.join(work, 'display');
  const fd = openSync(fdFile, 'w');
  const log = openSync(path.join(work, 'xvfb.log'), 'w');
  // Large enough for the main window's 1280x1000 view and the browser's own bar.
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1200x24', '-nolisten', 'tcp', '-nolisten', 'unix', '-listen', 'local'], {
    stdio: ['ignore', log, log, fd],
  });
  closeSync(fd);
  closeSync(log);
  let failed;
  xvfb.once('error', (e) => (failed = e));
  for (let i = 0; i < 100 && !failed && xvfb.exitCode === null; i++) {
    const text = readFileSync(fdFile, 'utf8').trim();
    if (text) return { xvfb, display: `:${text}` };
    await sleep(100);
  }
  xvfb.kill();
  throw new Error(`Xvfb did not start: ${failed?.message ?? readFileSync(path.join(work, 'xvfb.log'), 'utf8')}`);
}

// Process ids of the processes under `root` (itself included), read from /proc.
function descendants(root) {
  const out = [root];
  for (let i = 0; i < out.length; i++) {
    try {
      for (const task of readdirSync(`/proc/${out[i]}/task`)) {
        const kids = readFileSync(`/proc/${out[i]}/task/${task}/children`, 'utf8').trim();
        if (kids) out.push(...kids.split(/\s+/).map(Number));
      }
    } catch {
      // The process ended meanwhile.
    }
  }
  return out;
}

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
};

function rollup(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const kb = (k) => Number(new RegExp(`^${k}:\\s+(\\d+) kB`, 'm').exec(text)?.[1] ?? NaN) * 1024;
    return { rss: kb('Rss'), pss: kb('Pss') };
  } catch {
    return { rss: NaN, pss: NaN };
  }
}

export async function startWebKitGtk() {
  for (const exe of [MINIBROWSER, WEBDRIVER])
    if (!existsSync(exe)) throw new Error(`${exe} is missing (packages libwebkit2gtk-4.1-0 and webkit2gtk-driver)`);
  const work = await mkdtemp(path.join(tmpdir(), 'morvalen2-bench-webkit-'));
  // [child, whether it leads a process group of its own]
  const procs = [];
  const stop = () => {
    for (const [p, group] of procs.splice(0).reverse()) {
      try {
        process.kill(group ? -p.pid : p.pid, 'SIGTERM');
      } catch {
        // Already gone.
      }
    }
  };
  process.once('exit', stop);
  try {
    const { xvfb, display } = await startXvfb(work);
    procs.push([xvfb, false]);
    // The browser's bar holds no narrower than some 450 px in the default theme; its own
    // buttons and entry made compact let a window be as narrow as the detached one. The page's
    // controls are drawn by WebKit, not by GTK, and keep their size.
    await mkdir(path.join(work, 'home', '.config', 'gtk-3.0'), { recursive: true });
    await writeFile(path.join(work, 'home', '.config', 'gtk-3.0', 'gtk.css'), 'button, entry { min-width: 0; min-height: 0; padding: 0; margin: 0; }\n');
    const software = softwareRendering();
    const env = {
      ...process.env,
      DISPLAY: display,
      HOME: path.join(work, 'home'),
      XDG_CONFIG_HOME: path.join(work, 'home', '.config'),
      XDG_DATA_HOME: path.join(work, 'home', '.local', 'share'),
      XDG_CACHE_HOME: path.join(work, 'home', '.cache'),
      GDK_BACKEND: 'x11',
      ...(software ? { WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1', GDK_GL: 'disable' } : {}),
    };
    delete env.WAYLAND_DISPLAY;
    const port = await freePort();
    const log = openSync(path.join(work, 'webdriver.log'), 'w');
    // Its own process group, so the browser and its web processes end with it.
    const driver = spawn('dbus-run-session', ['--', WEBDRIVER, `--port=${port}`], { env, stdio: ['ignore', log, log], detached: true });
    closeSync(log);
    let failed;
    driver.once('error', (e) => (failed = e));
    procs.push([driver, true]);
    for (let i = 0; !(await driverReady(port)); i++) {
      if (i > 100 || failed || driver.exitCode !== null)
        throw new Error(`WebKitWebDriver did not start: ${failed?.message ?? readFileSync(path.join(work, 'webdriver.log'), 'utf8')}`);
      await sleep(100);
    }
    const args = ['--automation', '--enable-page-cache=false', ...(software ? ['--features=+UseDamagingInformationForCompositing'] : [])];
    const version = spawnSync(MINIBROWSER, ['--version'], { env, encoding: 'utf8' }).stdout.trim();
    return {
      name: 'webkitgtk',
      about: async () => `${version || 'WebKitGTK'} (MiniBrowser ${args.join(' ')}, WebKitWebDriver, Xvfb${software ? ', software painting' : ''})`,
      prepare: (outDir) => prepare(outDir),
      open: (base, view) => openWindow(port, driver.pid, args, base, view),
      close: async () => {
        stop();
        await rm(work, { recursive: true, force: true }).catch(() => {});
      },
    };
  } catch (e) {
    stop();
    await rm(work, { recursive: true, force: true }).catch(() => {});
    throw e;
  }
}

async function prepare(outDir) {
  await mkdir(path.join(outDir, '__bench'), { recursive: true });
  await copyFile(FIXTURE_BRIDGE, path.join(outDir, '__bench', 'fixture-bridge.js'));
  const init = `localStorage.clear();
localStorage.setItem('morvalen2-layout', 'standard');
for (const [c, v] of Object.entries(${JSON.stringify(benchAnswers())})) globalThis.__fx.answer(c, v);
`;
  await writeFile(path.join(outDir, '__bench', 'init.js'), init);
  const html = await readFile(path.join(outDir, 'index.html'), 'utf8');
  const at = html.indexOf('<script');
  if (at < 0) throw new Error(`no script in ${outDir}/index.html`);
  const tags = '<script src="/__bench/fixture-bridge.js"></script><script src="/__bench/init.js"></script>';
  await writeFile(path.join(outDir, DOCUMENT), html.slice(0, at) + tags + html.slice(at));
}

const miniBrowsers = (driverPid) => new Set(descendants(driverPid).filter((p) => comm(p) === 'MiniBrowser'));

async function openWindow(port, driverPid, args, base, view) {
  const before = miniBrowsers(driverPid);
  const s = await newSession(port, { 'webkitgtk:browserOptions': { binary: MINIBROWSER, args } });
  try {
    const browser = [...miniBrowsers(driverPid)].find((p) => !before.has(p));
    if (!browser) throw new Error('the new session has no browser process of its own');
    await s.setTimeouts({ script: 30 * 60_000, pageLoad: 60_000 });
    // The window's rectangle holds the browser's bar too: size it until the view has the size asked.
    const want = VIEWPORTS[view];
    let rect = { ...want };
    for (let i = 0; i < 3; i++) {
      await s.setWindowRect({ x: 0, y: 0, ...rect });
      await sleep(100);
      const [w, h] = await s.evaluate(() => [innerWidth, innerHeight]);
      if (w === want.width && h === want.height) break;
      rect = { width: rect.width + want.width - w, height: rect.height + want.height - h };
      if (i === 2) throw new Error(`the ${view} window's view is ${w}x${h}, not ${want.width}x${want.height}`);
    }
    await s.navigate(`${base}/${DOCUMENT}${view === 'detached' ? '?view=detached' : ''}`);
    const present = (id) => document.querySelector(`[data-testid="${id}"]`) !== null;
    if (view === 'main') {
      await s.waitFor(present, 'splash', 'the splash');
      await sleep(100);
      await s.press('x');
      await s.waitFor((id) => document.querySelector(`[data-testid="${id}"]`) === null, 'splash', 'the splash to close');
      // The positions and orders panes are shown by their hotkey.
      await s.press('o');
    }
    await s.waitFor(present, 'orders-panel', 'the orders panel');
    return {
      evaluate: (fn, arg) => s.evaluate(fn, arg),
      memory: async () => {
        // No collection can be forced: give the engine's own timers a moment.
        await sleep(1000);
        // The kernel keeps 15 characters of a process's name.
        const web = descendants(browser).filter((p) => comm(p).startsWith('WebKitWebProces'));
        const m = web.length ? { rss: 0, pss: 0 } : { rss: NaN, pss: NaN };
        for (const p of web) {
          const r = rollup(p);
          m.rss += r.rss;
          m.pss += r.pss;
        }
        return m;
      },
      close: () => s.close().catch(() => {}),
    };
  } catch (e) {
    await s.close().catch(() => {});
    throw e;
  }
}
