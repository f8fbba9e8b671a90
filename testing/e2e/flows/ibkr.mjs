// IBKR through the fake TWS: the live-account guard refusing the connect, then the paper
// account's positions and orders on the page, an order placed from the order bar and
// cancelled from the orders panel.

import { dismissSplash, openMain } from '../lib/browser.mjs';
import { clickConnect, journalPath, rowShown, saveBroker, showOrders, sqlite } from './common.mjs';

export async function ibkr(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  const front = await ctx.startFront();
  const page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-last-symbol': 'AAPL' } }));
  const gateway = `127.0.0.1:${peers.ports.tws}`;
  await saveBroker(ctx, page, { broker_type: 'ibkr', gateway_address: gateway, client_id: 5, account_id: 'U222222' });
  await dismissSplash(page);

  // The guard: a live account is refused unless allowed.
  await page.getByTestId('connect').first().click();
  const refused = await until('the refusal', async () => {
    const t = await page.getByTestId('broker-status').innerText();
    return t.startsWith('Error') ? t : null;
  });
  check(refused.includes('live account guard: account U222222 is not a paper account'), `the live account is refused ("${refused}")`);
  check((await page.getByTestId('sb-broker').innerText()) === 'OFF', 'the refused connect leaves the broker off');
  check((await peers.json('tws.orders')).length === 0, 'nothing was sent to TWS');
  await ctx.shot(page, 'guard');

  // The paper account.
  await saveBroker(ctx, page, { broker_type: 'ibkr', gateway_address: gateway, client_id: 5, account_id: 'DU111111' });
  await clickConnect(ctx, page);
  await showOrders(page);
  await rowShown(ctx, page, '[data-testid="positions-panel"]', ['AAPL', '100'], 'the AAPL position');
  check(true, "the paper account's position is on the page");
  const seeded = await rowShown(ctx, page, '[data-testid="orders-panel"]', ['AAPL', 'SELL', 'LIMIT', '50'], 'the open order');
  check(seeded[7] === 'WORKING', `the open order from TWS shows working (${seeded[7]})`);
  await ctx.shot(page, 'connected');

  // Place from the order bar.
  await page.getByTestId('order-qty').fill('10');
  await page.getByTestId('order-price').fill('150.5');
  await page.getByTestId('order-send').click();
  const placed = await until('the place request', async () => (await peers.json('tws.orders')).find((f) => f[0] === '3'));
  const got = [placed[1], placed[3], placed[4], placed[16], placed[17], placed[18], placed[19], placed[21], placed[23]];
  const want = ['100', 'AAPL', 'STK', 'BUY', '10', 'LMT', '150.5', 'DAY', 'DU111111'];
  check(JSON.stringify(got) === JSON.stringify(want), `TWS receives the order as typed (${JSON.stringify(got)})`);
  await page.getByTestId('order-status').filter({ hasText: 'Sent' }).waitFor();
  check(true, 'the order bar reports the order sent');
  const row = await rowShown(ctx, page, '[data-testid="orders-panel"]', ['AAPL', 'BUY', 'LIMIT', '10'], 'the new order');
  check(row[7] === 'WORKING', `the new order shows working (${row[7]})`);

  // Cancel it from the panel.
  const buttons = page.locator('[data-testid="orders-panel"] tbody tr', { hasText: 'BUY' }).locator('button.act');
  await buttons.first().click();
  const cancel = await until('the cancel request', async () => (await peers.json('tws.orders')).find((f) => f[0] === '4'));
  check(cancel[2] === '100', `the cancel names order 100 (${JSON.stringify(cancel)})`);
  await until('the cancelled order', async () => {
    const r = await rowShown(ctx, page, '[data-testid="orders-panel"]', ['AAPL', 'BUY', 'LIMIT', '10'], 'the order');
    return r[7] === 'CANCELLED';
  });
  check(true, 'the cancelled order shows CANCELLED');
  await ctx.shot(page, 'cancelled');

  await page.getByTestId('connect').first().click();
  await until('the disconnect', async () => (await page.getByTestId('sb-broker').innerText()) === 'OFF');
  check(true, 'the disconnect turns the broker off');

  // Through the QUIC tunnel: the TWS connection rides a stream of the tunnel service.
  const tunnel = await page.invoke('save_l2_settings', {
    remote: `wss://127.0.0.1:${peers.ports.ws}/api/ws/l2`, apiKey: 'k-tunnel', protocol: 'quic',
    quicUrl: `quic://127.0.0.1:${peers.ports.quic}`, tunnelQuicUrl: `quic://127.0.0.1:${peers.ports.tunnel}`,
    tunnelIbkrHost: '', brokerTunnel: true, luldEnabled: false, marketDataSource: 'ibkr' });
  check(tunnel.ok, `the broker tunnel is switched on${tunnel.ok ? '' : `: ${tunnel.error}`}`);
  await clickConnect(ctx, page);
  await rowShown(ctx, page, '[data-testid="positions-panel"]', ['AAPL', '100'], 'the AAPL position through the tunnel');
  const lines = (await peers.json('depth.lines')).find((s) => s.kind === 'tunnel');
  check(lines && lines.lines[0] === JSON.stringify({ action: 'auth', api_key: 'k-tunnel' }) && lines.lines.includes('{"service":"ibkr"}'),
    `the IBKR connection went through the tunnel (${JSON.stringify(lines?.lines)})`);
  await page.getByTestId('connect').first().click();
  await until('the disconnect', async () => (await page.getByTestId('sb-broker').innerText()) === 'OFF');
  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}

// The journal after a burst of IBKR order updates: one row per order change. Killed with
// SIGKILL right after the burst, the file is whole and keeps every row it had committed (what
// a reader saw before the kill, and per order an unbroken run of its changes from the first);
// after a clean exit it holds every change the program had received.
const BURST_ORDERS = 40;
const BURST_CHANGES = 8;

/** The burst's changes of order `id`, as the journal writes them: "status filled". */
function changesOf() {
  const want = ['PENDING null'];
  for (let m = 1; m <= BURST_CHANGES; m += 1)
    want.push(`${m === BURST_CHANGES ? 'FILLED' : 'WORKING'} ${(100 * m / BURST_CHANGES) | 0}`);
  return want;
}

const burstRows = (ctx, first) => sqlite(journalPath(ctx),
  `SELECT id, order_id, status, filled_quantity, raw_json FROM orders WHERE CAST(order_id AS INTEGER) BETWEEN ${first} AND ${first + BURST_ORDERS - 1} ORDER BY id`);

function byOrder(rows) {
  const out = new Map();
  for (const r of rows) {
    const list = out.get(r.order_id) ?? [];
    list.push(`${r.status} ${r.filled_quantity === null ? 'null' : Math.round(r.filled_quantity)}`);
    out.set(r.order_id, list);
  }
  return out;
}

/** Connects and waits for the streamer: the connect's own order fetches are over by then, so
 * none of them lists a burst order in a later state than the stream has brought. Waits for the
 * journal's table too: a loaded run can reach the burst, and the kill, before it exists. */
async function connectAndStream(ctx, page, front) {
  await clickConnect(ctx, page);
  await ctx.until('the streamer', async () => front.text().includes('[diag/stream] streamer thread starting'));
  await ctx.until('the journal', async () => front.text().includes('[order-logger] started'));
}

async function integrityOk(ctx) {
  const integrity = await sqlite(journalPath(ctx), 'PRAGMA integrity_check');
  return integrity.length === 1 && integrity[0].integrity_check === 'ok';
}

export async function ibkrJournal(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  let front = await ctx.startFront();
  let page = ctx.track(await openMain(ctx.browser.context, front));
  await saveBroker(ctx, page, { broker_type: 'ibkr', gateway_address: `127.0.0.1:${peers.ports.tws}`, client_id: 5, account_id: 'DU111111' });
  await dismissSplash(page);
  await connectAndStream(ctx, page, front);
  const want = changesOf();

  // SIGKILL right after the burst.
  const killed = Number(await peers.command(`tws.burst ${BURST_ORDERS} ${BURST_CHANGES}`));
  const seen = await burstRows(ctx, killed).catch(() => []);
  await front.kill('SIGKILL');
  check(true, `the program was killed right after a burst of ${BURST_ORDERS * (BURST_CHANGES + 1)} order updates (${seen.length} rows committed just before)`);
  check(await integrityOk(ctx), 'after the kill the journal passes the integrity check');
  const kept = await burstRows(ctx, killed);
  const keptIds = new Map(kept.map((r) => [r.id, r.raw_json]));
  check(seen.every((r) => keptIds.get(r.id) === r.raw_json), `every row committed before the kill is kept (${seen.length} seen, ${kept.length} kept)`);
  const runs = [...byOrder(kept).values()];
  check(runs.every((got) => got.every((c, i) => c === want[i])),
    'each order keeps an unbroken run of its changes from the first, each change once');
  check(kept.every((r) => { try { return JSON.parse(r.raw_json).orderId === r.order_id; } catch { return false; } }),
    'every kept row holds its whole order');

  // A clean exit after a burst: every change the program received is in the journal.
  front = await ctx.startFront();
  page = ctx.track(await openMain(ctx.browser.context, front));
  await dismissSplash(page);
  await connectAndStream(ctx, page, front);
  const first = Number(await peers.command(`tws.burst ${BURST_ORDERS} ${BURST_CHANGES}`));
  const last = String(first + BURST_ORDERS - 1);
  await until('the burst in the trading state', () => page.invoke('get_trading_state').then((r) =>
    r.ok && r.value?.state?.orders?.some((o) => o.orderId === last && o.status === 'FILLED')));
  const closing = page.invoke('close_window').catch(() => {});
  check((await front.exited) === 0, 'close_window ends the program with code 0 right after the burst');
  await closing;
  check(await integrityOk(ctx), 'after the exit the journal passes the integrity check');
  const rows = await burstRows(ctx, first);
  const orders = byOrder(rows);
  const wrong = [...orders.entries()].find(([, got]) => JSON.stringify(got) !== JSON.stringify(want));
  check(orders.size === BURST_ORDERS && !wrong && rows.length === BURST_ORDERS * want.length,
    `the journal holds each of the ${BURST_ORDERS * want.length} changes once (${rows.length} rows${wrong ? `; order ${wrong[0]}: ${wrong[1].join(', ')}` : ''})`);

  // The restarted program reads one entry per order state back.
  front = await ctx.startFront();
  page = ctx.track(await openMain(ctx.browser.context, front));
  const session = await page.invoke('get_session_orders');
  check(session.ok, `get_session_orders answers${session.ok ? '' : `: ${session.error}`}`);
  const ours = session.value.filter((o) => Number(o.orderId) >= first && Number(o.orderId) <= Number(last));
  check(ours.length === BURST_ORDERS * want.length, `the read-back has one entry per order state (${ours.length})`);
  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}
