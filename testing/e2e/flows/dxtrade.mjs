// DXtrade end to end: connect, the stream's accounts, positions, orders and figures on the
// page, a limit order from a hotkey reaching the fake as the exact request, its update, the
// cancel, a rejection, the account switch, the disconnect; the journal holding every order
// version, and the session's orders read back by a restarted program.

import { dismissSplash, focusBody, openMain } from '../lib/browser.mjs';
import { clickConnect, dxBaseUrl, journalPath, rowShown, saveBroker, showOrders, sqlite } from './common.mjs';

const TRACKING_ID = '11111111-2222-3333-4444-555555555555';
const HOTKEY = { key: '!', action: 'limit_buy', quantity: 100, price_offset: 0.01 };

export async function dxtrade(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  let front = await ctx.startFront();
  let page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-last-symbol': 'AAPL' } }));
  await saveBroker(ctx, page, { base_url: dxBaseUrl(ctx), username: 'trader', password: 'pw1', account_id: 'A1' });
  const saved = await page.invoke('save_hotkeys', { hotkeys: [HOTKEY] });
  check(saved.ok, 'save_hotkeys stores the limit-buy key');
  // The page reads its hotkey map when it loads.
  await page.reload();
  await page.waitForFunction(() => !!globalThis.__morvalenLoopback);
  await dismissSplash(page);

  // Connect: the stream's book reaches the page.
  await clickConnect(ctx, page);
  await showOrders(page);
  await until('the account list', async () => (await page.$$eval('[data-testid="account-select"] option', (os) => os.length)) === 3);
  const accounts = await page.$$eval('[data-testid="account-select"] option', (os) => os.map((o) => [o.value, o.selected]));
  check(JSON.stringify(accounts.map((a) => a[0])) === '["A1","A2","L1"]' && accounts[0][1], `accounts from the stream, A1 selected (${JSON.stringify(accounts)})`);
  await rowShown(ctx, page, '[data-testid="positions-panel"]', ['AAPL', '100'], 'the AAPL position');
  check(true, 'the position of A1 is on the page');
  await until('the equity figure', async () => (await page.getByTestId('metrics-bar').innerText()).includes('25000.00'));
  check(true, 'the account figures of A1 are on the page');
  await ctx.shot(page, 'connected');

  // A hotkey limit buy joins the bid plus its offset.
  check((await peers.command('dx.quote AAPL 10.00 10.02')) === '', 'the fake quotes AAPL');
  await until('the AAPL quote in the state', () => page.invoke('get_trading_state').then((r) => r.ok && r.value?.state?.prices?.AAPL?.bid === 10));
  await focusBody(page);
  await page.keyboard.press('Shift+Digit1');
  const placed = await until('the order request', async () =>
    (await peers.json('dx.requests')).find((r) => r.method === 'POST' && r.target === '/api/orders/single'));
  const body = JSON.parse(placed.body);
  check(new RegExp(`^gwt-uid-\\d+-${TRACKING_ID}$`).test(body.requestId), `the request id "${body.requestId}" carries the tracking id`);
  const want = '{"accountId":"A1","additionalParameters":{"DXBRO_ROUTING":"R1"},"legs":[{"positionEffect":"OPENING",' +
    '"ratioQuantity":1,"symbol":"AAPL"}],"limitPrice":10.01,"orderSide":"BUY","orderType":"LIMIT","quantity":100,' +
    `"requestId":"${body.requestId}","timeInForce":"DAY"}`;
  check(placed.body === want, `the hotkey's order reaches the fake as the exact request${placed.body === want ? '' : `\n      got  ${placed.body}\n      want ${want}`}`);
  const all = await peers.json('dx.requests');
  const pre = all.findIndex((r) => r.target === '/api/prospectiveMetrics/orders/single');
  check(pre >= 0 && pre < all.indexOf(all.find((r) => r.target === '/api/orders/single')) && all[pre].body === placed.body,
    'the same body went to the pre-check first');
  await rowShown(ctx, page, '[data-testid="orders-panel"]', ['AAPL', 'BUY', 'LIMIT', '100', '10.01'], 'the working order');
  const working = await rowShown(ctx, page, '[data-testid="orders-panel"]', ['AAPL', 'BUY', 'LIMIT', '100', '10.01'], 'the working order');
  check(working[7] === 'WORKING', `the order update shows the order working (${working[7]})`);
  await ctx.shot(page, 'order-working');

  // Cancel from the orders panel.
  await page.locator('[data-testid="orders-panel"] button.act').first().click();
  const cancel = await until('the cancel request', async () =>
    (await peers.json('dx.requests')).find((r) => r.method === 'DELETE'));
  check(cancel.target === '/api/orders/cancel?accountId=A1&orderChainId=CH2', `the cancel names the order chain (${cancel.target})`);
  await until('the cancelled order', async () => {
    const r = await rowShown(ctx, page, '[data-testid="orders-panel"]', ['AAPL', 'BUY', 'LIMIT'], 'the order');
    return r[7] === 'CANCELED';
  });
  check(true, 'the order shows cancelled');

  // A rejection with its reason.
  await peers.command('dx.reject Insufficient buying power');
  await focusBody(page);
  await page.keyboard.press('Shift+Digit1');
  const statuses = () => page.$$eval('[data-testid="orders-panel"] tbody tr td.status', (tds) => tds.map((t) => t.innerText));
  await until('the rejected order', async () => (await statuses()).some((t) => t.startsWith('REJECTED')));
  // The reason comes in a message of its own after the order's update.
  const rejected = await until('the rejection\'s reason', async () =>
    (await statuses()).find((t) => t.startsWith('REJECTED') && t.includes('Insufficient buying power')) ?? null);
  check(true, `the rejection shows its reason ("${rejected.replace(/\s+/g, ' ')}")`);
  await ctx.shot(page, 'order-rejected');

  // A live account without "Allow Live": refused before any request, and the selector and the
  // orders stay with A1.
  await page.getByTestId('account-select').selectOption('L1');
  const blocked = 'Error: Blocked: L1 is a live account (enable Allow Live Accounts in config)';
  await until('the refusal in the broker status', async () => (await page.getByTestId('broker-status').innerText()) === blocked);
  check(true, 'the refused switch shows in the broker status');
  check((await page.getByTestId('account-select').inputValue()) === 'A1', 'after the refusal the selector shows A1 again');
  check(!(await peers.json('dx.requests')).some((r) => r.target.includes('accountId=L1')), 'no request went out for L1');
  await ctx.shot(page, 'switch-refused');

  // Account switch: the other account's book.
  await page.getByTestId('account-select').selectOption('A2');
  const sw = await until('the switch request', async () =>
    (await peers.json('dx.requests')).find((r) => r.target.startsWith('/api/accounts/switch?accountId=A2')));
  check(!!sw, 'the switch reaches the fake for A2');
  await rowShown(ctx, page, '[data-testid="positions-panel"]', ['MSFT', '-40'], 'the MSFT position of A2');
  check(true, "A2's position replaces A1's");
  // The stream shows the new account's book as soon as the server moves it; the selector
  // moves with the switch's report, which comes once the switch request has returned (orders
  // are refused while the two disagree).
  const selected = () => page.$$eval('[data-testid="account-select"] option', (os) => os.find((o) => o.selected)?.value);
  await until('the selector to follow the switch', async () => (await selected()) === 'A2').catch(() => {});
  check((await selected()) === 'A2', 'A2 is selected');
  await ctx.shot(page, 'switched');
  // Orders follow the account shown.
  const orderCount = async () => (await peers.json('dx.requests')).filter((r) => r.method === 'POST' && r.target === '/api/orders/single').length;
  const hotkeyOrderAfterSwitch = async (account, how) => {
    const before = await orderCount();
    await focusBody(page);
    await page.keyboard.press('Shift+Digit1');
    const sent = await until(`the order after the switch to ${account}`, async () => {
      const orders = (await peers.json('dx.requests')).filter((r) => r.method === 'POST' && r.target === '/api/orders/single');
      return orders.length > before ? orders[orders.length - 1] : null;
    });
    const got = JSON.parse(sent.body).accountId;
    check(got === account, `a hotkey order after a switch ${how} goes out for ${account} (body names ${got})`);
  };
  await hotkeyOrderAfterSwitch('A2', 'the stream confirms');

  // A server that confirms a switch only in its REST answer: the order goes out all the same.
  check((await peers.command('dx.confirm-switch off')) === '', 'the fake stops reporting switches on the stream');
  await page.getByTestId('account-select').selectOption('A1');
  await until('the switch request for A1', async () =>
    (await peers.json('dx.requests')).some((r) => r.target.startsWith('/api/accounts/switch?accountId=A1')));
  await until('the selector on A1', async () => (await selected()) === 'A1');
  await rowShown(ctx, page, '[data-testid="positions-panel"]', ['AAPL', '100'], 'the AAPL position of A1');
  check(true, "after a switch the stream never reported, A1's position is shown");
  await hotkeyOrderAfterSwitch('A1', 'only the REST answer confirms');
  await peers.command('dx.confirm-switch on');

  // Disconnect.
  await page.getByTestId('connect').first().click();
  await until('the disconnect', async () => (await page.getByTestId('sb-broker').innerText()) === 'OFF');
  check(true, 'the disconnect turns the broker off');

  // The journal holds every version of each order.
  const journal = await until('the journal rows', async () => {
    const r = await sqlite(journalPath(ctx), 'SELECT order_id, version, status FROM orders ORDER BY id');
    return r.some((x) => x.order_id === 'O3') ? r : null;
  });
  const versions = journal.map((r) => `${r.order_id}/${r.version}/${r.status}`);
  for (const v of ['O2/1/WORKING', 'O2/2/CANCELED', 'O3/1/REJECTED'])
    check(versions.includes(v), `the journal holds ${v}`);

  // A restarted program reads the session's orders back.
  const closing = page.invoke('close_window').catch(() => {});
  check((await front.exited) === 0, 'close_window ends the program with code 0');
  await closing;
  front = await ctx.startFront();
  page = ctx.track(await openMain(ctx.browser.context, front));
  const session = await page.invoke('get_session_orders');
  check(session.ok && Array.isArray(session.value), `get_session_orders answers a list${session.ok ? '' : `: ${session.error}`}`);
  const ids = session.value.map((o) => `${o.orderId}/${o.version}/${o.status}`);
  for (const v of ['O2/2/CANCELED', 'O3/1/REJECTED'])
    check(ids.includes(v), `after the restart the session's orders hold ${v}`);
  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}
