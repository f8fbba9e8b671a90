// The detached positions-and-orders window opened while market data runs: it hears no status
// event for the symbol, yet a close of that symbol's position is priced from the running book
// and reaches the broker as a limit order.

import { dismissSplash, openMain } from '../lib/browser.mjs';
import { clickConnect, dxBaseUrl, exists, journalPath, rows, rowShown, saveBroker, sqlite } from './common.mjs';
import { bookAround, l2Settings, ladderShows, openSymbol, subscriber } from './market_data.mjs';

const ORDER_SETTINGS = { default_order_type: 'limit', default_quantity: 100, default_tif: 'DAY',
  default_price_offset: 0.01, close_order_type: 'limit', close_price_offset: 0.02 };

export async function detachedWindow(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  const front = await ctx.startFront();
  const page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-show-exchanges': 'false' } }));
  await saveBroker(ctx, page, { base_url: dxBaseUrl(ctx), username: 'trader', password: 'pw1', account_id: 'A1' });
  check((await page.invoke('save_l2_settings', l2Settings(ctx, 'quic'))).ok, 'the market data points at the test service');
  check((await page.invoke('save_order_settings', { settings: ORDER_SETTINGS })).ok, 'closes are set to limit with an offset of 0.02');
  await dismissSplash(page);
  await clickConnect(ctx, page);

  await openSymbol(page, 'aapl');
  await subscriber(ctx, 'quic', 'AAPL');
  await until('a subscriber for the book', async () => Number(await peers.command('depth.book AAPL 100')) > 0);
  await ladderShows(ctx, page, bookAround(100), 'the AAPL book runs in the main window');

  // The window opens after the symbol connected.
  const opened = await page.invoke('open_detached_panel', { alwaysOnTop: false });
  check(opened.ok, `open_detached_panel builds the window${opened.ok ? '' : `: ${opened.error}`}`);
  const panel = ctx.track(await openMain(ctx.browser.context, front, { view: 'detached' }));
  await rowShown(ctx, panel, '[data-testid="positions-panel"]', ['AAPL', '100'], 'the AAPL position in the detached window');
  check(!panel.received.some((f) => f.includes('l2-connection-status')), 'no market-data status reached the detached window');
  await until('the book in the detached window', async () => {
    await peers.command('depth.book AAPL 100');
    return panel.received.some((f) => f.includes('depth-update'));
  });
  // The page takes a book on its next animation frame.
  await panel.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  await ctx.shot(panel, 'detached');

  // Long 100: a closing sell at the best bid minus the offset.
  await panel.locator('[data-testid="positions-panel"] tbody tr', { hasText: 'AAPL' }).locator('button').click();
  const placed = await until('the close order', async () =>
    (await peers.json('dx.requests')).find((r) => r.method === 'POST' && r.target === '/api/orders/single'));
  const body = JSON.parse(placed.body);
  const got = [body.legs?.[0]?.symbol, body.orderSide, body.orderType, body.quantity, body.limitPrice];
  // DXtrade writes a sell's quantity negative.
  const want = ['AAPL', 'SELL', 'LIMIT', -100, 99.97];
  check(JSON.stringify(got) === JSON.stringify(want), `the close goes out at the bid minus the offset (${JSON.stringify(got)})`);
  check(page.problems.length === 0 && panel.problems.length === 0, `no page errors ${[...page.problems, ...panel.problems].join(' | ')}`);
}

/**
 * IBKR orders carry no times. An order filled before a reconnect, which TWS then no longer
 * lists, comes back from the journal newest row first; the detached window shows it filled,
 * without a cancel button, not as its older pending row.
 */
export async function detachedJournal(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  const front = await ctx.startFront();
  const page = ctx.track(await openMain(ctx.browser.context, front));
  await saveBroker(ctx, page, { broker_type: 'ibkr', gateway_address: `127.0.0.1:${peers.ports.tws}`, client_id: 5, account_id: 'DU111111' });
  await dismissSplash(page);
  await clickConnect(ctx, page);
  await until('the streamer', async () => front.text().includes('[diag/stream] streamer thread starting'));

  // Pending, working with 50 filled, then filled: three journal rows without times.
  const id = Number(await peers.command('tws.burst 1 2'));
  // Until the journal has written its first batch the file or its table may not be there yet.
  const journalled = async () => {
    if (!(await exists(journalPath(ctx)))) return [];
    try {
      return (await sqlite(journalPath(ctx), `SELECT status FROM orders WHERE order_id = '${id}' ORDER BY id`)).map((r) => r.status);
    } catch {
      return [];
    }
  };
  const statuses = await until('the fill in the journal', async () => {
    const s = await journalled();
    return s.includes('FILLED') ? s : null;
  });
  check(JSON.stringify(statuses) === JSON.stringify(['PENDING', 'WORKING', 'FILLED']), `the journal holds the order's three states (${statuses.join(', ')})`);

  // After a reconnect TWS lists the order no more: only the journal knows it.
  await page.getByTestId('connect').first().click();
  await until('the disconnect', async () => (await page.getByTestId('sb-broker').innerText()) === 'OFF');
  await clickConnect(ctx, page);
  // The broker shows on before TWS has listed its open orders again: the state is read once
  // the seeded order is back in it.
  const state = await until('the open orders listed again', async () => {
    const r = await page.invoke('get_trading_state');
    return r.ok && r.value?.state?.orders?.some((o) => o.orderId === '7') ? r : null;
  });
  check(!state.value.state.orders.some((o) => o.orderId === String(id)), 'the reconnected state does not list the filled order');

  const opened = await page.invoke('open_detached_panel', { alwaysOnTop: false });
  check(opened.ok, `open_detached_panel builds the window${opened.ok ? '' : `: ${opened.error}`}`);
  const panel = ctx.track(await openMain(ctx.browser.context, front, { view: 'detached' }));
  await rowShown(ctx, panel, '[data-testid="positions-panel"]', ['AAPL', '100'], 'the AAPL position in the detached window');
  // The start-up read of the journal is the one frame that names the order; the seeded
  // order's cancel then changes the trading state once more.
  await until('the journal read back', async () => panel.received.some((f) => f.includes(`"orderId":"${id}"`)));
  const cancelled = await page.invoke('cancel_order', { orderChainId: '7' });
  check(cancelled.ok, `the seeded order is cancelled${cancelled.ok ? '' : `: ${cancelled.error}`}`);
  await rowShown(ctx, panel, '[data-testid="orders-panel"]', ['AAPL', 'SELL', 'LIMIT', '50'], 'the seeded order')
    .then(() => until('the cancel in the detached window', async () =>
      (await rows(panel, '[data-testid="orders-panel"]')).some((r) => r[1] === 'SELL' && r[7] === 'CANCELLED')));
  const mine = (await rows(panel, '[data-testid="orders-panel"]')).filter((r) => r[1] === 'BUY' && r[3] === '100');
  check(mine.length === 1 && mine[0][7] === 'FILLED' && mine[0][5] === '150.00',
    `the order filled before the reconnect shows once, FILLED (${JSON.stringify(mine)})`);
  const cancels = await panel.locator('[data-testid="orders-panel"] tbody tr', { hasText: 'BUY' }).locator('button').count();
  check(cancels === 0, 'the filled order offers no cancel');
  await ctx.shot(panel, 'journalled-fill');
  check(page.problems.length === 0 && panel.problems.length === 0, `no page errors ${[...page.problems, ...panel.problems].join(' | ')}`);
}
