// Debian's Chromium through playwright-core, one private profile per flow, and the page of a
// running front with every WebSocket frame it receives kept for the secret checks.

import { createRequire } from 'node:module';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';

const FLAGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync'];

export async function launchBrowser(uiDir) {
  const { chromium } = createRequire(path.resolve(uiDir, 'package.json'))('playwright-core');
  const profile = await mkdtemp(path.join(tmpdir(), 'morvalen2-e2e-chromium-'));
  // Without the session bus the browser wakes no desktop portal (only the program needs the
  // bus, for the keyring).
  const env = { ...process.env };
  delete env.DBUS_SESSION_BUS_ADDRESS;
  // Many browsers starting at once on a loaded machine take far longer than one alone.
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium', headless: true, args: FLAGS, timeout: 120000, env,
    viewport: { width: 1280, height: 800 } });
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Opens the front's main page, or with `view` ("detached", "locator") the page of that panel
 * window. `storage` is laid into local storage before the page's own script runs. The page
 * object gets `received` (every frame from the back end), `problems` (page errors) and
 * `invoke(cmd, args)` over the page's own bridge.
 */
export async function openMain(context, front, { storage = {}, timeout = 15000, view = null } = {}) {
  const page = await context.newPage();
  const received = [];
  const problems = [];
  page.on('websocket', (ws) => ws.on('framereceived', (f) => received.push(String(f.payload))));
  page.on('pageerror', (e) => problems.push(String(e)));
  await page.addInitScript((items) => {
    if (sessionStorage.getItem('__e2e-seeded')) return;
    sessionStorage.setItem('__e2e-seeded', '1');
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  const url = new URL(front.url);
  if (view) url.searchParams.set('view', view);
  await page.goto(url.href);
  await page.waitForFunction(() => !!globalThis.__morvalenLoopback, null, { timeout });
  page.received = received;
  page.problems = problems;
  page.invoke = (cmd, args) =>
    page.evaluate(async ([c, a]) => {
      try {
        return { ok: true, value: await globalThis.__morvalenLoopback.invoke(c, a) };
      } catch (e) {
        return { ok: false, error: typeof e === 'string' ? e : String(e?.message ?? e) };
      }
    }, [cmd, args]);
  return page;
}

/** Dismisses the hotkey splash, which every page load shows, so keys reach the hotkey map. */
export async function dismissSplash(page) {
  // The splash takes keys only once the hotkey map has loaded; a press before that is lost.
  await page.locator('[data-testid="splash"][data-listening="true"]').waitFor();
  await page.keyboard.press('x');
  await page.getByTestId('splash').waitFor({ state: 'detached' });
}

/** Moves the focus off every text field so a key press is a hotkey. */
export async function focusBody(page) {
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
}
