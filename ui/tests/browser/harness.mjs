// Opening a page on the fixture bridge, and small helpers the suites share.

import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const FIXTURE_BRIDGE = path.join(here, 'fixture-bridge.js');

/**
 * Opens `index.html{query}` with the fixture bridge answering from `answers`
 * and local storage holding exactly `storage`. Console errors matching one of
 * `allowed` are the page's own reports of a failure the test provokes. An
 * answer { __hold: true } holds the command's calls until the test releases them.
 */
export async function openWithFixtures(ctx, query, answers, storage = {}, viewport = { width: 1280, height: 800 }, allowed = []) {
  const page = await ctx.context.newPage();
  await page.setViewportSize(viewport);
  page.on('console', (m) => {
    if (m.type() === 'error' && !allowed.some((re) => re.test(m.text()))) ctx.problems.push(`${query}: console error: ${m.text()}`);
  });
  page.on('pageerror', (e) => ctx.problems.push(`${query}: page error: ${e.message}`));
  await page.addInitScript({ path: FIXTURE_BRIDGE });
  await page.addInitScript(
    ({ answers, storage }) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(storage)) localStorage.setItem(k, v);
      for (const [c, v] of Object.entries(answers)) {
        if (v && typeof v === 'object' && v.__hold) globalThis.__fx.hold(c);
        else globalThis.__fx.answer(c, v);
      }
    },
    { answers, storage },
  );
  await page.goto(`${ctx.base}/index.html${query}`, { waitUntil: 'load' });
  return page;
}

export const callsOf = (page, command) => page.evaluate((c) => globalThis.__fx.callsOf(c), command);
export const emit = (page, event, payload) => page.evaluate(([e, p]) => globalThis.__fx.emit(e, p), [event, payload]);
export const answer = (page, command, value) => page.evaluate(([c, v]) => globalThis.__fx.answer(c, v), [command, value]);
export const waitCalls = (page, command, n = 1) =>
  page.waitForFunction(([c, k]) => globalThis.__fx.callsOf(c).length >= k, [command, n]);
/** Lets two repaints pass, so frame-batched store updates have reached the screen. */
export const frames = (page) =>
  page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));

export function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

export function shown(a, b) {
  return sameJson(a, b) ? '' : `\n      got  ${JSON.stringify(a)}\n      want ${JSON.stringify(b)}`;
}

/** Text of every cell of a table's body rows. */
export const tableCells = (page, selector) =>
  page.$$eval(`${selector} tbody tr`, (rows) => rows.map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent.trim())));

/**
 * What the ladder's canvas shows in the cell `cell` of the level row `row`
 * (-1 the header), scrolled as it is: the cell's background (a pixel of its
 * padding) and its ink, the pixel that differs most from that background
 * (null for a cell without text). Colours as "rgb(r, g, b)".
 */
export const ladderCanvasCell = (page, row, cell) =>
  page.$eval(
    '[data-testid="book-canvas"]',
    (canvas, [row, cell]) => {
      const box = canvas.closest('.book-wrap');
      const cols = canvas.closest('.l2').querySelectorAll('[data-testid="book"] thead th').length;
      const scale = canvas.width / canvas.clientWidth;
      const top = (row < 0 ? 0 : 23 + row * 22) - box.scrollTop;
      const height = row < 0 ? 23 : 22;
      const left = (canvas.clientWidth * cell) / cols;
      const width = canvas.clientWidth / cols;
      const y0 = Math.round(top * scale);
      const h = Math.round(height * scale);
      if (y0 < 0 || y0 + h > canvas.height) return null;
      const img = canvas.getContext('2d').getImageData(Math.round(left * scale), y0, Math.round(width * scale), h);
      // Canvas pixels over the page's own background (the canvas leaves it bare where it draws nothing).
      const rgb = (i) => [img.data[i], img.data[i + 1], img.data[i + 2], img.data[i + 3]];
      const bg = rgb(((Math.round(1 * scale) * img.width) + Math.round(1 * scale)) * 4);
      let ink = null;
      let far = 24;
      for (let i = 0; i < img.data.length; i += 4) {
        const p = rgb(i);
        const d = Math.abs(p[0] - bg[0]) + Math.abs(p[1] - bg[1]) + Math.abs(p[2] - bg[2]) + Math.abs(p[3] - bg[3]);
        if (d > far) {
          far = d;
          ink = p;
        }
      }
      const css = (p) => (p[3] === 255 ? `rgb(${p[0]}, ${p[1]}, ${p[2]})` : `rgba(${p[0]}, ${p[1]}, ${p[2]}, ${p[3]})`);
      return { background: css(bg), ink: ink && css(ink) };
    },
    [row, cell],
  );
