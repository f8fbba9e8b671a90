// IBKR through the fake TWS: the live-account guard refusing the connect, then the paper
// account's positions and orders on the page, an order placed from the order bar and
// cancelled from the orders panel.

import { dismissSplash, openMain } from '../lib/browser.mjs';
import { clickConnect, rowShown, saveBroker, showOrders } from './common.mjs';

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
