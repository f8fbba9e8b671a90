// The main and detached windows fed with the back end's own payload texts (tests/contract/fixtures,
// kept equal to the back end's writers by a CTest check): what the user sees on screen.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { emit, frames, openWithFixtures, sameJson, shown, tableCells, waitCalls } from './harness.mjs';
import { baseAnswers } from './fixtures.mjs';

const dir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../contract/fixtures');
const index = JSON.parse(readFileSync(path.join(dir, 'index.json'), 'utf8'));
const load = (file) => JSON.parse(readFileSync(path.join(dir, file), 'utf8'));
const eventOf = (file) => index.find((e) => e.file === file && e.kind === 'event').name;
const fire = (page, file) => emit(page, eventOf(file), load(file));

function answers() {
  return {
    ...baseAnswers(),
    get_ui_settings: { ...load('get_ui_settings.json'), splash_timeout_secs: 0 },
    get_order_settings: load('get_order_settings.json'),
    get_hotkeys: load('get_hotkeys.json'),
    get_config: load('get_config.json'),
    get_l2_settings: load('get_l2_settings.json'),
    dxtrade_get_tunables: load('dxtrade_get_tunables.json'),
    search_symbol: load('search_symbol.etb.json'),
    get_short_locate_destinations: load('get_short_locate_destinations.json'),
    get_short_locate_requests: load('get_short_locate_requests.json'),
    get_trading_state: load('get_trading_state.connected.json'),
    get_session_orders: load('get_session_orders.json'),
  };
}

export async function contractSuite(ctx) {
  const { check } = ctx;
  console.log("browser test: the back end's payloads on screen");
  const page = await openWithFixtures(ctx, '', answers(), { 'morvalen2-layout': 'standard' });
  await page.locator('[data-testid="splash"][data-listening="true"]').waitFor();
  await page.keyboard.press('x');
  await page.getByTestId('splash').waitFor({ state: 'detached' });
  const text = (sel) => page.locator(sel).first().innerText();

  await fire(page, 'connection-status.connected.json');
  await fire(page, 'state-update.json');
  await page.getByTestId('metrics-bar').waitFor();
  const figures = await page.$$eval('[data-testid="metrics-bar"] .figure', (fs) =>
    fs.map((f) => [f.querySelector('.label').textContent, f.querySelector('.value').textContent]),
  );
  const wantFigures = [['Equity', '100000.50'], ['BP', '200000.00'], ['Open P&L', '-125.50'], ['Day RPL', '+310.25']];
  check(sameJson(figures, wantFigures), `metrics bar from "state-update"${shown(figures, wantFigures)}`);
  const accounts = await page.$$eval('[data-testid="account-select"] option', (os) => os.map((o) => [o.textContent, o.value]));
  const wantAccounts = [['DU123 (paper)', 'ACC-1'], ['U999', 'ACC-2']];
  check(sameJson(accounts, wantAccounts), `account selector from "state-update"${shown(accounts, wantAccounts)}`);

  await fire(page, 'l2-connection-status.quic-l2.json');
  await fire(page, 'luld-update.json');
  await fire(page, 'depth-update.l2.json');
  await frames(page);
  await fire(page, 'trades-batch.json');
  await frames(page);
  await page.getByTestId('book').waitFor();
  const book = await tableCells(page, '[data-testid="book"]');
  const wantTop = [
    ['2.5K', 'NYSE', '150.00', '150.02', 'BZX', '1.20M'],
    ['100', 'NASDAQ', '', '', 'ARCA', '300'],
    ['40', 'L1', '', '', '', ''],
  ];
  check(book.length === 36 && sameJson(book.slice(0, 3), wantTop), `30-level ladder with the exchange breakdown${shown(book.slice(0, 3), wantTop)}`);
  const wantLast = ['3.0K', 'NASDAQ', '149.71', '150.31', 'ARCA', '590'];
  check(sameJson(book[35], wantLast), `the 30th level closes the ladder${shown(book[35], wantLast)}`);
  check(!book.some((r) => r[3] === '150.00'), 'the ask locked at the best bid is not shown');
  check((await text('[data-testid="spread"]')) === 'Sprd 0.0000', 'the spread of the raw best prices');
  check((await text('[data-testid="luld"]')).replace(/\s+/g, ' ') === 'LU 157.50 LD 142.55', 'the band of "luld-update"');
  check((await page.getByTestId('depth-select').inputValue()) === '20', 'the selector shows the depth of get_l2_settings');
  const stats = await page.evaluate(() =>
    ['st-volume', 'st-vwap'].map((id) => document.querySelector(`[data-testid="${id}"]`).textContent.trim()),
  );
  check(sameJson(stats, ['1.23M', '149.88']), `volume and VWAP of "depth-update"${shown(stats, ['1.23M', '149.88'])}`);
  const tape = await page.$$eval('[data-testid="tape"] tbody tr', (rows) =>
    rows.map((r) => [...[...r.querySelectorAll('td')].map((td) => td.textContent), ['buy', 'sell', 'neutral'].find((c) => r.classList.contains(c)) ?? '']),
  );
  const wantTape = [
    ['14:30:01.125', '150.02', '100', 'NASDAQ', 'buy'],
    ['14:30:01.250', '150.00', '250', 'ARCA', 'buy'],
    ['14:30:01.375', '150.01', '1.5K', '', 'buy'],
  ];
  check(sameJson(tape, wantTape), `tape from "trades-batch"${shown(tape, wantTape)}`);

  // The layout key cycles the layouts; one of them shows the positions beside the ladder.
  for (let i = 0; i < 3 && (await page.locator('.left-panel').count()) === 0; i++) await page.keyboard.press('o');
  const positions = await tableCells(page, '.left-panel [data-testid="positions-panel"]');
  const wantPositions = [
    ['AAPL', '60', '150.00', '9000.00', 'X'],
    ['TSLA', '-25.50', '250.00', '-6375.00', 'X'],
  ];
  check(sameJson(positions, wantPositions), `positions from "state-update"${shown(positions, wantPositions)}`);
  await ctx.shot(page, 'contract-main');
  await page.close();

  // The detached window starts from get_trading_state and get_session_orders.
  const detached = await openWithFixtures(ctx, '?view=detached', answers());
  await detached.locator('[data-testid="orders-panel"] tbody tr').nth(3).waitFor();
  const orders = (await tableCells(detached, '[data-testid="orders-panel"]')).map((r) => [r[0], r[1], r[6], r[7]]);
  const wantOrders = [
    ['AAPL', 'SELL', '--', 'WORKING'],
    ['AAPL', 'BUY', '--', 'REJECTED Insufficient buying power'],
    ['AAPL', 'SELL', '+50.00', 'FILLED'],
    ['AAPL', 'BUY', '--', 'FILLED'],
  ];
  check(sameJson(orders, wantOrders), `detached orders from get_session_orders${shown(orders, wantOrders)}`);
  const held = await tableCells(detached, '[data-testid="positions-panel"]');
  check(held.length === 2 && held[0][0] === 'AAPL', 'detached positions from the get_trading_state snapshot');
  await detached.close();

  // The journal's read-back answers after the snapshot is drawn: an order only the journal
  // knows (filled before a reconnect) shows at once, not only at the next change of the state.
  const late = await openWithFixtures(ctx, '?view=detached', { ...answers(), get_session_orders: { __hold: true } });
  await late.locator('[data-testid="orders-panel"] tbody tr').nth(3).waitFor();
  await waitCalls(late, 'get_session_orders');
  const journalOnly = { ...answers().get_session_orders[0], orderChainId: 'chain-099', orderId: '99', instrument: 'MSFT' };
  await late.evaluate((v) => globalThis.__fx.release('get_session_orders', v), [journalOnly, ...answers().get_session_orders]);
  const msftShown = () => late.locator('[data-testid="orders-panel"] tbody tr', { hasText: 'MSFT' }).first().waitFor().then(() => true, () => false);
  const msft = await msftShown();
  const lateOrders = (await tableCells(late, '[data-testid="orders-panel"]')).map((r) => [r[0], r[1], r[7]]);
  check(msft && lateOrders.length === 5,
    `an order only a late get_session_orders names shows without a state change (${JSON.stringify(lateOrders)})`);
  await late.close();
}
