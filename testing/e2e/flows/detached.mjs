// The detached positions-and-orders window opened while market data runs: it hears no status
// event for the symbol, yet a close of that symbol's position is priced from the running book
// and reaches the broker as a limit order.

import { dismissSplash, openMain } from '../lib/browser.mjs';
import { clickConnect, dxBaseUrl, rowShown, saveBroker } from './common.mjs';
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
