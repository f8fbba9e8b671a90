// The orders panel of a busy day: 5,000 orders scrolled through, the rows drawn where the
// table is seen, and a working order far down cancelled from its row.

import { callsOf, emit, openWithFixtures, sameJson, waitCalls } from './harness.mjs';
import { baseAnswers, tradingState } from './fixtures.mjs';

const COUNT = 5000;
const CANCELLED = 263; // a working order far down: rows are newest first

// Order i: quantity 1000 + i names its row; every 7th works, every 50th was rejected with a
// reason (a taller row).
function busyOrders() {
  return Array.from({ length: COUNT }, (_, i) => {
    const status = i % 50 === 3 ? 'REJECTED' : i % 7 === 4 ? 'WORKING' : 'FILLED';
    return {
      account: 'ACC1',
      orderChainId: `CH${i}`,
      orderId: `O${i}`,
      instrument: ['AAPL', 'MSFT', 'TSLA'][i % 3],
      side: i % 2 ? 'SELL' : 'BUY',
      type: 'LIMIT',
      status,
      rejectReason: status === 'REJECTED' ? `Reason of order ${i}` : null,
      quantity: 1000 + i,
      limitPrice: 10,
      averagePrice: status === 'FILLED' ? 10 : null,
      filledQuantity: status === 'FILLED' ? 1000 + i : 0,
      legs: [{ positionEffect: 'OPENING' }],
      transactionTime: new Date(Date.UTC(2026, 11, 16, 13, 30) + i * 1000).toISOString(),
    };
  });
}

// What the table shows now: the rows drawn (quantity, stripe, cancel button), the rows seen
// in the box, and whether the drawn rows cover the box from the header to its bottom.
const view = (page) =>
  page.evaluate(() => {
    const panel = document.querySelector('.left-panel [data-testid="orders-panel"]');
    const box = panel.querySelector('.table-area');
    const b = box.getBoundingClientRect();
    const head = panel.querySelector('thead').getBoundingClientRect();
    const rows = [...panel.querySelectorAll('tbody tr')].filter((r) => r.querySelector('td'));
    const even = getComputedStyle(document.documentElement).getPropertyValue('--row-even').trim();
    const drawn = rows.map((r) => {
      const rect = r.getBoundingClientRect();
      return {
        qty: Number(r.children[3].textContent.trim()),
        striped: getComputedStyle(r).backgroundColor !== 'rgba(0, 0, 0, 0)',
        cancel: !!r.querySelector('button'),
        top: rect.top,
        bottom: rect.bottom,
      };
    });
    // The rows scroll under nothing: the header scrolls with them.
    const edge = Math.max(head.bottom, b.top);
    const seen = drawn.filter((r) => r.bottom > edge && r.top < b.bottom);
    return {
      header: panel.querySelector('.header').textContent.trim(),
      drawn,
      seen: seen.map((r) => r.qty),
      covered: seen.length > 0 && seen[0].top <= edge + 0.5 && seen.at(-1).bottom >= b.bottom - 0.5,
      scrollTop: box.scrollTop,
      scrollMax: box.scrollHeight - box.clientHeight,
      even,
    };
  });

// The scroll event, the redraw it causes and the measuring after it.
const settled = (page) =>
  page.evaluate(async () => {
    for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
  });

const scrollTo = async (page, top) => {
  await page.evaluate((top) => {
    const box = document.querySelector('.left-panel [data-testid="orders-panel"] .table-area');
    box.scrollTop = top === 'end' ? box.scrollHeight : top;
  }, top);
  await settled(page);
};

export async function busyDaySuite(ctx) {
  const { check } = ctx;
  console.log('browser test: orders panel of a busy day');
  const page = await openWithFixtures(ctx, '', baseAnswers(), { 'morvalen2-layout': 'standard' }, { width: 1280, height: 800 });
  await page.locator('[data-testid="splash"][data-listening="true"]').waitFor();
  await page.keyboard.press('x');
  await page.getByTestId('splash').waitFor({ state: 'detached' });
  await page.keyboard.press('o');
  await emit(page, 'connection-status', { connected: true, account: 'ACC1', status: 'Connected (ACC1)' });
  await emit(page, 'state-update', tradingState({ orders: busyOrders() }));
  const panel = page.locator('.left-panel [data-testid="orders-panel"]');
  await panel.locator('tbody tr td').first().waitFor();
  await scrollTo(page, 0);

  // Rows i, i-1, ... as the quantities name them.
  const runOf = (qtys) => qtys.every((q, k) => k === 0 || q === qtys[k - 1] - 1);
  // Row r (newest first) is striped when it is an even child of the table's body.
  const stripesRight = (v) => v.drawn.every((d) => d.striped === ((1000 + COUNT - 1 - d.qty) % 2 === 1));

  let v = await view(page);
  check(v.header === `Orders ${COUNT}`, `the header counts every order (${v.header})`);
  check(v.drawn.length > 10 && v.drawn.length < 150, `only the rows near the visible part are drawn (${v.drawn.length} of ${COUNT})`);
  check(v.seen[0] === 1000 + COUNT - 1 && runOf(v.seen) && v.covered, 'at the top: the newest orders, one after the other, fill the box');

  // Through the list in large steps, then to its end.
  const steps = [0.1, 0.37, 0.5, 0.81, 0.999];
  let allRight = true;
  let why = '';
  for (const s of steps) {
    await scrollTo(page, Math.round(v.scrollMax * s));
    const at = await view(page);
    if (!(runOf(at.seen) && at.covered && stripesRight(at) && runOf(at.drawn.map((d) => d.qty)))) {
      allRight = false;
      why = ` at ${s}: ${JSON.stringify({ seen: at.seen, covered: at.covered })}`;
    }
  }
  check(allRight, `scrolled through: the box always shows consecutive rows, fully, with their stripes${why}`);
  await scrollTo(page, 'end');
  v = await view(page);
  check(v.seen.at(-1) === 1000 && v.covered && Math.abs(v.scrollTop - v.scrollMax) < 1, 'at the end: the oldest order is the last row');

  // A working order far down: found by scrolling with the wheel from about where it is.
  const target = 1000 + CANCELLED;
  await scrollTo(page, Math.round(v.scrollMax * 0.93));
  const row = panel.locator('tbody tr', { has: page.locator('td:nth-child(4)', { hasText: String(target) }) });
  await panel.locator('.table-area').hover();
  for (let i = 0; i < 80 && (await row.count()) === 0; i++) {
    const now = await view(page);
    await page.mouse.wheel(0, now.seen[0] > target ? 120 : -120);
    // The wheel's scroll, then the redraw it causes.
    await page.waitForFunction((top) => document.querySelector('.left-panel [data-testid="orders-panel"] .table-area').scrollTop !== top, now.scrollTop);
    await settled(page);
  }
  await row.scrollIntoViewIfNeeded();
  // Off the table, so no row shows the hover colour.
  await page.mouse.move(1, 1);
  await settled(page);
  v = await view(page);
  check(v.seen.includes(target) && runOf(v.seen) && v.covered && stripesRight(v), `the wheel brings row ${target} into view among its neighbours`);
  await row.locator('button', { hasText: 'Cancel' }).click();
  await waitCalls(page, 'cancel_order');
  const calls = await callsOf(page, 'cancel_order');
  check(sameJson(calls, [{ orderChainId: `CH${CANCELLED}` }]), `its Cancel sends that order's chain id (${JSON.stringify(calls)})`);
  await ctx.shot(page, 'busy-day-orders');
  await page.close();
}
