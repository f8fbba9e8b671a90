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
