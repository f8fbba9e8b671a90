// Faults: a certificate that does not verify (a clear error, nothing sent), the stream dropped
// mid-session (the notices, then the automatic reconnect), a server answering 500, and the
// program killed with SIGKILL during a burst of order updates (the journal keeps every row
// written before the kill, whole, and opens again).

import { dismissSplash, openMain } from '../lib/browser.mjs';
import { clickConnect, dxBaseUrl, journalPath, saveBroker, sqlite } from './common.mjs';

const status = (page) => page.getByTestId('broker-status').innerText();

export async function faults(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();

  // Without the test CA the fake's certificate does not verify.
  let front = await ctx.startFront({ ca: null });
  let page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-last-symbol': 'AAPL' } }));
  await saveBroker(ctx, page, { base_url: dxBaseUrl(ctx), username: 'trader', password: 'pw1', account_id: 'A1', auto_reconnect: true });
  await dismissSplash(page);
  await page.getByTestId('connect').first().click();
  const tlsError = await until('the certificate error', async () => {
    const t = await status(page);
    return t.startsWith('Error') ? t : null;
  });
  check(/certificate|SSL|TLS/i.test(tlsError), `an unverified certificate fails the connect clearly ("${tlsError}")`);
  check((await peers.json('dx.requests')).length === 0, 'no request reached the server with the unverified certificate');
  await ctx.shot(page, 'certificate');
  await page.invoke('close_window').catch(() => {});
  await front.exited;

  // With it: connect, then the stream drops.
  front = await ctx.startFront();
  page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-last-symbol': 'AAPL' } }));
  await dismissSplash(page);
  await clickConnect(ctx, page);
  check((await peers.command('dx.drop')) === '', 'the fake drops the stream');
  const notice = await until('the disconnect notice', async () => {
    const t = await status(page);
    return t.startsWith('Disconnected') ? t : null;
  });
  check(notice === 'Disconnected — reconnecting...', `the page shows the drop ("${notice}")`);
  await until('the reconnect request', async () => page.received.some((f) => f.includes('"auto-reconnect"')));
  check(true, 'the back end asked the page to reconnect');
  await until('the second stream', async () => Number(await peers.command('dx.streams')) >= 2);
  await until('the broker back on', async () => (await page.getByTestId('sb-broker').innerText()) === 'ON');
  check(true, 'the page reconnected by itself on a new stream');
  await ctx.shot(page, 'reconnected');

  // Every answer a 500: the order fails with the server's status, and so does a connect.
  await peers.command('dx.fail 500');
  await page.getByTestId('order-qty').fill('5');
  await page.getByTestId('order-price').fill('10.5');
  await page.getByTestId('order-send').click();
  const orderError = await page.getByTestId('order-status').filter({ hasText: 'Error' }).innerText();
  check(orderError.includes('HTTP 500'), `the order shows the 500 ("${orderError}")`);
  await page.getByTestId('connect').first().click();
  await until('the disconnect', async () => (await page.getByTestId('sb-broker').innerText()) === 'OFF');
  await page.getByTestId('connect').first().click();
  const connectError = await until('the connect error', async () => {
    const t = await status(page);
    return t.startsWith('Error') ? t : null;
  });
  check(connectError.includes('500'), `a connect answered 500 fails clearly ("${connectError}")`);
  await ctx.shot(page, 'http-500');
  await peers.command('dx.fail 0');

  // SIGKILL during a burst of order updates.
  await clickConnect(ctx, page);
  const burst = 3000;
  const id = await peers.command(`dx.burst ${burst}`);
  const rowsOf = () => sqlite(journalPath(ctx), `SELECT version, raw_json FROM orders WHERE order_id = '${id}' ORDER BY version`);
  await until('journal rows of the burst', async () => (await rowsOf().catch(() => [])).length >= 20);
  await front.kill('SIGKILL');
  check(true, 'the program was killed mid-burst');
  const integrity = await sqlite(journalPath(ctx), 'PRAGMA integrity_check');
  check(integrity.length === 1 && integrity[0].integrity_check === 'ok', `the journal passes the integrity check (${JSON.stringify(integrity)})`);
  const kept = await rowsOf();
  const contiguous = kept.every((r, i) => r.version === i + 1);
  check(kept.length >= 20 && contiguous, `the ${kept.length} rows of the burst are versions 1..${kept.length}, none lost before the kill`);
  const whole = kept.every((r) => {
    try {
      const o = JSON.parse(r.raw_json);
      return o.orderId === id && o.version === r.version;
    } catch {
      return false;
    }
  });
  check(whole, 'every kept row holds its whole order');

  // The restarted program opens the journal.
  front = await ctx.startFront();
  page = ctx.track(await openMain(ctx.browser.context, front));
  const session = await page.invoke('get_session_orders');
  check(session.ok && session.value.some((o) => o.orderId === id), `the restarted program reads the journal${session.ok ? '' : `: ${session.error}`}`);
  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}
