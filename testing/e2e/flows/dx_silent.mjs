// A DXtrade server that stops answering: its stream passes no byte either way and never closes.
// The stream's keep-alive ping goes unanswered, the page shows the broker down within the
// ping's bound (short here), and auto-reconnect brings it back on a new stream that the server
// answers.

import { dismissSplash, openMain } from '../lib/browser.mjs';
import { clickConnect, dxBaseUrl, rowShown, saveBroker, showOrders } from './common.mjs';

// The front pings after this much silence and gives up as long again later.
const PING_MS = 1500;
// What the page may take beyond that: the streamer's notice and the page's own turn.
const SLACK_MS = 4000;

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

  // Quiet but alive: several ping windows pass without a frame of data, and the broker stays on.
  await new Promise((r) => setTimeout(r, 3 * PING_MS));
  check((await page.getByTestId('sb-broker').innerText()) === 'ON', 'a quiet server that answers pings keeps the broker on');
  check(Number(await peers.command('dx.streams')) === 1, 'no reconnect while the server answers');

  check((await peers.command('dx.silence')) === '', 'the fake stops reading and writing on its stream');
  const silentAt = Date.now();
  const notice = await until('the disconnect notice', async () => {
    const t = await page.getByTestId('broker-status').innerText();
    return t.startsWith('Disconnected') ? t : null;
  });
  const tookMs = Date.now() - silentAt;
  check(notice === 'Disconnected — reconnecting...', `the page shows the broker down ("${notice}")`);
  check(tookMs <= 2 * PING_MS + SLACK_MS, `within the bound: ${tookMs} ms after the silence began (bound ${2 * PING_MS + SLACK_MS} ms)`);
  check(/DISCONNECT_CAUSE=read_error category=PeerSilent err=the server stopped answering/.test(front.text()),
    'the debug log names the cause: the server stopped answering');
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
