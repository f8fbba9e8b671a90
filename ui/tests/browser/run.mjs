// Browser test of the built page: builds it into a private folder (ui/dist
// belongs to the program's build, which may be embedding it meanwhile), serves
// that on 127.0.0.1 under the shell's content-security policy, drives Debian's
// Chromium headless and checks that the page loads cleanly and that key
// presses reach the bridge.

import { mkdir, mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import { CSP, launchChromium, serve } from './page-server.mjs';
import { mainWindowStartSuite, mainWindowSuite } from './main-window.mjs';
import { detachedSuite, locatorSuite } from './panel-windows.mjs';
import { contractSuite } from './contract.mjs';
import { busyDaySuite } from './busy-day.mjs';
import { settingsDialogSuite } from './settings-dialog.mjs';
import { frozenLadderSuite } from './frozen-ladder.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../..');
// Bounds only a hang reaches: a loaded machine takes many times as long as a quiet one.
const OVERALL_LIMIT_MS = 900_000;
const SHOTS_DIR = path.join(uiDir, 'test-results', 'screenshots');
const STEP_TIMEOUT_MS = 30_000;

function check(cond, what) {
  if (!cond) throw new Error(`FAILED: ${what}`);
  console.log(`  ok  ${what}`);
}

function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

async function main() {
  const distDir = await mkdtemp(path.join(tmpdir(), 'morvalen2-page-'));
  await build({ root: uiDir, logLevel: 'warn', build: { outDir: distDir, emptyOutDir: true } });

  const server = await serve(distDir);
  const base = `http://127.0.0.1:${server.address().port}`;
  const profile = await mkdtemp(path.join(tmpdir(), 'morvalen2-chromium-'));
  let context;
  const problems = [];
  try {
    context = await launchChromium(profile);
    context.setDefaultTimeout(STEP_TIMEOUT_MS);

    const open = async (query) => {
      const page = await context.newPage();
      page.on('console', (m) => {
        if (m.type() === 'error') problems.push(`${query}: console error: ${m.text()}`);
      });
      page.on('pageerror', (e) => problems.push(`${query}: page error: ${e.message}`));
      page.on('requestfailed', (r) => problems.push(`${query}: request failed: ${r.url()}`));
      const res = await page.goto(`${base}/index.html${query}`, { waitUntil: 'load' });
      check(res?.headers()['content-security-policy'] === CSP, `${query || '(no query)'} is served under the policy`);
      return page;
    };
    const mockCalls = (page) => page.evaluate(() => globalThis.__morvalenMock?.calls ?? null);
    const status = (page) => page.getByTestId('broker-status');
    // The start splash takes the first key press; hotkeys work once it has faded.
    const dismissSplash = async (page) => {
      await page.locator('[data-testid="splash"][data-listening="true"]').waitFor();
      await page.keyboard.press('x');
      await page.getByTestId('splash').waitFor({ state: 'detached' });
    };

    console.log('browser test: main window on the mock bridge');
    const main = await open('?bridge=mock');
    await status(main).filter({ hasText: 'Disconnected' }).waitFor();
    check(true, 'the main view mounts and shows the store status');
    await dismissSplash(main);
    const look = await main.evaluate(() => {
      const css = (el, prop) => getComputedStyle(el).getPropertyValue(prop).trim();
      const probe = document.createElement('div');
      probe.innerHTML =
        '<table><tbody><tr><td>one</td></tr><tr id="even"><td>two</td></tr></tbody></table><input id="field">';
      document.body.appendChild(probe);
      return {
        accent: css(document.documentElement, '--accent'),
        scheme: css(document.documentElement, 'color-scheme'),
        fontSize: css(document.documentElement, 'font-size'),
        bodyOverflow: css(document.body, 'overflow'),
        bodySelect: css(document.body, 'user-select'),
        evenRow: css(document.getElementById('even'), 'background-color'),
        layout: css(probe.querySelector('table'), 'table-layout'),
      };
    });
    const wantedLook = {
      accent: '#5599ff',
      scheme: 'dark',
      fontSize: '12px',
      bodyOverflow: 'hidden',
      bodySelect: 'none',
      evenRow: 'rgba(255, 255, 255, 0.03)',
      layout: 'fixed',
    };
    check(sameJson(look, wantedLook), `the palette and base rules apply${sameJson(look, wantedLook) ? '' : ' ' + JSON.stringify(look)}`);
    check(
      (await main.evaluate(() => getComputedStyle(document.documentElement).backgroundColor)) === 'rgb(13, 13, 13)',
      'the page background is --bg-primary',
    );
    await main.hover('#even');
    check(
      (await main.evaluate(() => getComputedStyle(document.getElementById('even')).backgroundColor)) ===
        'rgba(255, 255, 255, 0.06)',
      'an even row under the pointer shows the hover colour',
    );
    await main.focus('#field');
    const focusLook = await main.evaluate(() => {
      const s = getComputedStyle(document.getElementById('field'));
      return [s.borderTopColor, s.outlineStyle];
    });
    check(sameJson(focusLook, ['rgb(85, 153, 255)', 'none']), 'a focused input shows only the accent border');
    await main.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());

    await main.evaluate(() => localStorage.setItem('morvalen2-last-symbol', 'AAPL'));
    await main.keyboard.press('c');
    await status(main).filter({ hasText: 'Connected (DEMO-1)' }).waitFor();
    await main.waitForFunction(() => document.querySelector('[data-testid="md-dot"]')?.title === 'MOCK: L1 Connected');
    const afterConnect = (await mockCalls(main)).map((c) => c.command);
    check(afterConnect.includes('connect_l1') && afterConnect.includes('connect_broker'), 'the "c" key reached the bridge as connect_l1 and connect_broker');

    await main.keyboard.press('Shift+Digit1');
    await main.keyboard.press('Alt+Digit1');
    await main.waitForFunction(() => (globalThis.__morvalenMock?.callsOf('place_order').length ?? 0) >= 2);
    const orders = await main.evaluate(() => globalThis.__morvalenMock.callsOf('place_order'));
    check(
      sameJson(orders, [
        { symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 1, price: 10.05, stopPrice: null, tif: 'DAY' },
        { symbol: 'AAPL', side: 'SELL', orderType: 'LIMIT', quantity: 1, price: 10.02, stopPrice: null, tif: 'DAY' },
      ]),
      'Shift+1 and Alt+1 sent the exact limit orders',
    );

    await main.locator('body').evaluate(() => {
      const i = document.createElement('input');
      i.id = 'probe';
      document.body.appendChild(i);
      i.focus();
    });
    await main.keyboard.press('Shift+Digit1');
    // A hotkey pressed after it goes the same way: once its order is there, one from the
    // input would be there too.
    await main.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    await main.keyboard.press('Alt+Digit1');
    await main.waitForFunction(() => (globalThis.__morvalenMock?.callsOf('place_order').length ?? 0) >= 3);
    const after = (await main.evaluate(() => globalThis.__morvalenMock.callsOf('place_order'))).map((o) => o.side);
    check(sameJson(after, ['BUY', 'SELL', 'SELL']), `typing in an input sends no order${sameJson(after, ['BUY', 'SELL', 'SELL']) ? '' : ' ' + JSON.stringify(after)}`);

    console.log('browser test: panel windows');
    const detached = await open('?view=detached&bridge=mock');
    await detached.getByText('Connect to view positions').waitFor();
    check(true, 'the detached view mounts');
    const locator = await open('?view=locator&bridge=mock');
    await locator.getByTestId('locator-root').waitFor();
    await locator.waitForFunction(() =>
      (globalThis.__morvalenMock?.callsOf('diag_log') ?? []).some((a) => a.msg === '[locator] all listeners registered'),
    );
    check(true, 'the locator view mounts and registers its listeners');

    console.log('browser test: no back end attached');
    const bare = await open('');
    await status(bare).filter({ hasText: 'Disconnected' }).waitFor();
    check((await mockCalls(bare)) === null, 'without ?bridge=mock no mock is installed');
    // With no remembered symbol the connect makes one call, whose failure the status line shows.
    await bare.evaluate(() => localStorage.removeItem('morvalen2-last-symbol'));
    await dismissSplash(bare);
    await bare.keyboard.press('c');
    await status(bare).filter({ hasText: 'Error: No back end is attached to this page' }).waitFor();
    check(true, 'a command without a back end fails visibly');

    await mkdir(SHOTS_DIR, { recursive: true });
    const ctx = {
      context,
      base,
      check,
      problems,
      shot: (page, name) => page.screenshot({ path: path.join(SHOTS_DIR, `${name}.png`) }),
    };
    await mainWindowSuite(ctx);
    await mainWindowStartSuite(ctx);
    await frozenLadderSuite(ctx);
    await settingsDialogSuite(ctx);
    await detachedSuite(ctx);
    await busyDaySuite(ctx);
    await locatorSuite(ctx);
    await contractSuite(ctx);

    await main.waitForTimeout(200);
    check(problems.length === 0, `no console or page errors${problems.length ? ':\n    ' + problems.join('\n    ') : ''}`);
  } finally {
    await context?.close().catch(() => {});
    await new Promise((r) => server.close(() => r()));
    await rm(profile, { recursive: true, force: true }).catch(() => {});
    await rm(distDir, { recursive: true, force: true }).catch(() => {});
  }
}

const watchdog = setTimeout(() => {
  console.error(`browser test: gave up after ${OVERALL_LIMIT_MS} ms`);
  process.exit(1);
}, OVERALL_LIMIT_MS);
watchdog.unref();

main().then(
  () => {
    console.log('browser test: passed');
    process.exit(0);
  },
  (e) => {
    console.error(e instanceof Error ? e.message : e);
    process.exit(1);
  },
);
