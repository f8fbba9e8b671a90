// Market data from the test depth service, over QUIC and over a WebSocket: the ladder, tape,
// volume and statistics on the page, and a service restart reconnecting with no stale level
// left; a second flow drives the depth setting and the depth toggle; a third makes the
// reconnect of a depth change fail on a tunnelled TWS feed.

import { dismissSplash, focusBody, openMain } from '../lib/browser.mjs';
import { clickConnect, dxBaseUrl, rows, saveBroker } from './common.mjs';

const KEY = 'k-e2e';

export function l2Settings(ctx, protocol) {
  const { quic, ws } = ctx.peers.ports;
  return { remote: `wss://127.0.0.1:${ws}/api/ws/l2`, apiKey: KEY, protocol,
    quicUrl: `quic://127.0.0.1:${quic}`, tunnelQuicUrl: '', tunnelIbkrHost: '', brokerTunnel: false,
    luldEnabled: false, marketDataSource: 'ibkr' };
}

/** The ladder's rows (flat: bid size, bid, ask, ask size) of the book around `mid`. */
export function bookAround(mid) {
  const size = (n) => (n < 1000 ? String(n) : `${(n / 1000).toFixed(1)}K`);
  const out = [];
  for (let i = 0; i < 5; i++)
    out.push([size(100 * (i + 1)), (mid - 0.01 * (i + 1)).toFixed(2), (mid + 0.01 * (i + 1)).toFixed(2), size(200 * (i + 1))]);
  return out;
}

export async function openSymbol(page, symbol) {
  await page.getByTestId('symbol-input').fill(symbol);
  await page.getByTestId('symbol-input').press('Enter');
}

/** The open connection of this kind that subscribed to the symbol. */
export async function subscriber(ctx, kind, symbol) {
  return ctx.until(`a ${kind} subscription to ${symbol}`, async () => {
    const subs = await ctx.peers.json('depth.lines');
    return subs.find((s) => s.kind === kind && !s.closed && s.lines.some((l) => l.includes(`"symbol":"${symbol}"`) && l.includes('"subscribe"'))) ?? null;
  });
}

export async function ladderShows(ctx, page, want, what) {
  let last = null;
  try {
    await ctx.until(what, async () => {
      last = await rows(page, '[data-testid="book"]');
      return JSON.stringify(last) === JSON.stringify(want);
    });
  } catch (e) {
    throw new Error(`${e.message}: the ladder shows ${JSON.stringify(last)}, want ${JSON.stringify(want)}`);
  }
  ctx.check(true, what);
}

export async function marketData(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  const front = await ctx.startFront();
  const page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-show-exchanges': 'false' } }));
  const saved = await page.invoke('save_l2_settings', l2Settings(ctx, 'quic'));
  check(saved.ok, `save_l2_settings points the market data at the test service${saved.ok ? '' : `: ${saved.error}`}`);
  await dismissSplash(page);

  // QUIC: the symbol subscribes with the key, the service's book reaches the ladder.
  await openSymbol(page, 'aapl');
  const quic = await subscriber(ctx, 'quic', 'AAPL');
  check(quic.lines[0] === JSON.stringify({ action: 'auth', api_key: KEY }), `the QUIC client logs in with the key (${quic.lines[0]})`);
  await until('the connected market data', async () => (await page.getByTestId('sb-level').innerText()).includes('L2'));
  await peers.command('depth.book AAPL 100');
  await ladderShows(ctx, page, bookAround(100), 'the service\'s book is on the ladder');
  await peers.command('depth.trade AAPL 100.01 300');
  await until('the print on the tape', async () => {
    const tape = await rows(page, '[data-testid="tape"]');
    return tape.some((r) => r[1] === '100.01' && r[2] === '300');
  });
  check(true, 'the print is on the tape');
  await peers.command('depth.volume AAPL 1234567 100.02');
  // The figures ride on the ladder's updates, and the volume reaches the back end by a task of
  // its own, so one update may go out just before it: a live service keeps sending levels.
  await until('the volume figures', async () => {
    await peers.command('depth.level AAPL bid 0 1 99.99 100 NSDQ');
    return (await page.getByTestId('st-volume').innerText()).trim() === '1.23M' &&
      (await page.getByTestId('st-vwap').innerText()).trim() === '100.02';
  });
  check(true, 'the volume and VWAP are on the statistics strip');
  check((await page.getByTestId('st-pressure').innerText()).trim() !== '', 'the book pressure is on the statistics strip');
  await ctx.shot(page, 'quic-ladder');

  // A restart of the service: the client reconnects and no level of the old book stays.
  const before = (await peers.json('depth.lines')).length;
  check(Number(await peers.command('depth.restart')) >= 1, 'the service restarts');
  await until('the reconnect', async () => {
    const subs = await peers.json('depth.lines');
    return subs.some((s) => s.kind === 'quic' && !s.closed && s.lines.some((l) => l.includes('"subscribe"')));
  });
  check(before >= 1, 'the client reconnected to the restarted service');
  // One book, sent the moment the new connection has subscribed, is what the ladder shows.
  check(Number(await peers.command('depth.book AAPL 50')) > 0, 'the restarted service sends its book');
  await ladderShows(ctx, page, bookAround(50), 'after the restart the ladder holds only the new book');
  await ctx.shot(page, 'quic-restarted');

  // WebSocket: the same service over wss.
  const ws = await page.invoke('save_l2_settings', l2Settings(ctx, 'ws'));
  check(ws.ok, 'the market data switches to the WebSocket');
  await openSymbol(page, 'msft');
  const sub = await subscriber(ctx, 'ws', 'MSFT');
  check(sub.lines[0] === `/api/ws/l2?api_key=${KEY}`, `the WebSocket carries the key in its query (${sub.lines[0]})`);
  await until('a subscriber for MSFT', async () => Number(await peers.command('depth.book MSFT 20')) > 0);
  await ladderShows(ctx, page, bookAround(20), 'the WebSocket book is on the ladder');
  await ctx.shot(page, 'ws-ladder');
  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}

/** The depth setting and the depth toggle, from the page to the service. */
export async function depthControls(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  const front = await ctx.startFront();
  const page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-show-exchanges': 'false' } }));
  check((await page.invoke('save_l2_settings', l2Settings(ctx, 'quic'))).ok, 'the market data points at the test service');
  await dismissSplash(page);
  await openSymbol(page, 'aapl');
  await subscriber(ctx, 'quic', 'AAPL');
  await until('a subscriber for the book', async () => Number(await peers.command('depth.book AAPL 100')) > 0);
  await ladderShows(ctx, page, bookAround(100), 'the service\'s book is on the ladder');

  // The depth setting reaches the service.
  await page.getByTestId('depth-select').selectOption('20');
  await until('the set-depth line', async () => {
    const s = await subscriber(ctx, 'quic', 'AAPL');
    return s.lines.includes(JSON.stringify({ action: 'set_depth', symbol: 'AAPL', depth: 20 }));
  });
  check(true, 'set_l2_depth reaches the service');

  // The depth toggle: off to level 1, then back to the ladder.
  await focusBody(page);
  await page.keyboard.press('b');
  await until('level 1', async () => (await page.getByTestId('sb-level').innerText()).includes('L1'));
  check(true, 'the depth toggle switches to level 1');
  await until('the ladder gone', async () => (await page.getByTestId('book').count()) === 0);
  check(true, 'with depth off no ladder stays on screen');
  await focusBody(page);
  await page.keyboard.press('b');
  await until('level 2 again', async () => (await page.getByTestId('sb-level').innerText()).includes('L2'));
  check(true, 'the depth toggle switches back to the ladder');

  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}

/**
 * A depth change on the TWS feed through the tunnel whose reconnect fails: the page drops the
 * ladder and says level 2 is down, and a hotkey limit buy joins the broker's quote instead of
 * the book that no longer updates.
 */
export async function depthFailure(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  const front = await ctx.startFront();
  const page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-show-exchanges': 'false' } }));
  await saveBroker(ctx, page, { base_url: dxBaseUrl(ctx), username: 'trader', password: 'pw1', account_id: 'A1' });
  check((await page.invoke('save_hotkeys', { hotkeys: [{ key: '!', action: 'limit_buy', quantity: 100, price_offset: 0.01 }] })).ok,
    'save_hotkeys stores the limit-buy key');
  const tunnel = await page.invoke('save_l2_settings', { ...l2Settings(ctx, 'quic-tunnel'),
    tunnelQuicUrl: `quic://127.0.0.1:${peers.ports.tunnel}`, tunnelIbkrHost: `127.0.0.1:${peers.ports.tws}` });
  check(tunnel.ok, `the market data goes through the tunnel to TWS${tunnel.ok ? '' : `: ${tunnel.error}`}`);
  await page.reload();
  await page.waitForFunction(() => !!globalThis.__morvalenLoopback);
  await dismissSplash(page);
  await clickConnect(ctx, page);

  await openSymbol(page, 'aapl');
  await until('the tunnelled market data', async () => (await page.getByTestId('sb-level').innerText()).includes('L2'));
  await ladderShows(ctx, page, bookAround(50), 'the TWS book through the tunnel is on the ladder');
  check((await peers.command('dx.quote AAPL 10.00 10.02')) === '', 'the broker quotes AAPL');
  await until('the AAPL quote in the state', () => page.invoke('get_trading_state').then((r) => r.ok && r.value?.state?.prices?.AAPL?.bid === 10));
  const limits = async () => (await peers.json('dx.requests'))
    .filter((r) => r.method === 'POST' && r.target === '/api/orders/single').map((r) => JSON.parse(r.body).limitPrice);
  await focusBody(page);
  await page.keyboard.press('Shift+Digit1');
  const first = await until('the first order', async () => ((await limits()).length === 1 ? await limits() : null));
  check(first[0] === 50, `with the ladder live the limit buy joins its bid (${first[0]})`);

  // TWS refuses the feed from now on: the reconnect of the depth change fails.
  check((await peers.command('tws.refuse-feed')) === '', 'TWS refuses the feed\'s client ids');
  await page.getByTestId('depth-select').selectOption('20');
  await until('the ladder taken down', async () =>
    (await page.getByTestId('book').count()) === 0 &&
    (await page.getByTestId('l2-panel').innerText()).includes('Enter a symbol to view L2'));
  check(true, 'the failed reconnect empties the ladder');
  check((await page.getByTestId('md-dot').getAttribute('title')) === 'L2 unavailable', 'the market data shows L2 unavailable');
  const level = (await page.getByTestId('sb-level').innerText()).trim();
  check(level === 'L2: OFF', `the status bar shows level 2 off (${level})`);
  await ctx.shot(page, 'reconnect-failed');

  await focusBody(page);
  await page.keyboard.press('Shift+Digit1');
  const second = await until('the second order', async () => ((await limits()).length === 2 ? await limits() : null));
  check(second[1] === 10.01, `with no book the limit buy joins the quote's bid (${second[1]})`);
  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}

/** The payloads of one event the page received, in order. */
function eventsOf(page, event) {
  const out = [];
  for (const f of page.received) {
    if (!f.includes(`"event":"${event}"`)) continue;
    try {
      const m = JSON.parse(f);
      if (m.event === event) out.push(m.payload);
    } catch {
      // not one event frame
    }
  }
  return out;
}

/**
 * A settings save whose reconnect fails only after the user has chosen another symbol: TWS
 * holds the reconnect's handshake until the symbol connect waits behind it, then refuses it.
 * The failure is told before the new symbol's connection speaks, so the page keeps the new
 * symbol live, with its own book on the ladder, and a limit hotkey prices that symbol from it.
 */
export async function depthRace(ctx) {
  const { check, until } = ctx;
  const peers = await ctx.startPeers();
  const front = await ctx.startFront();
  const page = ctx.track(await openMain(ctx.browser.context, front, { storage: { 'morvalen2-show-exchanges': 'false' } }));
  await saveBroker(ctx, page, { base_url: dxBaseUrl(ctx), username: 'trader', password: 'pw1', account_id: 'A1' });
  check((await page.invoke('save_hotkeys', { hotkeys: [{ key: '!', action: 'limit_buy', quantity: 100, price_offset: 0.01 }] })).ok,
    'save_hotkeys stores the limit-buy key');
  const settings = { ...l2Settings(ctx, 'quic-tunnel'),
    tunnelQuicUrl: `quic://127.0.0.1:${peers.ports.tunnel}`, tunnelIbkrHost: `127.0.0.1:${peers.ports.tws}` };
  const tunnel = await page.invoke('save_l2_settings', settings);
  check(tunnel.ok, `the market data goes through the tunnel to TWS${tunnel.ok ? '' : `: ${tunnel.error}`}`);
  await page.reload();
  await page.waitForFunction(() => !!globalThis.__morvalenLoopback);
  await dismissSplash(page);
  await clickConnect(ctx, page);
  await openSymbol(page, 'aapl');
  await until('the AAPL market data', async () => (await page.getByTestId('md-dot').getAttribute('title')) === 'QUIC-TUNNEL: L2 Connected');
  await ladderShows(ctx, page, bookAround(50), 'the AAPL book through the tunnel is on the ladder');

  // The save's reconnect of AAPL waits in TWS's handshake ...
  check((await peers.command('tws.hold')) === '', 'TWS holds the next handshakes');
  const saving = page.invoke('save_l2_settings', settings);
  await until('the reconnect waiting in the handshake', async () => Number(await peers.command('tws.held')) === 1);
  // ... while the user opens MSFT, whose connect waits for it ...
  await openSymbol(page, 'msft');
  await until('the MSFT connect waiting behind the reconnect', async () =>
    Number(await page.evaluate(async () => (await fetch('/__test/l2-connects-waiting')).text())) >= 1);
  // ... and fails once TWS refuses all ten client ids; MSFT's own connect then goes through.
  check((await peers.command('tws.release 10')) === '', 'TWS refuses the reconnect');
  const saved = await saving;
  check(!saved.ok && saved.error.startsWith('IBKR connect via tunnel failed'), `the save answers the failed reconnect (${saved.error})`);
  await until('MSFT live', async () =>
    (await page.getByTestId('symbol-input').getAttribute('placeholder')) === 'MSFT' &&
    (await page.getByTestId('md-dot').getAttribute('title')) === 'QUIC-TUNNEL: L2 Connected');
  check(true, 'the page keeps MSFT as the active symbol, live');
  const said = eventsOf(page, 'l2-connection-status').map((p) => JSON.stringify(p));
  const failed = said.findIndex((s) => s.includes('"connected":false') && s.includes('"symbol":"AAPL"'));
  const live = said.findIndex((s) => s.includes('"connected":true') && s.includes('"symbol":"MSFT"'));
  check(failed >= 0 && live > failed && said.slice(live + 1).every((s) => s.includes('"symbol":"MSFT"')),
    `the AAPL failure comes before MSFT's connection and nothing of AAPL after it (${said.join(' ')})`);
  await ladderShows(ctx, page, bookAround(50), 'the MSFT book is on the ladder');
  const depth = eventsOf(page, 'depth-update').at(-1);
  check(depth?.symbol === 'MSFT', `the newest ladder names MSFT (${depth?.symbol})`);

  const placed = async () => (await peers.json('dx.requests'))
    .filter((r) => r.method === 'POST' && r.target === '/api/orders/single').map((r) => JSON.parse(r.body));
  await focusBody(page);
  await page.keyboard.press('Shift+Digit1');
  const orders = await until('the limit buy', async () => ((await placed()).length === 1 ? await placed() : null));
  const got = [orders[0].legs?.[0]?.symbol, orders[0].orderSide, orders[0].limitPrice];
  check(JSON.stringify(got) === JSON.stringify(['MSFT', 'BUY', 50]), `the limit buy goes out for MSFT at its bid plus the offset (${JSON.stringify(got)})`);
  check(page.problems.length === 0, `no page errors ${page.problems.join(' | ')}`);
}
