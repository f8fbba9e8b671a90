// Debian's Chromium through Playwright, headless, a fresh profile per window: the page's
// regression floor. The JS heap is read after a forced collection.

import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launchChromium } from '../tests/browser/page-server.mjs';
import { FIXTURE_BRIDGE } from '../tests/browser/harness.mjs';
import { benchAnswers } from './orders-measure.mjs';

export const VIEWPORTS = { main: { width: 1280, height: 1000 }, detached: { width: 420, height: 600 } };

export async function startChromium() {
  return {
    name: 'chromium',
    about: async () => 'Chromium (Playwright, headless)',
    prepare: async () => {},
    open: (base, view) => openWindow(base, view),
    close: async () => {},
  };
}

async function openWindow(base, view) {
  const profile = await mkdtemp(path.join(tmpdir(), 'morvalen2-bench-'));
  const context = await launchChromium(profile);
  const close = async () => {
    await context.close().catch(() => {});
    await rm(profile, { recursive: true, force: true }).catch(() => {});
  };
  try {
    const page = await context.newPage();
    await page.setViewportSize(VIEWPORTS[view]);
    await page.addInitScript({ path: FIXTURE_BRIDGE });
    await page.addInitScript((answers) => {
      localStorage.clear();
      localStorage.setItem('morvalen2-layout', 'standard');
      for (const [c, v] of Object.entries(answers)) globalThis.__fx.answer(c, v);
    }, benchAnswers());
    await page.goto(`${base}/index.html${view === 'detached' ? '?view=detached' : ''}`);
    if (view === 'main') {
      await page.getByTestId('splash').waitFor();
      await page.waitForTimeout(100);
      await page.keyboard.press('x');
      await page.getByTestId('splash').waitFor({ state: 'detached' });
      // The positions and orders panes are shown by their hotkey.
      await page.keyboard.press('o');
    }
    await page.getByTestId('orders-panel').waitFor();
    let cdp;
    return {
      evaluate: (fn, arg) => page.evaluate(fn, arg),
      memory: async () => {
        cdp ??= await context.newCDPSession(page);
        await cdp.send('HeapProfiler.collectGarbage');
        const { usedSize } = await cdp.send('Runtime.getHeapUsage');
        return { heap: usedSize };
      },
      close,
    };
  } catch (e) {
    await close();
    throw e;
  }
}
