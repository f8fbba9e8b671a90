// The main window after the back end reported the market-data link down: a book of the active
// symbol that still comes is neither shown nor counted, and a limit hotkey joins the broker's
// quote instead, until the link is reported back.

import { callsOf, emit, frames, openWithFixtures, sameJson, shown, waitCalls } from './harness.mjs';
import { baseAnswers, DEPTH, tradingState } from './fixtures.mjs';

const UP = { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' };
const DOWN = { connected: false, symbol: 'AAPL', protocol: 'quic', level: 'l2' };
const LIMIT_BUY = { key: '!', action: 'limit_buy', quantity: 100, price_offset: null };

const book = (bid, ask, update_count) => ({
  ...DEPTH,
  bids: [{ price: bid, total_size: 500, exchanges: [['Q', 500]] }],
  asks: [{ price: ask, total_size: 300, exchanges: [['T', 300]] }],
  spread: ask - bid,
  best_bid: bid,
  best_ask: ask,
  update_count,
});

export async function frozenLadderSuite(ctx) {
  const { check } = ctx;
  console.log('browser test: a ladder whose link is down');
  const page = await openWithFixtures(ctx, '', { ...baseAnswers(), get_hotkeys: [LIMIT_BUY] }, { 'morvalen2-layout': 'standard' });
  const text = (sel) => page.locator(sel).first().innerText();
  await page.locator('[data-testid="splash"][data-listening="true"]').waitFor();
  await page.keyboard.press('x');
  await page.getByTestId('splash').waitFor({ state: 'detached' });

  await emit(page, 'connection-status', { connected: true, account: 'ACC1', status: 'Connected (ACC1)' });
  await emit(page, 'state-update', tradingState({ prices: { AAPL: { symbol: 'AAPL', bid: 9.8, ask: 9.82, last: 9.81 } } }));
  await emit(page, 'l2-connection-status', UP);
  await emit(page, 'depth-update', book(10.25, 10.27, 42));
  await frames(page);
  await page.getByTestId('tob').waitFor();
  check((await text('[data-testid="sb-updates"]')) === '42 updates', 'the live ladder is shown and counted');

  // The link falls; the book it left still arrives, for the active symbol.
  await emit(page, 'l2-connection-status', DOWN);
  await emit(page, 'depth-update', book(10.25, 10.27, 43));
  await frames(page);
  await frames(page);
  await page.keyboard.press('Shift+Digit1');
  await waitCalls(page, 'place_order');
  const sent = await callsOf(page, 'place_order');
  const want = [{ symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 100, price: 9.8, stopPrice: null, tif: 'DAY' }];
  check(sameJson(sent, want), `the limit buy joins the broker's bid, not the frozen book's${shown(sent, want)}`);
  check((await text('[data-testid="l2-panel"] .empty')) === 'Enter a symbol to view L2', 'with the link down the ladder shows no book');
  check((await page.getByTestId('sb-updates').count()) === 0, 'the status bar counts no update of the frozen book');

  // Back up: the new book is shown and prices again.
  await emit(page, 'l2-connection-status', UP);
  await emit(page, 'depth-update', book(9.79, 9.83, 0));
  await frames(page);
  await page.getByTestId('tob').waitFor();
  check((await text('[data-testid="sb-updates"]')) === '0 updates', 'once the link is back its new book is shown');
  await page.keyboard.press('Shift+Digit1');
  await waitCalls(page, 'place_order', 2);
  const again = (await callsOf(page, 'place_order'))[1];
  check(again?.price === 9.79, `the limit buy joins the new book's bid${shown(again?.price, 9.79)}`);
  await page.close();
}
