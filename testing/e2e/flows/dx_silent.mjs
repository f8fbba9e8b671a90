// A DXtrade server that stops answering: its stream passes no byte either way and never closes.
// The stream's keep-alive ping goes unanswered, the page shows the broker down and the debug
// log names the ping's bound (short here), and auto-reconnect brings it back on a new stream
// that the server answers.

import { dismissSplash, openMain } from '../lib/browser.mjs';
import { clickConnect, dxBaseUrl, rowShown, saveBroker, showOrders } from './common.mjs';

// The front pings after this much silence and gives up as long again later.
const PING_MS = 1500;
// Only a hang, or a ping rule other than the one set here, takes this long to notice the
// silence: the default rule needs 30 s. A loaded machine delays the notice by far less.
const NOTICE_BOUND_MS = 20000;

/** A span as the program's log lines write it. */
const spanText = (ms) => (ms % 1000 === 0 ? `${ms / 1000} s` : `${ms} ms`);

/** How many pongs the front has taken on its stream so far. */
const pongs = (front) => (front.text().match(/\[ws\/diag\] WS_PONG received/g) ?? []).length;

export async function dxSilent(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  const front = await ctx.startFront({ extraArgs: ['--stream-ping-ms', String(PING_MS)] });
  const page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-last-symbol': 'AAPL' } }));
  await saveBroker(ctx, page, { base_url: dxBaseUrl(ctx), username: 'trader', password: 'pw1', account_id: 'A1', auto_reconnect: true });
  await dismissSplash(page);
  await clickConnect(ctx, page);
  await showOrders(page);
  await rowShown(ctx, page, '[data-testid="positions-panel"]', ['AAPL', '100'], 'the AAPL position');

  // Quiet but alive: pings go out after each silence and their pongs keep the broker on.
  const before = pongs(front);
  await until('two pongs to the front\'s pings', async () => pongs(front) >= before + 2, 30000);
  check((await page.getByTestId('sb-broker').innerText()) === 'ON', 'a quiet server that answers pings keeps the broker on');
  check(Number(await peers.command('dx.streams')) === 1, 'no reconnect while the server answers');

  check((await peers.command('dx.silence')) === '', 'the fake stops reading and writing on its stream');
  const silentAt = Date.now();
  const notice = await until('the disconnect notice', async () => {
    const t = await page.getByTestId('broker-status').innerText();
    return t.startsWith('Disconnected') ? t : null;
  }, NOTICE_BOUND_MS);
  const tookMs = Date.now() - silentAt;
  check(notice === 'Disconnected — reconnecting...', `the page shows the broker down ("${notice}", ${tookMs} ms after the silence began)`);
  const cause = 'DISCONNECT_CAUSE=read_error category=PeerSilent err=the server stopped answering: nothing received for ' +
    `${spanText(2 * PING_MS)}, not even a pong to the ping sent after ${spanText(PING_MS)} of silence`;
  check(front.text().includes(cause), 'the debug log names the cause: the server stopped answering within the ping rule set');
  await ctx.shot(page, 'silent');

  // The page's reconnect reaches a server that answers again.
  await until('the second stream', async () => Number(await peers.command('dx.streams')) >= 2);
  await until('the broker back on', async () => (await page.getByTestId('sb-broker').innerText()) === 'ON');
  check(true, 'the page reconnected by itself once the server answered');
  await rowShown(ctx, page, '[data-testid="positions-panel"]', ['AAPL', '100'], 'the AAPL position after the reconnect');
  check(true, 'the book is back after the reconnect');
  await ctx.shot(page, 'reconnected');
  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}
