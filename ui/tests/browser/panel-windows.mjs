// The detached positions-and-orders window and the short-locate window.

import { answer, callsOf, emit, frames, openWithFixtures, sameJson, shown, tableCells, waitCalls } from './harness.mjs';
import { baseAnswers, DEPTH, ORDERS, ORDER_SETTINGS, tradingState } from './fixtures.mjs';

export async function detachedSuite(ctx) {
  const { check } = ctx;
  console.log('browser test: detached window');
  const answers = baseAnswers();
  answers.get_trading_state = { connected: false, account: null, state: null };
  answers.get_session_orders = [];
  const page = await openWithFixtures(ctx, '?view=detached', answers, {}, { width: 420, height: 600 });
  await page.getByText('Connect to view positions').waitFor();
  check((await page.getByText('Connect to view orders').count()) === 1, 'disconnected: both panels show their not-connected texts');

  // The journal's orders merge in at the next state change.
  await answer(page, 'get_session_orders', [ORDERS[0]]);
  await emit(page, 'connection-status', { connected: true, account: 'ACC1', status: 'Connected (ACC1)' });
  await emit(page, 'state-update', tradingState({ orders: ORDERS.slice(1) }));
  await page.locator('[data-testid="positions-panel"] tbody tr').first().waitFor();
  const positions = await tableCells(page, '[data-testid="positions-panel"]');
  check(positions.length === 3 && positions[1][1] === '-200', 'connecting fills the positions without reopening');
  const orders = await tableCells(page, '[data-testid="orders-panel"]');
  check(orders.length === 3 && orders[2][6] === '--', 'the orders follow "state-update" (the closing sell without its opening buy has no profit)');
  await ctx.shot(page, 'detached');

  // A resizable table: drag the first handle 100 px left from its 64 px.
  const grip = page.locator('[data-testid="orders-panel"] th .grip').first();
  const box = await grip.boundingBox();
  await page.mouse.move(box.x + 2, box.y + 4);
  await page.mouse.down();
  await page.mouse.move(box.x - 98, box.y + 4);
  await page.mouse.up();
  const width = await page.$eval('[data-testid="orders-panel"] col', (c) => c.style.width);
  check(width === '30px', 'a column dragged past its minimum stays 30 px wide');

  // A later change in the state shows here; closes use the settings as they are now.
  await emit(page, 'state-update', tradingState({ positions: [{ symbol: 'AAPL', quantity: -50, costBasis: 10, cost: -500 }] }));
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="positions-panel"] tbody tr').length === 1);
  check(true, 'a position change arrives with the same "state-update"');
  await page.locator('[data-testid="positions-panel"] button').click();
  await waitCalls(page, 'close_symbol_position');
  check(sameJson((await callsOf(page, 'close_symbol_position'))[0], { symbol: 'AAPL', fraction: 1, price: null }), 'without a book the close goes at market');

  await emit(page, 'l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
  await emit(page, 'depth-update', DEPTH);
  await frames(page);
  const asked = (await callsOf(page, 'get_order_settings')).length;
  await answer(page, 'get_order_settings', { ...ORDER_SETTINGS, close_price_offset: 0.05 });
  await page.locator('[data-testid="positions-panel"] button').click();
  await waitCalls(page, 'close_symbol_position', 2);
  check((await callsOf(page, 'get_order_settings')).length === asked + 1, 'each close asks for the close settings again');
  const priced = (await callsOf(page, 'close_symbol_position'))[1];
  const wantPriced = { symbol: 'AAPL', fraction: 1, price: 10.12 };
  check(sameJson(priced, wantPriced), `a closing buy is priced at the ask plus the current offset${shown(priced, wantPriced)}`);

  await answer(page, 'get_order_settings', { __error: 'settings unavailable' });
  await emit(page, 'state-update', tradingState({ positions: [{ symbol: 'MSFT', quantity: 10, costBasis: 300, cost: 3000 }] }));
  await page.waitForFunction(() => document.querySelector('[data-testid="positions-panel"] tbody td')?.textContent === 'MSFT');
  await page.locator('[data-testid="positions-panel"] button').click();
  await waitCalls(page, 'close_symbol_position', 3);
  check(sameJson((await callsOf(page, 'close_symbol_position'))[2], { symbol: 'MSFT', fraction: 1, price: null }), 'a position of another symbol than the book closes without a price');
  await page.close();

  // Opened while market data runs: no status event comes, the snapshot names the symbol.
  const running = baseAnswers();
  running.get_trading_state = { connected: true, account: 'ACC1', ...tradingState(), l2_symbol: 'AAPL' };
  running.get_session_orders = [];
  const late = await openWithFixtures(ctx, '?view=detached', running, {}, { width: 420, height: 600 });
  await late.locator('[data-testid="positions-panel"] tbody tr').nth(2).waitFor();
  await waitCalls(late, 'get_order_settings');
  await emit(late, 'depth-update', DEPTH);
  await frames(late);
  await late.locator('[data-testid="positions-panel"] tbody tr').nth(0).locator('button').click();
  await waitCalls(late, 'close_symbol_position');
  await late.locator('[data-testid="positions-panel"] tbody tr').nth(1).locator('button').click();
  await waitCalls(late, 'close_symbol_position', 2);
  const lateCloses = await callsOf(late, 'close_symbol_position');
  const wantLate = [{ symbol: 'AAPL', fraction: 1, price: 10.03 }, { symbol: 'MSFT', fraction: 1, price: null }];
  check(sameJson(lateCloses, wantLate), `a window opened after the symbol connected prices its closes from the book${shown(lateCloses, wantLate)}`);
  await late.close();
}

export async function locatorSuite(ctx) {
  const { check } = ctx;
  console.log('browser test: short-locate window');
  const answers = baseAnswers();
  answers.diag_get_window_label = 'locator-panel';
  answers.diag_ping_locator = null;
  answers.request_short_locate = null;
  answers.accept_short_locate = null;
  answers.decline_short_locate = { __error: 'Not connected' };
  const page = await openWithFixtures(ctx, '?view=locator', answers, {}, { width: 700, height: 260 }, [
    /^Locate request failed: REJECTED: no shares available$/,
  ]);
  await page.getByTestId('locator-root').waitFor();
  const dest = page.getByTestId('locate-dest');
  check((await dest.innerText()).trim() === 'No destinations', 'without destinations the select says so');
  check(await page.getByTestId('locate-request').isDisabled(), 'and the request button is disabled');
  await page.getByText('label=locator-panel').waitFor();
  check(true, 'the diagnostics line shows the window label');

  await emit(page, 'short-locate-destinations', ['GSCO', 'MSCO']);
  await page.waitForFunction(() => document.querySelector('[data-testid="locate-dest"]').value === 'GSCO');
  check(true, 'the first destination is chosen when the list arrives');

  await page.getByTestId('locate-symbol').fill('  abc ');
  await page.getByTestId('locate-qty').fill('150.5');
  await page.getByTestId('locate-symbol').press('Enter');
  await page.getByTestId('locate-status').filter({ hasText: 'Requested ABC' }).waitFor();
  check(sameJson(await callsOf(page, 'request_short_locate'), [{ symbol: 'ABC', quantity: 151, destination: 'GSCO' }]), 'Enter requests the trimmed symbol with whole shares');

  await page.getByTestId('locate-qty').fill('0.3');
  await page.getByTestId('locate-request').click();
  await page.getByTestId('locate-status').filter({ hasText: 'Error: Quantity must be at least 1 share' }).waitFor();
  check((await callsOf(page, 'request_short_locate')).length === 1, 'a quantity that rounds to 0 is refused');

  await page.getByTestId('locate-qty').fill('100');
  await answer(page, 'request_short_locate', { __error: 'REJECTED: no shares available' });
  await page.getByTestId('locate-request').click();
  const status = page.getByTestId('locate-status');
  await status.filter({ hasText: 'REJECTED: no shares available' }).waitFor();
  check(await status.evaluate((e) => e.classList.contains('error')), 'a broker refusal shows without the prefix, in the error look');

  const soon = (s) => new Date(Date.now() + s * 1000).toISOString();
  await emit(page, 'short-locate-update', {
    id: 'L1', symbol: 'ABC', requestedQuantity: 100, destination: 'GSCO', status: 'QUOTED', createdAt: '2026-12-16T14:00:00Z',
    quote: { availableQuantity: 100, ratePerShare: 0.0125, totalCost: 1.25, expiresAt: soon(75.5) },
  });
  await emit(page, 'short-locate-update', {
    id: 'L2', symbol: 'XYZ', requestedQuantity: 200, destination: 'GSCO', status: 'PENDING', createdAt: '2026-12-16T13:00:00Z', quote: null,
  });
  await page.locator('.table-row').nth(1).waitFor();
  const rows = await page.$$eval('.table-row', (rs) => rs.map((r) => [...r.children].slice(1).map((c) => c.textContent.replace(/\s+/g, ''))));
  const wantRows = [['ABC', '100', 'QUOTED', '0.0125', 'AcceptDecline'], ['XYZ', '200', 'PENDING', '-', '-']];
  check(sameJson(rows, wantRows), `requests newest first${shown(rows, wantRows)}`);
  const quote = (await page.locator('.quote-detail').innerText()).replace(/\s+/g, ' ');
  check(/^Avail: 100 \| Cost: \$1\.25 \| 1:1[4-6]$/.test(quote), `the quote line counts down (${quote})`);
  await ctx.shot(page, 'locator');

  await page.getByRole('button', { name: 'Accept' }).click();
  await waitCalls(page, 'accept_short_locate');
  check(sameJson(await callsOf(page, 'accept_short_locate'), [{ locateId: 'L1' }]), 'Accept sends the locate id');
  await page.getByRole('button', { name: 'Decline' }).click();
  await status.filter({ hasText: 'Error: Not connected' }).waitFor();
  check(sameJson(await callsOf(page, 'decline_short_locate'), [{ locateId: 'L1' }]), 'Decline sends the locate id; its failure shows');

  await emit(page, 'short-locate-update', {
    id: 'L1', symbol: 'ABC', requestedQuantity: 100, destination: 'GSCO', status: 'ACCEPTED', createdAt: '2026-12-16T14:00:00Z', quote: null,
  });
  await page.waitForFunction(() => document.querySelectorAll('.table-row').length === 2 && document.querySelector('.status-accepted'));
  check(true, 'an update for the same id replaces its row');

  await emit(page, 'connection-status', { connected: true, account: 'ACC1', status: 'Connected' });
  await page.getByText(/conn=\d+s/).waitFor();
  check(true, 'the diagnostics line ages the connection event');
  const lines = await page.evaluate(() => globalThis.__fx.callsOf('diag_log').map((a) => a.msg));
  check(lines.includes('[locator] all listeners registered') && lines.some((l) => l.startsWith('[locator] DetachedLocator onMount t=')), 'the start-up diagnostics reach the back end');
  await page.close();
}
