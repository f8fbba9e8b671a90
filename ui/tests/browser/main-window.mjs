// The main window on the fixture bridge: splash, toolbar, bars, ladder, tape,
// order bar, layouts, dividers, hotkeys and the settings dialog.

import { answer, callsOf, emit, frames, openWithFixtures, sameJson, shown, tableCells, waitCalls } from './harness.mjs';
import { baseAnswers, CONFIG, DEPTH, L2_SETTINGS, ORDER_SETTINGS, PRINTS, tradingState, VERSION } from './fixtures.mjs';

export async function mainWindowSuite(ctx) {
  const { check } = ctx;
  console.log('browser test: main window');
  const page = await openWithFixtures(ctx, '', baseAnswers(), { 'morvalen2-layout': 'standard' }, undefined, [/^switch_account failed:/]);
  const text = (sel) => page.locator(sel).first().innerText();

  // Splash: shown at start, kept with a delay of 0, dismissed by a key.
  const splash = page.getByTestId('splash');
  await splash.waitFor();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="splash"] .col:nth-child(2) .row').length === 5);
  const cols = await page.$$eval('[data-testid="splash"] .col', (cs) =>
    cs.map((c) => [...c.querySelectorAll('.row')].map((r) => r.innerText.replace(/\s+/g, ' ').trim())),
  );
  check(cols[0].length === 12 && cols[0][0] === 'Esc Settings' && cols[0][1] === 'Ctrl+w Close window', 'splash App column: the two fixed rows, then the ten app keys');
  const wantTrading = ['Shift+D toggle_debug', 'Shift+! Limit Buy (100, +0.01)', 'Alt+1 Limit Sell (100)', 'Shift+X Close Position', 'F9 50% BP Fill'];
  check(sameJson(cols[1], wantTrading), `splash Trading column in map order${shown(cols[1], wantTrading)}`);
  await page.waitForTimeout(150);
  check(await splash.isVisible(), 'a splash delay of 0 keeps the splash');
  await ctx.shot(page, 'splash');
  await page.locator('[data-testid="splash"][data-listening="true"]').waitFor();
  await page.keyboard.press('x');
  await splash.waitFor({ state: 'detached' });
  check(true, 'a key press dismisses the splash');

  const ops = await page.evaluate(() => globalThis.__fx.windowOps);
  check(ops.some((o) => o.op === 'setTitle' && o.value === `morValen2 v${VERSION}`), 'the title carries the version');

  // Disconnected look.
  check((await text('[data-testid="connect"]')) === 'Connect dxTrade', 'the connect button names the configured broker');
  check((await page.getByTestId('metrics-bar').count()) === 0 && (await page.getByTestId('order-bar').count()) === 0, 'no metrics bar and no order bar while disconnected');
  check((await text('[data-testid="l2-panel"] .empty')) === 'Enter a symbol to view L2', 'the ladder asks for a symbol');
  check((await page.getByTestId('clock').count()) === 0, 'no tape without market data');
  check(sameJson([await text('[data-testid="sb-broker"]'), await text('[data-testid="sb-level"]')], ['OFF', 'L2: OFF']), 'status bar: OFF and L2: OFF');

  // Connected.
  await emit(page, 'connection-status', { connected: true, account: 'ACC1', status: 'Connected (ACC1)' });
  await emit(page, 'state-update', tradingState());
  await page.getByTestId('metrics-bar').waitFor();
  check((await text('[data-testid="connect"]')) === 'Disconnect', 'the connect button offers the disconnect');
  const accounts = await page.$$eval('[data-testid="account-select"] option', (os) => os.map((o) => [o.textContent, o.value, o.selected]));
  const wantAccounts = [['ACC1', 'ACC1', true], ['ACC2 (paper)', 'ACC2', false]];
  check(sameJson(accounts, wantAccounts), `account selector with the paper mark${shown(accounts, wantAccounts)}`);

  // The selector shows the account orders go to: a refused switch leaves it there, and a
  // switch under way moves it only when the back end reports the new account.
  const select = page.getByTestId('account-select');
  const refusal = 'Blocked: ACC2 is a live account (enable Allow Live Accounts in config)';
  await answer(page, 'switch_account', { __error: refusal });
  await select.selectOption('ACC2');
  await page.getByTestId('broker-status').filter({ hasText: `Error: ${refusal}` }).waitFor();
  check(sameJson(await callsOf(page, 'switch_account'), [{ accountId: 'ACC2' }]), 'picking an account asks for the switch');
  check((await select.inputValue()) === 'ACC1', 'after a refused switch the selector shows the current account again');
  check(await page.getByTestId('broker-status').evaluate((e) => e.classList.contains('error')), 'the refusal shows in the broker status, in the error look');
  await page.evaluate(() => globalThis.__fx.hold('switch_account'));
  await select.selectOption('ACC2');
  await waitCalls(page, 'switch_account', 2);
  check((await select.inputValue()) === 'ACC1', 'while the switch is under way the selector shows the current account');
  await emit(page, 'connection-status', { connected: true, account: 'ACC2', status: 'Connected (ACC2)' });
  await page.waitForFunction(() => document.querySelector('[data-testid="account-select"]').value === 'ACC2');
  await page.evaluate(() => globalThis.__fx.release('switch_account', null));
  check((await text('[data-testid="broker-status"]')) === 'Connected (ACC2)', 'the reported switch moves the selector and the status');
  await page.evaluate(() => globalThis.__fx.unhold('switch_account'));
  await answer(page, 'switch_account', null);
  await emit(page, 'connection-status', { connected: true, account: 'ACC1', status: 'Connected (ACC1)' });
  await page.waitForFunction(() => document.querySelector('[data-testid="account-select"]').value === 'ACC1');
  const figures = await page.$$eval('[data-testid="metrics-bar"] .figure', (fs) =>
    fs.map((f) => [f.querySelector('.label').textContent, f.querySelector('.value').textContent, f.querySelector('.value').className.includes('neg') ? 'neg' : f.querySelector('.value').className.includes('pos') ? 'pos' : '']),
  );
  const wantFigures = [['Equity', '25000.00', ''], ['BP', '2500.00', ''], ['Open P&L', '-12.35', 'neg'], ['Day RPL', '+0.00', 'pos']];
  check(sameJson(figures, wantFigures), `metrics bar figures and tones${shown(figures, wantFigures)}`);

  // Symbol change.
  await page.getByTestId('symbol-input').fill('  aapl ');
  await page.getByTestId('symbol-input').press('Enter');
  await waitCalls(page, 'search_symbol');
  check(sameJson(await callsOf(page, 'connect_symbol'), [{ symbol: 'AAPL' }]), 'Enter opens the trimmed, upper-cased symbol');
  check((await page.getByTestId('symbol-input').inputValue()) === '', 'the field empties after a successful change');
  await page.getByTestId('borrow').waitFor();
  check((await text('[data-testid="borrow"]')) === 'ETB', 'the borrow badge shows the search answer');

  await emit(page, 'l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
  await frames(page);
  check((await text('[data-testid="l2-panel"] .empty')) === 'Waiting for data...', 'connected without depth: waiting for data');
  check((await page.getByTestId('symbol-input').getAttribute('placeholder')) === 'AAPL', 'the field shows the active symbol as its placeholder');
  await emit(page, 'luld-update', { symbol: 'AAPL', limit_up: 11.06, limit_down: 9.05, indicator: null });
  await emit(page, 'depth-update', DEPTH);
  await frames(page);
  await emit(page, 'trades-batch', PRINTS);
  await frames(page);
  await page.getByTestId('book').waitFor();

  const breakdown = await tableCells(page, '[data-testid="book"]');
  const wantBreakdown = [
    ['1.5K', 'NASDAQ', '10.05', '10.07', 'NASDAQ', '2.5K'],
    ['300', 'L1', '', '', '', ''],
    ['--', 'IEX', '', '', '', ''],
    ['200', 'NYSE', '10.04', '10.08', 'PSX', '400'],
    ['100', 'ARCA', '10.03', '10.09', 'CBOE', '50'],
    ['1.00M', 'BZX', '10.02', '', '', ''],
    ['999', 'EDGX', '10.01', '', '', ''],
  ];
  check(sameJson(breakdown, wantBreakdown), `ladder with the exchange breakdown${shown(breakdown, wantBreakdown)}`);
  check((await text('[data-testid="spread"]')) === 'Sprd 0.0150', 'the spread with four decimals');
  check((await page.getByTestId('depth-select').inputValue()) === '20', 'the selector shows the configured depth');
  check((await text('[data-testid="luld"]')).replace(/\s+/g, ' ') === 'LU 11.06 LD 9.05', 'the band line of the active symbol');
  check((await text('[data-testid="tob"]')).replace(/\s+/g, ' ').trim() === '10.05 10.07', 'the top-of-book line');

  const stats = await page.evaluate(() =>
    ['st-pressure', 'st-c100', 'st-c5', 'st-volume', 'st-vwap'].map((id) => {
      const el = document.querySelector(`[data-testid="${id}"]`);
      return [el.textContent.replace(/\s+/g, ' ').trim(), el.classList.contains('pos') ? 'pos' : el.classList.contains('neg') ? 'neg' : ''];
    }),
  );
  const wantStats = [['1.23 (z=0.8)', 'pos'], ['-0.20', 'neg'], ['+0.13', 'pos'], ['1.23M', ''], ['10.06', '']];
  check(sameJson(stats, wantStats), `statistics strip${shown(stats, wantStats)}`);

  const tape = await page.$$eval('[data-testid="tape"] tbody tr', (rows) =>
    rows.map((r) => [...[...r.querySelectorAll('td')].map((td) => td.textContent), r.classList.contains('buy') ? 'buy' : r.classList.contains('sell') ? 'sell' : 'neutral']),
  );
  const wantTape = [
    ['09:30:01', '10.07', '1.5K', 'IEX', 'buy'],
    ['09:30:02', '10.05', '200', 'NASDAQ', 'sell'],
    ['09:30:03', '10.06', '--', '', 'neutral'],
    ['09:30:04', '10.20', '100', 'ZZ', 'buy'],
  ];
  check(sameJson(tape, wantTape), `tape rows and side tints${shown(tape, wantTape)}`);
  const tints = await page.$$eval('[data-testid="tape"] tbody tr', (rows) => rows.slice(0, 2).map((r) => getComputedStyle(r).backgroundColor));
  const wantTints = ['rgba(0, 180, 80, 0.32)', 'rgba(220, 40, 40, 0.32)'];
  check(sameJson(tints, wantTints), `buy and sell tints${shown(tints, wantTints)}`);
  check(/^\d\d:\d\d:\d\d$/.test(await text('[data-testid="clock"]')), 'the tape clock reads HH:MM:SS');

  const bar = await page.$$eval('[data-testid="status-bar"] > span', (s) => s.map((e) => e.textContent.trim()).filter(Boolean));
  const wantBar = ['ON', 'L2', 'QUIC: ON', '42 updates', 'Esc: Config', `v${VERSION}`];
  check(sameJson(bar, wantBar), `status bar${shown(bar, wantBar)}`);
  await ctx.shot(page, 'main-standard');

  // Display switches.
  await page.getByTestId('toggle-exch').click();
  const flat = await tableCells(page, '[data-testid="book"]');
  const wantFlat = [
    ['1.8K', '10.05', '10.07', '2.5K'],
    ['200', '10.04', '10.08', '400'],
    ['100', '10.03', '10.09', '50'],
    ['1.00M', '10.02', '', ''],
    ['999', '10.01', '', ''],
  ];
  check(sameJson(flat, wantFlat), `ladder without the breakdown${shown(flat, wantFlat)}`);
  await page.getByTestId('toggle-colors').click();
  const classes = await page.$$eval('[data-testid="book"] tbody tr', (rows) => rows.map((r) => [...r.classList].find((c) => c.startsWith('pc-'))));
  check(sameJson(classes, ['pc-0', 'pc-1', 'pc-2', 'pc-3', 'pc-4']), 'price colours by level index');
  const colourLook = await page.$$eval('[data-testid="book"] tbody tr:first-child td', (tds) =>
    tds.map((td) => { const c = getComputedStyle(td); return [c.backgroundColor, c.color, c.opacity]; }),
  );
  const wantColourLook = Array(4).fill(['rgb(47, 151, 85)', 'rgb(0, 0, 0)', '1']);
  check(sameJson(colourLook, wantColourLook), `a coloured level paints every cell with black text at full opacity${shown(colourLook, wantColourLook)}`);
  const stored = await page.evaluate(() => [localStorage.getItem('morvalen2-show-exchanges'), localStorage.getItem('morvalen2-show-price-colors')]);
  check(sameJson(stored, ['false', 'true']), 'the switches are kept in local storage');
  await ctx.shot(page, 'main-ladder-colours');
  await page.getByTestId('toggle-colors').click();
  await page.getByTestId('toggle-exch').click();
  await page.getByTestId('depth-select').selectOption('30');
  await waitCalls(page, 'set_l2_depth');
  check(sameJson(await callsOf(page, 'set_l2_depth'), [{ depth: 30 }]), 'picking a depth sends it');

  // A depth update without a level drops it; a band for another symbol is not drawn.
  await emit(page, 'depth-update', { ...DEPTH, bids: DEPTH.bids.slice(0, 2), asks: [DEPTH.asks[0], DEPTH.asks[0]] });
  await frames(page);
  const shrunk = await tableCells(page, '[data-testid="book"]');
  const asks = shrunk.map((r) => r[3]).filter(Boolean);
  const clean = shrunk.length === 4 && sameJson(asks, ['10.07']) && !shrunk.some((r) => r[2] === '10.03');
  check(clean, `no stale level stays and no price shows twice${clean ? '' : ' ' + JSON.stringify(shrunk)}`);
  await emit(page, 'luld-update', { symbol: 'MSFT', limit_up: 400, limit_down: 300, indicator: null });
  await frames(page);
  check((await page.getByTestId('luld').count()) === 0, 'a band sent for another symbol is not drawn');
  await emit(page, 'depth-update', DEPTH);
  await frames(page);

  // A row with a text that may run past its cell clips its cells and cuts the
  // text with an ellipsis; rows whose texts all fit draw without a clip.
  const long = 'X'.repeat(40);
  await emit(page, 'depth-update', { ...DEPTH, bids: [{ ...DEPTH.bids[0], exchanges: [[long, 100]] }, ...DEPTH.bids.slice(1)] });
  await frames(page);
  const clipLook = await page.$$eval('[data-testid="book"] tbody tr', (rows) =>
    rows.slice(0, 2).map((r) => {
      const c = getComputedStyle(r.children[1]);
      return [r.children[1].textContent, r.classList.contains('cut'), c.overflowX, c.textOverflow];
    }),
  );
  const wantClip = [[long, true, 'clip', 'ellipsis'], ['NYSE', false, 'visible', 'ellipsis']];
  check(sameJson(clipLook, wantClip), `only a row with a text too long for its cell clips${shown(clipLook, wantClip)}`);
  await emit(page, 'depth-update', DEPTH);
  await frames(page);

  // A deep book and a full tape: rows far out of view keep their texts and
  // places but are not rendered until scrolled near.
  const deep = {
    ...DEPTH,
    bids: Array.from({ length: 30 }, (_, i) => ({ price: Math.round((10 - i / 100) * 100) / 100, total_size: 0, exchanges: [['Q', i + 1], ['N', 100 + i]] })),
    asks: Array.from({ length: 30 }, (_, i) => ({ price: Math.round((10.01 + i / 100) * 100) / 100, total_size: 0, exchanges: [['P', 200 + i], ['Z', 300 + i]] })),
  };
  await emit(page, 'depth-update', deep);
  await emit(page, 'trades-batch', Array.from({ length: 200 }, (_, i) => ({ time: `09:31:${String(i % 60).padStart(2, '0')}`, price: 10.06, size: i + 1, exchange: 'Q' })));
  await frames(page);
  const rowLook = (table) =>
    page.$$eval(`${table} tbody tr`, (rows) =>
      rows.map((r) => [Math.round(r.getBoundingClientRect().top - rows[0].getBoundingClientRect().top), r.firstElementChild.checkVisibility({ contentVisibilityAuto: true })]),
    );
  const deepCells = await tableCells(page, '[data-testid="book"]');
  const wantEnds = [['1', 'NASDAQ', '10.00', '10.01', 'ARCA', '200'], ['129', 'NYSE', '', '', 'BZX', '329']];
  const ends = [deepCells[0], deepCells[59]];
  check(deepCells.length === 60 && sameJson(ends, wantEnds), `a 30-level book gives 60 rows with their texts${shown(ends, wantEnds)}`);
  let book = await rowLook('[data-testid="book"]');
  check(book.every(([top], i) => top === i * 22), 'every ladder row keeps its place, in view or not');
  check(book[0][1] && book[9][1] && !book[59][1], 'the ladder renders the rows near its view only');
  let tapeRows = await rowLook('[data-testid="tape"]');
  check(tapeRows.length === 200 && tapeRows[0][1] && !tapeRows[199][1], 'the tape renders the prints near its view only');
  await page.$eval('.book-wrap', (e) => (e.scrollTop = e.scrollHeight));
  await page.$eval('.ts-list', (e) => (e.scrollTop = e.scrollHeight));
  await frames(page);
  book = await rowLook('[data-testid="book"]');
  tapeRows = await rowLook('[data-testid="tape"]');
  check(!book[0][1] && book[59][1] && !tapeRows[0][1] && tapeRows[199][1], 'scrolled to the end, the last rows are rendered and the first are not');
  const lastPrint = await page.$$eval('[data-testid="tape"] tbody tr:last-child td', (tds) => tds.map((td) => td.innerText));
  check(sameJson(lastPrint, ['09:31:19', '10.06', '200', 'NASDAQ']), `the last print shows once scrolled to${shown(lastPrint, ['09:31:19', '10.06', '200', 'NASDAQ'])}`);
  await page.$eval('.book-wrap', (e) => (e.scrollTop = 0));
  await page.$eval('.ts-list', (e) => (e.scrollTop = 0));
  await emit(page, 'l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
  await emit(page, 'depth-update', DEPTH);
  // The prints are classified against the book on screen.
  await frames(page);
  await emit(page, 'trades-batch', PRINTS);
  await frames(page);

  // Order bar.
  await page.getByTestId('order-send').click();
  await waitCalls(page, 'place_order');
  const plain = await callsOf(page, 'place_order');
  const wantPlain = [{ symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 1, price: null, stopPrice: null, tif: 'DAY' }];
  check(sameJson(plain, wantPlain), `an untouched bar sends a limit buy of 1${shown(plain, wantPlain)}`);
  await page.getByTestId('order-status').filter({ hasText: 'Sent' }).waitFor();
  await page.getByTestId('order-price').fill('-1');
  await page.getByTestId('order-send').click();
  await page.getByTestId('order-status').filter({ hasText: 'Error: Price must be a number above 0' }).waitFor();
  check((await callsOf(page, 'place_order')).length === 1, 'a price not above 0 is refused before sending');
  await page.getByText('SELL', { exact: true }).click();
  await page.getByTestId('order-type').selectOption('STOP_LIMIT');
  const fields = await page.$$eval('[data-testid="order-bar"] input', (is) => is.map((i) => i.placeholder));
  check(sameJson(fields, ['Qty', 'Stop', 'Price']), 'STP LMT shows the stop field, then the price field');
  await page.getByTestId('order-stop').fill('10.10');
  await page.getByTestId('order-price').fill('10.12');
  await page.getByTestId('order-qty').fill('300');
  await page.getByTestId('order-tif').selectOption('GTC');
  await answer(page, 'place_order', { __error: 'Rejected by broker' });
  await page.getByTestId('order-send').click();
  await page.getByTestId('order-status').filter({ hasText: 'Error: Rejected by broker' }).waitFor();
  const stop = (await callsOf(page, 'place_order'))[1];
  const wantStop = { symbol: 'AAPL', side: 'SELL', orderType: 'STOP_LIMIT', quantity: 300, price: 10.12, stopPrice: 10.1, tif: 'GTC' };
  check(sameJson(stop, wantStop), `a stop-limit sell goes out as typed${shown(stop, wantStop)}`);
  await page.waitForTimeout(2100);
  check((await page.getByTestId('order-status').innerText()) === 'Error: Rejected by broker', 'the timer of an earlier "Sent" never clears a later error');
  await answer(page, 'place_order', 'accepted');

  // Hotkeys reach the bridge once the splash is gone.
  await page.locator('body').click({ position: { x: 600, y: 700 } });
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await page.keyboard.press('Shift+Digit1');
  await waitCalls(page, 'place_order', 3);
  const hot = (await callsOf(page, 'place_order'))[2];
  const wantHot = { symbol: 'AAPL', side: 'BUY', orderType: 'LIMIT', quantity: 100, price: 10.06, stopPrice: null, tif: 'DAY' };
  check(sameJson(hot, wantHot), `the "!" hotkey sends its limit buy${shown(hot, wantHot)}`);

  // Text typed but not opened is drawn plainly, with the symbol that hotkeys trade beside it,
  // in both layouts; hotkeys still trade that symbol and the text stays.
  const field = page.getByTestId('symbol-input');
  const symbolLook = () =>
    page.evaluate(() => {
      const input = document.querySelector('[data-testid="symbol-input"]');
      const active = document.querySelector('[data-testid="active-symbol"]');
      const s = getComputedStyle(input);
      return {
        value: input.value,
        input: [s.color, s.fontWeight],
        active: active ? [active.textContent, getComputedStyle(active).color, active.getBoundingClientRect().left >= input.getBoundingClientRect().right] : null,
      };
    });
  const accent = 'rgb(85, 153, 255)';
  const muted = 'rgb(136, 136, 136)';
  const pendingLook = { value: 'msft', input: [muted, '400'], active: ['AAPL', accent, true] };
  await field.fill('msft');
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  let look = await symbolLook();
  check(sameJson(look, pendingLook), `typed text that is not the active symbol is plain, the active one beside it${shown(look, pendingLook)}`);
  await ctx.shot(page, 'main-standard-typed');
  await page.keyboard.press('Shift+Digit1');
  await waitCalls(page, 'place_order', 4);
  const typedHot = (await callsOf(page, 'place_order'))[3];
  check(typedHot.symbol === 'AAPL' && (await field.inputValue()) === 'msft', 'a hotkey still trades the active symbol and the typed text stays');
  await page.keyboard.press('m');
  await page.keyboard.press('m');
  await page.getByTestId('arrangement-compact').waitFor();
  look = await symbolLook();
  check(sameJson(look, pendingLook), `the compact bar shows the same${shown(look, pendingLook)}`);
  await ctx.shot(page, 'main-compact-typed');
  await page.keyboard.press('m');
  await page.getByTestId('arrangement-standard').waitFor();
  await field.fill(' aapl');
  look = await symbolLook();
  const sameLook = { value: ' aapl', input: [accent, '700'], active: null };
  check(sameJson(look, sameLook), `text naming the active symbol keeps the field's own look${shown(look, sameLook)}`);
  await field.fill('');
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());

  // Dividers and the swap button.
  const tapeHeight = () => page.$eval('.ts-pane, .ts-pane-top', (e) => e.getBoundingClientRect().height);
  const drag = async (selector, dx, dy) => {
    const box = await page.locator(selector).first().boundingBox();
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + dx / 2, y + dy / 2);
    await page.mouse.move(x + dx, y + dy);
    await page.mouse.up();
  };
  await drag('.pane-divider [role="separator"]', 0, -50);
  check((await tapeHeight()) === 450, 'dragging the divider up 50 px grows the tape below it to 450');
  await drag('.pane-divider [role="separator"]', 0, 2000);
  check((await tapeHeight()) === 100, 'dragging far down stops the tape at its minimum');
  check((await page.evaluate(() => document.body.style.cursor)) === '', 'the body cursor is reset after a drag');
  await page.getByTitle('Swap panes').click();
  check((await page.locator('.ts-pane-top').count()) === 1, 'the swap button puts the tape on top');
  await drag('.pane-divider [role="separator"]', 0, 60);
  check((await tapeHeight()) === 160, 'after the swap the divider still follows the pointer');
  await page.getByTitle('Swap panes').click();

  // Layouts.
  await page.keyboard.press('o');
  await page.locator('.left-panel').waitFor();
  const positions = await tableCells(page, '.left-panel [data-testid="positions-panel"]');
  const wantPositions = [
    ['AAPL', '100', '10.05', '1005.00', 'X'],
    ['MSFT', '-200', '301.50', '-60300.00', 'X'],
    ['SPY', '12.50', '450.00', '5625.00', 'X'],
  ];
  check(sameJson(positions, wantPositions), `positions pane${shown(positions, wantPositions)}`);
  const orders = await tableCells(page, '.left-panel [data-testid="orders-panel"]');
  const orderCells = orders.map((r) => [r[0], r[1], r[6], r[7], r[9]]);
  const wantOrderCells = [
    ['TSLA', 'SELL', '--', 'REJECTED Insufficient buying power for this order', ''],
    ['MSFT', 'BUY', '--', 'WORKING', 'Cancel'],
    ['AAPL', 'SELL', '+50.00', 'FILLED', ''],
    ['AAPL', 'BUY', '--', 'FILLED', ''],
  ];
  check(sameJson(orderCells, wantOrderCells), `orders pane newest first with the FIFO profit${shown(orderCells, wantOrderCells)}`);
  const faded = await page.$$eval('.left-panel [data-testid="orders-panel"] tbody tr', (rs) => rs.map((r) => r.classList.contains('final')));
  check(sameJson(faded, [true, false, true, true]), 'final orders are faded');
  await ctx.shot(page, 'main-standard-orders');
  await page.locator('.left-panel [data-testid="positions-panel"] button').nth(1).click();
  await waitCalls(page, 'close_symbol_position');
  const closeMsft = (await callsOf(page, 'close_symbol_position'))[0];
  check(sameJson(closeMsft, { symbol: 'MSFT', fraction: 1, price: null }), 'X on another symbol than the book closes without a price');
  await page.locator('.left-panel [data-testid="positions-panel"] button').nth(0).click();
  await waitCalls(page, 'close_symbol_position', 2);
  const closeAapl = (await callsOf(page, 'close_symbol_position'))[1];
  check(sameJson(closeAapl, { symbol: 'AAPL', fraction: 1, price: 10.03 }), `X on the long closes at the bid minus the close offset${shown(closeAapl, { symbol: 'AAPL', fraction: 1, price: 10.03 })}`);
  await page.locator('.left-panel [data-testid="orders-panel"] button', { hasText: 'Cancel' }).click();
  await waitCalls(page, 'cancel_order');
  check(sameJson(await callsOf(page, 'cancel_order'), [{ orderChainId: 'c3' }]), 'Cancel sends the order chain id');

  await page.keyboard.press('m');
  await page.getByTestId('arrangement-wide').waitFor();
  check((await page.evaluate(() => localStorage.getItem('morvalen2-layout'))) === 'wide', 'the layout change is stored');
  check((await page.locator('.wide-bottom').count()) === 1, 'the wide layout shows the bottom block with the orders shown');
  await ctx.shot(page, 'main-wide');
  await page.keyboard.press('m');
  await page.getByTestId('arrangement-compact').waitFor();
  check((await page.getByTestId('order-bar').count()) === 0 && (await page.getByTestId('metrics-bar').count()) === 0, 'the compact layout has no order bar and no metrics bar');
  const compactBar = await page.$$eval('[data-testid="status-bar"] > span', (s) => s.map((e) => e.textContent.trim()).filter(Boolean));
  check(sameJson(compactBar, ['ON', 'L2', `v${VERSION}`]), 'compact status bar: broker, level and version only');
  await ctx.shot(page, 'main-compact');
  await page.keyboard.press('m');
  await page.getByTestId('arrangement-standard').waitFor();
  const fresh = [await page.getByTestId('order-type').inputValue(), await page.getByTestId('order-tif').inputValue(), await page.getByTestId('order-qty').inputValue()];
  check(sameJson(fresh, ['LIMIT', 'DAY', '1']), 'the order bar comes back with its initial fields');

  // Detached window toggling reshapes the standard layout.
  await page.keyboard.press('t');
  await page.getByTestId('arrangement-wide').waitFor();
  check((await page.locator('.wide-bottom, .left-panel').count()) === 0, 'with the detached window open no positions or orders pane shows');
  check(sameJson(await callsOf(page, 'open_detached_panel'), [{ alwaysOnTop: false }]), 'the panel opens with the current always-on-top');
  await emit(page, 'detached-panel-closed', null);
  await page.getByTestId('arrangement-standard').waitFor();
  check(true, 'the closed event brings the standard arrangement back');
  await page.keyboard.press('o');

  // Geometry is saved once per burst.
  await page.evaluate(() => {
    globalThis.__fx.fireResized({ width: 1000, height: 700 });
    globalThis.__fx.fireMoved({ x: 5, y: 6 });
    globalThis.__fx.fireResized({ width: 1100, height: 720 });
  });
  await page.waitForFunction(() => localStorage.getItem('morvalen2-window-geo') !== null);
  check((await page.evaluate(() => localStorage.getItem('morvalen2-window-geo'))) === '{"width":1100,"height":720,"x":5,"y":6}', 'the geometry is written once, after the last change');

  // Settings dialog.
  await page.keyboard.press('Escape');
  await page.getByTestId('settings').waitFor();
  const save = page.getByTestId('settings-save');
  await page.waitForFunction(() => !document.querySelector('[data-testid="settings-save"]').disabled);
  check((await page.getByTestId('username').inputValue()) === 'trader1', 'the broker tab shows the loaded values');
  const pw = page.getByTestId('password');
  check((await pw.inputValue()) === '' && (await pw.getAttribute('placeholder')) === 'saved' && (await pw.getAttribute('type')) === 'password', 'a stored password shows as saved, never its text');
  await ctx.shot(page, 'settings-broker');
  await page.getByTestId('username').fill('trader2');
  await page.getByTestId('l2-stats-box').uncheck();
  await save.click();
  await page.getByTestId('save-status').filter({ hasText: 'Saved' }).waitFor();
  const cfg = await callsOf(page, 'save_config');
  const wantCfg = [
    {
      config: {
        broker_type: 'dxtrade',
        base_url: CONFIG.base_url,
        username: 'trader2',
        password: '',
        gateway_address: CONFIG.gateway_address,
        client_id: 7,
        account_id: 'ACC1',
        allow_live: false,
        auto_connect_broker: false,
        auto_reconnect: true,
        debug_log_file: CONFIG.debug_log_file,
        theme: 'dark',
      },
    },
  ];
  check(sameJson(cfg, wantCfg), `broker save: save_config with the edited values, the empty password and the theme${shown(cfg, wantCfg)}`);
  const l2 = await callsOf(page, 'save_l2_settings');
  const wantL2 = [
    {
      remote: L2_SETTINGS.remote,
      apiKey: '',
      protocol: 'quic',
      quicUrl: L2_SETTINGS.quic_url,
      tunnelQuicUrl: '',
      tunnelIbkrHost: '',
      brokerTunnel: false,
      luldEnabled: true,
      marketDataSource: 'ibkr',
    },
  ];
  check(sameJson(l2, wantL2), `broker save: save_l2_settings with the market-data values${shown(l2, wantL2)}`);
  check((await page.getByTestId('l2-stats').count()) === 0 && (await page.evaluate(() => localStorage.getItem('morvalen2-l2-stats'))) === 'false', 'the L2 Stats box applies on save');

  await page.getByRole('button', { name: 'Orders', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('[data-testid="default-qty"]')?.value === '100');
  await ctx.shot(page, 'settings-orders');
  await page.getByTestId('default-qty').fill('200');
  await page.getByTestId('close-type').selectOption('market');
  await save.click();
  await waitCalls(page, 'save_order_settings');
  const os = await callsOf(page, 'save_order_settings');
  const wantOs = [{ settings: { ...ORDER_SETTINGS, default_quantity: 200, close_order_type: 'market' } }];
  check(sameJson(os, wantOs), `orders save${shown(os, wantOs)}`);

  await page.getByRole('button', { name: 'App Keys' }).click();
  await page.waitForFunction(() => document.querySelectorAll('[data-testid="app-keys"] .hk-row').length === 10);
  check(true, 'with no stored app keys the tab lists the ten built-in keys');
  await ctx.shot(page, 'settings-app-keys');
  await page.getByRole('button', { name: 'Trade Keys' }).click();
  const tradeRows = await page.$$eval('[data-testid="trade-keys"] .hk-row input.hk-col-key', (is) => is.map((i) => i.value));
  check(sameJson(tradeRows, ['!', 'Alt+1', 'Shift+X']), 'the trade tab lists only offered trade actions');
  await ctx.shot(page, 'settings-trade-keys');
  await page.getByRole('button', { name: '+ Add Hotkey' }).click();
  const last = page.locator('[data-testid="trade-keys"] .hk-row').last();
  await last.locator('input.hk-col-key').fill('Shift+2');
  await last.locator('input.hk-col-qty').fill('5');
  await save.click();
  await waitCalls(page, 'save_hotkeys');
  const hk = (await callsOf(page, 'save_hotkeys'))[0].hotkeys;
  const wantTail = [
    { key: '!', action: 'limit_buy', quantity: 100, price_offset: 0.01 },
    { key: 'Alt+1', action: 'limit_sell', quantity: 100, price_offset: null },
    { key: 'Shift+X', action: 'close_position', quantity: null, price_offset: null },
    { key: '@', action: 'limit_buy', quantity: 5, price_offset: null },
  ];
  check(hk.length === 14 && sameJson(hk[0], { key: 'c', action: 'connect' }) && sameJson(hk.slice(10), wantTail), `hotkey save: app rows, then trade rows with the key normalised${shown(hk.slice(10), wantTail)}`);

  await page.getByRole('button', { name: 'Debug' }).click();
  await page.getByTestId('tuning-status').waitFor();
  check(
    (await text('[data-testid="tuning-status"]')) === 'loaded keepalive=0s http_refresh=300s log=30s wire=true reuse_http=false reuse_track=true',
    'the tuning loads, the "off" keep-alive as 0',
  );
  await ctx.shot(page, 'settings-debug');
  await page.getByRole('button', { name: 'Apply Now' }).click();
  await page.getByTestId('tuning-status').filter({ hasText: 'applied at ' }).waitFor();
  const setters = await page.evaluate(() => globalThis.__fx.calls.filter((c) => c.command.startsWith('dxtrade_set_')).map((c) => [c.command, c.args]));
  const wantSetters = [
    ['dxtrade_set_keepalive_secs', { secs: 0 }],
    ['dxtrade_set_http_refresh_secs', { secs: 300 }],
    ['dxtrade_set_periodic_log_secs', { secs: 30 }],
    ['dxtrade_set_wire_log', { enabled: true }],
    ['dxtrade_set_reuse_http_session', { enabled: false }],
    ['dxtrade_set_reuse_tracking_id', { enabled: true }],
  ];
  check(sameJson(setters, wantSetters), `Apply Now sends the six setters in order${shown(setters, wantSetters)}`);
  await page.getByTestId('log-file').fill('/tmp/other.log');
  await save.click();
  await waitCalls(page, 'save_config', 2);
  const dbg = (await callsOf(page, 'save_config'))[1].config;
  check(dbg.debug_log_file === '/tmp/other.log' && dbg.username === 'trader2', 'a debug save sends the broker values and the log file');

  const before = (await callsOf(page, 'get_order_settings')).length;
  await page.getByTestId('settings-close').click();
  await page.getByTestId('settings').waitFor({ state: 'detached' });
  await waitCalls(page, 'get_order_settings', before + 1);
  check(true, 'closing the dialog reads the close settings again');
  await page.keyboard.press('Escape');
  await page.getByTestId('settings').waitFor();
  check((await page.getByTestId('log-file').inputValue()) === '/tmp/other.log', 'reopening keeps the tab and its values');
  await page.getByTestId('settings-overlay').click({ position: { x: 5, y: 5 } });
  await page.getByTestId('settings').waitFor({ state: 'detached' });
  check(true, 'a click outside the box closes the dialog');

  // A borrow answer that comes after a newer symbol change is dropped.
  await page.evaluate(() => globalThis.__fx.hold('search_symbol'));
  for (const sym of ['msft', 'tsla']) {
    await page.getByTestId('symbol-input').fill(sym);
    await page.getByTestId('symbol-input').press('Enter');
    await page.waitForFunction(() => document.querySelector('[data-testid="symbol-input"]').value === '');
  }
  await page.waitForFunction(() => globalThis.__fx.waiting('search_symbol') === 2);
  await page.evaluate(() => globalThis.__fx.release('search_symbol', { symbol: 'MSFT', description: '', borrow_status: 'HTB' }));
  await frames(page);
  check((await page.getByTestId('borrow').count()) === 0, 'a late borrow answer for an older symbol sets no badge');
  await page.evaluate(() => globalThis.__fx.release('search_symbol', { symbol: 'TSLA', description: '', borrow_status: 'HTB' }));
  await page.getByTestId('borrow').filter({ hasText: 'HTB' }).waitFor();
  check(true, 'the answer for the current symbol sets it');

  await page.close();
}

/** A failed start: no settings answer, no broker. */
export async function mainWindowStartSuite(ctx) {
  const { check } = ctx;
  console.log('browser test: main window start-up');
  const answers = baseAnswers();
  answers.get_ui_settings = { splash_timeout_secs: 1, theme: null, auto_connect_broker: true };
  answers.connect_broker = { __error: 'Login failed' };
  answers.get_l2_settings = { ...answers.get_l2_settings, depth: 25 };
  answers.get_order_settings = { __hold: true };
  const page = await openWithFixtures(ctx, '', answers, {
    'morvalen2-compact': 'true',
    'morvalen2-last-symbol': 'MSFT',
    'morvalen2-aot': 'true',
    'morvalen2-window-geo': '{"width":0,"height":600,"x":0,"y":0}',
  });
  await page.getByTestId('arrangement-compact').waitFor();
  check(true, 'the legacy compact key starts the compact layout');
  // Well short of the 60 s default delay, far beyond the 1 s configured.
  await page.getByTestId('splash').waitFor({ state: 'detached', timeout: 30_000 });
  check(true, 'the start splash goes away after the configured delay');
  await page.waitForFunction(() => document.querySelector('[data-testid="connect"]')?.title === 'Error: Login failed');
  check(true, 'a failed automatic connection shows the error as the broker status');
  check((await page.getByTestId('symbol-input').getAttribute('placeholder')) === 'MSFT', 'the remembered symbol becomes active');
  const ops = await page.evaluate(() => globalThis.__fx.windowOps);
  check(!ops.some((o) => o.op === 'setSize') && ops.some((o) => o.op === 'setPosition' && o.value.x === 0 && o.value.y === 0), 'a saved width of 0 restores only the position');
  check(ops.some((o) => o.op === 'setAlwaysOnTop' && o.value === true), 'a stored always-on-top is applied at start');
  await page.waitForFunction(() => globalThis.__fx.callsOf('get_l2_settings').length > 0);
  await frames(page);
  check((await page.$eval('[data-testid="depth-select"]', (s) => s.selectedIndex)) === -1, 'a configured depth of 25 selects no option');
  await page.getByTestId('depth-select').selectOption('20');
  await waitCalls(page, 'set_l2_depth');
  check(sameJson(await callsOf(page, 'set_l2_depth'), [{ depth: 20 }]), 'picking 20 sends 20');
  await page.getByTestId('layout-btn').click();
  check((await page.evaluate(() => localStorage.getItem('morvalen2-layout'))) === 'standard', 'the first change writes the layout key');

  // Save waits for the values it would write.
  await page.getByTestId('settings-btn').click();
  await page.getByRole('button', { name: 'Orders', exact: true }).click();
  await page.waitForFunction(() => globalThis.__fx.waiting('get_order_settings') >= 2);
  check(await page.getByTestId('settings-save').isDisabled(), 'Save is disabled until its tab has loaded');
  await page.evaluate(() => {
    while (globalThis.__fx.release('get_order_settings', null));
  });
  await frames(page);
  check(await page.getByTestId('settings-save').isDisabled(), 'an unreadable answer leaves Save disabled');
  await page.close();
}
