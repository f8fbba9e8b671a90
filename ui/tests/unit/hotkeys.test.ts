import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadHotkeys } from '../../src/lib/hotkeys/bindings';
import {
  getClosePrice,
  handleKeyDown,
  NO_PRICE_MESSAGE,
  NOT_FINITE_PRICE_MESSAGE,
  runHotkeyAction,
  type HotkeyContext,
  type KeyEventLike,
  type MainViewControls,
} from '../../src/lib/hotkeys/actions';
import type { AppState, DepthUpdatePayload, HotkeyBinding, PriceQuote } from '../../src/lib/records';
import { depthPayload, rig, settle, type Rig } from './helpers';

const TRADING: HotkeyBinding[] = [
  { key: 'Shift+!', action: 'limit_buy', quantity: 1, price_offset: null },
  { key: 'Shift+@', action: 'limit_buy', quantity: 2, price_offset: 0.01 },
  { key: 'Alt+1', action: 'limit_sell', quantity: 1, price_offset: 0.05 },
  { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null },
  { key: 'Shift+X', action: 'close_position', quantity: null, price_offset: null },
  { key: 'F5', action: 'market_buy', quantity: 250, price_offset: null },
  { key: 'F6', action: 'market_sell', quantity: null, price_offset: null },
  { key: 'F7', action: 'fill_full_bp', quantity: null, price_offset: null },
  { key: 'F8', action: 'no_such_action', quantity: null, price_offset: null },
];

interface Key extends KeyEventLike {
  defaultPrevented: boolean;
}

function key(k: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean; repeat?: boolean; tag?: string } = {}): Key {
  const e: Key = {
    key: k,
    ctrlKey: !!mods.ctrl,
    altKey: !!mods.alt,
    shiftKey: !!mods.shift,
    repeat: !!mods.repeat,
    target: mods.tag ? { tagName: mods.tag } : { tagName: 'BODY' },
    defaultPrevented: false,
    preventDefault() {
      e.defaultPrevented = true;
    },
  };
  return e;
}

function depth(best_bid: number | null, best_ask: number | null): DepthUpdatePayload {
  return depthPayload({ best_bid, best_ask });
}

function stateWith(over: Partial<AppState>): AppState {
  return { accounts: [], positions: [], orders: [], instruments: [], prices: {}, connected: true, status: '', ...over };
}

function view(over: Partial<MainViewControls> = {}): MainViewControls & { calls: string[] } {
  const calls: string[] = [];
  return {
    calls,
    toggleOrders: () => calls.push('toggleOrders'),
    showHelp: () => calls.push('showHelp'),
    toggleLocates: () => calls.push('toggleLocates'),
    cycleLayout: () => calls.push('cycleLayout'),
    toggleAlwaysOnTop: () => calls.push('toggleAlwaysOnTop'),
    toggleDetached: () => calls.push('toggleDetached'),
    splashShown: false,
    closeOrderType: 'limit',
    closePriceOffset: 0,
    ...over,
  };
}

let r: Rig;
let ctx: HotkeyContext & { view: ReturnType<typeof view> };

async function connectedOn(symbol: string | null) {
  r.store.brokerConnected = true;
  r.store.l2Symbol = symbol;
}

beforeEach(async () => {
  r = rig();
  r.bridge.handle('place_order', () => 'Order placed');
  r.bridge.handle('close_symbol_position', () => 'Close placed');
  r.bridge.handle('close_window', () => null);
  await loadHotkeys({ getHotkeys: async () => TRADING });
  ctx = { store: r.store, view: view() };
});

afterEach(() => {
  vi.useRealTimers();
});

describe('hotkey prices once the book stops', () => {
  it.each<[string, string, Record<string, unknown>]>([
    ['depth toggled off', 'depth-toggle', { level: 'l1' }],
    ['a failed reconnect', 'l2-connection-status', { connected: false, level: null, protocol: null, symbol: 'AAPL' }],
  ])('%s: a limit buy joins the quote, not the last ladder', async (_name, event, payload) => {
    r.store.initListeners();
    await settle();
    r.bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic-tunnel', level: 'l2' });
    r.bridge.emit('depth-update', depth(20.2, 20.3));
    r.frames.flush();
    r.store.brokerConnected = true;
    r.store.tradingState = stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 10.05, ask: 10.07 } } });
    handleKeyDown(key('!', { shift: true }), ctx);
    r.bridge.emit(event, payload);
    r.frames.flush();
    handleKeyDown(key('!', { shift: true }), ctx);
    await settle();
    expect(r.bridge.callsOf('place_order').map((a) => [a.symbol, a.price])).toEqual([
      ['AAPL', 20.2],
      ['AAPL', 10.05],
    ]);
  });
});

describe('hotkey prices while the link is down', () => {
  it.each<[string, Key, number]>([
    ['a limit buy joins the broker\'s bid', key('!', { shift: true }), 9.8],
    ['a limit sell joins the broker\'s ask', key('1', { alt: true }), 9.77],
  ])('%s, not the frozen ladder\'s', async (_name, press, price) => {
    r.store.initListeners();
    await settle();
    r.bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    r.bridge.emit('depth-update', depth(10.25, 10.27));
    r.frames.flush();
    r.store.brokerConnected = true;
    r.store.tradingState = stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 9.8, ask: 9.82 } } });
    r.bridge.emit('l2-connection-status', { connected: false, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    r.bridge.emit('depth-update', depth(10.25, 10.27));
    r.frames.flush();
    handleKeyDown(press, ctx);
    await settle();
    expect(r.bridge.callsOf('place_order').map((a) => [a.symbol, a.price])).toEqual([['AAPL', price]]);
  });

  it('a limit close crosses from the broker\'s quote', async () => {
    r.store.initListeners();
    await settle();
    r.bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    r.bridge.emit('l2-connection-status', { connected: false, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    r.bridge.emit('depth-update', depth(10.25, 10.27));
    r.frames.flush();
    r.store.brokerConnected = true;
    r.store.tradingState = stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 9.8, ask: 9.82 } } });
    expect(getClosePrice('SELL', 'AAPL', ctx)).toBe(9.8);
    expect(getClosePrice('BUY', 'AAPL', ctx)).toBe(9.82);
  });

  it('once the link is back the new ladder prices again', async () => {
    r.store.initListeners();
    await settle();
    r.bridge.emit('l2-connection-status', { connected: false, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    r.bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    r.bridge.emit('depth-update', depth(9.79, 9.83));
    r.frames.flush();
    r.store.brokerConnected = true;
    r.store.tradingState = stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 9.8, ask: 9.82 } } });
    handleKeyDown(key('!', { shift: true }), ctx);
    await settle();
    expect(r.bridge.callsOf('place_order').map((a) => [a.symbol, a.price])).toEqual([['AAPL', 9.79]]);
  });
});

describe('hotkey prices and another symbol\'s book', () => {
  it('a book of the symbol left behind never prices the active symbol', async () => {
    r.store.initListeners();
    await settle();
    r.bridge.emit('l2-connection-status', { connected: false, level: null, protocol: null, symbol: 'AAPL' });
    // Still coming from the connection to MSFT that is no longer the active one.
    r.bridge.emit('depth-update', depthPayload({ symbol: 'MSFT', best_bid: 300.1, best_ask: 300.2 }));
    r.frames.flush();
    r.store.brokerConnected = true;
    r.store.tradingState = stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 10.05, ask: 10.07 } } });
    handleKeyDown(key('!', { shift: true }), ctx);
    await settle();
    expect(r.store.depthData).toBeNull();
    expect(r.bridge.callsOf('place_order').map((a) => [a.symbol, a.price])).toEqual([['AAPL', 10.05]]);
  });
});

describe('hotkey orders', () => {
  it.each<[string, Key, { bid?: number; ask?: number; depth?: [number | null, number | null] }, Record<string, unknown>]>([
    [
      'limit buy joins the quote bid',
      key('!', { shift: true }),
      { bid: 10.05, ask: 10.07 },
      { symbol: 'aapl', side: 'BUY', orderType: 'LIMIT', quantity: 1, price: 10.05, stopPrice: null, tif: 'DAY' },
    ],
    [
      'the ladder beats the quote, offset added to a buy',
      key('@', { shift: true }),
      { bid: 9, ask: 9.5, depth: [0.2, 0.3] }, // 0.2 + 0.01 is 0.21000000000000002
      { symbol: 'aapl', side: 'BUY', orderType: 'LIMIT', quantity: 2, price: 0.21, stopPrice: null, tif: 'DAY' },
    ],
    [
      'limit sell joins the ask less the offset, rounded to 4 decimals',
      key('1', { alt: true }),
      { bid: 10.05, ask: 10.12 }, // 10.12 - 0.05 is 10.069999999999999 in binary
      { symbol: 'aapl', side: 'SELL', orderType: 'LIMIT', quantity: 1, price: 10.07, stopPrice: null, tif: 'DAY' },
    ],
    [
      'a ladder side that is missing falls back to the quote',
      key('1', { alt: true }),
      { bid: 1, ask: 20.3, depth: [20.2, null] },
      { symbol: 'aapl', side: 'SELL', orderType: 'LIMIT', quantity: 1, price: 20.25, stopPrice: null, tif: 'DAY' },
    ],
    [
      'market buy sends no price',
      key('F5'),
      {},
      { symbol: 'aapl', side: 'BUY', orderType: 'MARKET', quantity: 250, price: null, stopPrice: null, tif: 'DAY' },
    ],
    [
      'market sell without quantity sends 1',
      key('F6'),
      {},
      { symbol: 'aapl', side: 'SELL', orderType: 'MARKET', quantity: 1, price: null, stopPrice: null, tif: 'DAY' },
    ],
  ])('%s', async (_name, e, book, sent) => {
    await connectedOn('aapl');
    const prices: Record<string, PriceQuote> =
      book.bid !== undefined ? { AAPL: { symbol: 'AAPL', bid: book.bid, ask: book.ask } } : {};
    r.store.tradingState = stateWith({ prices });
    if (book.depth) r.store.depthData = depth(...book.depth);
    r.store.orderError = 'old failure';
    handleKeyDown(e, ctx);
    await settle();
    expect(e.defaultPrevented).toBe(true);
    expect(r.bridge.callsOf('place_order')).toEqual([sent]);
    expect(r.store.orderError).toBeNull();
  });

  it('sends the wrapper keys in their fixed order', async () => {
    await connectedOn('AAPL');
    handleKeyDown(key('F5'), ctx);
    expect(Object.keys(r.bridge.callsOf('place_order')[0])).toEqual([
      'symbol', 'side', 'orderType', 'quantity', 'price', 'stopPrice', 'tif',
    ]);
  });

  it('a limit order without any price shows the message for 5 s and sends nothing', async () => {
    vi.useFakeTimers();
    await connectedOn('AAPL');
    r.store.tradingState = stateWith({ prices: { MSFT: { symbol: 'MSFT', bid: 1, ask: 2 } } });
    handleKeyDown(key('!', { shift: true }), ctx);
    expect(r.store.orderError).toBe(NO_PRICE_MESSAGE);
    expect(r.bridge.callsOf('place_order')).toEqual([]);
    vi.advanceTimersByTime(4999);
    expect(r.store.orderError).toBe(NO_PRICE_MESSAGE);
    vi.advanceTimersByTime(1);
    expect(r.store.orderError).toBeNull();
  });

  // Sent, Infinity or NaN would cross the bridge as null: a limit order without its price.
  it.each<[string, number, number, string]>([
    ['an offset that carries the price past the largest number', 1.7e308, 1.7e308, NOT_FINITE_PRICE_MESSAGE],
    ['an offset that is not finite', 10, Infinity, NOT_FINITE_PRICE_MESSAGE],
    ['a book and quote that are not finite give no reference', Infinity, 0, NO_PRICE_MESSAGE],
  ])('a limit price that is not finite is refused like a typed one: %s', async (_n, bid, offset, message) => {
    await connectedOn('AAPL');
    r.store.tradingState = stateWith({ prices: { AAPL: { symbol: 'AAPL', bid, ask: bid } } });
    r.store.depthData = depth(bid, bid);
    const binding: HotkeyBinding = { key: 'F9', action: 'limit_buy', quantity: 1, price_offset: offset };
    runHotkeyAction('limit_buy', binding, ctx);
    runHotkeyAction('limit_sell', { ...binding, action: 'limit_sell', price_offset: -offset }, ctx);
    await settle();
    expect(r.bridge.callsOf('place_order')).toEqual([]);
    expect(r.store.orderError).toBe(message);
  });

  it('a failed order shows the error for 8 s unless a newer text replaced it', async () => {
    vi.useFakeTimers();
    r.bridge.handle('place_order', () => {
      throw 'Not connected';
    });
    await connectedOn('AAPL');
    handleKeyDown(key('F5'), ctx);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.store.orderError).toBe('Not connected');
    await vi.advanceTimersByTimeAsync(8000);
    expect(r.store.orderError).toBeNull();

    handleKeyDown(key('F5'), ctx);
    await vi.advanceTimersByTimeAsync(4000);
    r.store.orderError = 'something newer';
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.store.orderError).toBe('something newer');
  });

  it.each([
    ['disconnected', false, 'AAPL'],
    ['no active symbol', true, null],
  ])('does nothing when %s', async (_n, connected, symbol) => {
    r.store.brokerConnected = connected;
    r.store.l2Symbol = symbol;
    r.store.tradingState = stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 1, ask: 2 } } });
    const e = key('!', { shift: true });
    handleKeyDown(e, ctx);
    handleKeyDown(key('F5'), ctx);
    await settle();
    expect(e.defaultPrevented).toBe(true);
    expect(r.bridge.callsOf('place_order')).toEqual([]);
    expect(r.store.orderError).toBeNull();
  });

  it('a held trading key sends one order; auto-repeats are consumed', async () => {
    await connectedOn('AAPL');
    handleKeyDown(key('F5'), ctx);
    const repeat = key('F5', { repeat: true });
    handleKeyDown(repeat, ctx);
    handleKeyDown(key('F5', { repeat: true }), ctx);
    expect(repeat.defaultPrevented).toBe(true);
    expect(r.bridge.callsOf('place_order')).toHaveLength(1);
    handleKeyDown(key('F5'), ctx);
    expect(r.bridge.callsOf('place_order')).toHaveLength(2);
  });

  it('auto-repeat still runs application actions', () => {
    handleKeyDown(key('o'), ctx);
    handleKeyDown(key('o', { repeat: true }), ctx);
    expect(ctx.view.calls).toEqual(['toggleOrders', 'toggleOrders']);
  });
});

describe('hotkey closes', () => {
  it.each<[string, Key, number | null, string, number, number | null]>([
    ['close_position of a long closes at the bid', key('X', { shift: true }), 300, 'limit', 1, 10.05],
    ['close_half of a short crosses to the ask', key('C', { shift: true }), -300, 'limit', 0.5, 10.07],
    ['a flat symbol takes the buy reference', key('C', { shift: true }), null, 'limit', 0.5, 10.07],
    ['a market close type sends no price', key('X', { shift: true }), 300, 'market', 1, null],
  ])('%s', async (_n, e, qty, closeType, fraction, price) => {
    ctx.view = view({ closeOrderType: closeType });
    await connectedOn('aapl');
    const positions = qty === null ? [] : [{ symbol: 'AAPL', quantity: qty }];
    r.store.tradingState = stateWith({ positions, prices: { AAPL: { symbol: 'AAPL', bid: 10.05, ask: 10.07 } } });
    handleKeyDown(e, ctx);
    await settle();
    expect(r.bridge.callsOf('close_symbol_position')).toEqual([{ symbol: 'aapl', fraction, price }]);
  });

  // A close whose limit price is not finite would arrive without a price: at market.
  it('a limit close whose price is not finite is refused, never sent at market', async () => {
    ctx.view = view({ closeOrderType: 'limit', closePriceOffset: 1.7e308 });
    await connectedOn('AAPL');
    r.store.tradingState = stateWith({
      positions: [{ symbol: 'AAPL', quantity: -300 }],
      prices: { AAPL: { symbol: 'AAPL', bid: 1.7e308, ask: 1.7e308 } },
    });
    handleKeyDown(key('X', { shift: true }), ctx);
    await settle();
    expect(r.bridge.callsOf('close_symbol_position')).toEqual([]);
    expect(r.store.orderError).toBe(NOT_FINITE_PRICE_MESSAGE);
  });

  it('a failed close shows the back end text', async () => {
    r.bridge.handle('close_symbol_position', () => {
      throw 'No position found for AAPL';
    });
    await connectedOn('AAPL');
    handleKeyDown(key('X', { shift: true }), ctx);
    await settle();
    expect(r.store.orderError).toBe('No position found for AAPL');
  });
});

describe('getClosePrice', () => {
  beforeEach(async () => {
    await connectedOn('AAPL');
    r.store.tradingState = stateWith({ prices: { AAPL: { symbol: 'AAPL', bid: 10.05, ask: 10.07 } } });
  });

  it.each<[string, string, number, string, number | null]>([
    ['BUY', 'AAPL', 0.02, 'limit', 10.09],
    ['SELL', 'aapl', 0.1, 'limit', 9.95],
    ['SELL', 'MSFT', 0, 'limit', null],
    ['BUY', 'AAPL', 0, 'market', null],
  ])('%s %s offset %s (%s) -> %s', (side, symbol, offset, type, price) => {
    ctx.view = view({ closeOrderType: type, closePriceOffset: offset });
    expect(getClosePrice(side, symbol, ctx)).toBe(price);
  });

  it('prefers the ladder and gives none without any reference', () => {
    r.store.depthData = depth(11, 12);
    expect(getClosePrice('BUY', 'AAPL', ctx)).toBe(12);
    r.store.depthData = null;
    r.store.tradingState = stateWith({ prices: {} });
    expect(getClosePrice('SELL', 'AAPL', ctx)).toBeNull();
  });
});

describe('key handling rules', () => {
  it('Ctrl+w closes the window, whatever has the focus', () => {
    const e = key('w', { ctrl: true, tag: 'INPUT' });
    handleKeyDown(e, ctx);
    expect(e.defaultPrevented).toBe(true);
    expect(r.bridge.callsOf('close_window')).toHaveLength(1);
    handleKeyDown(key('W', { ctrl: true, shift: true }), ctx);
    expect(r.bridge.callsOf('close_window')).toHaveLength(1);
  });

  it('Escape flips the settings dialog even while typing or with the splash shown', () => {
    ctx.view = view({ splashShown: true });
    handleKeyDown(key('Escape', { tag: 'INPUT' }), ctx);
    expect(r.store.configModalOpen).toBe(true);
    handleKeyDown(key('Escape'), ctx);
    expect(r.store.configModalOpen).toBe(false);
  });

  it.each([
    ['typing in an input', { tag: 'INPUT' }, {}],
    ['typing in a text area', { tag: 'textarea' }, {}],
    ['in a select', { tag: 'SELECT' }, {}],
    ['with the settings dialog open', {}, { modal: true }],
    ['with the splash shown', {}, { splash: true }],
  ])('ignores bindings %s', async (_n, target, state: { modal?: boolean; splash?: boolean }) => {
    await connectedOn('AAPL');
    r.store.configModalOpen = !!state.modal;
    ctx.view = view({ splashShown: !!state.splash });
    const e = key('F5', target);
    handleKeyDown(e, ctx);
    handleKeyDown(key('o', target), ctx);
    expect(e.defaultPrevented).toBe(false);
    expect(r.bridge.callsOf('place_order')).toEqual([]);
    expect(ctx.view.calls).toEqual([]);
  });

  it('an unbound key keeps its default', () => {
    const e = key('z');
    handleKeyDown(e, ctx);
    expect(e.defaultPrevented).toBe(false);
  });

  it('label-only and unknown actions are consumed and do nothing', () => {
    for (const k of ['F7', 'F8']) {
      const e = key(k);
      handleKeyDown(e, ctx);
      expect(e.defaultPrevented).toBe(true);
    }
    expect(r.bridge.calls.filter((c) => c.command !== 'diag_log')).toEqual([]);
  });

  it('view actions reach the view', () => {
    for (const k of ['o', '?', 'l', 'm', 'a', 't']) handleKeyDown(key(k, { shift: k === '?' }), ctx);
    expect(ctx.view.calls).toEqual([
      'toggleOrders', 'showHelp', 'toggleLocates', 'cycleLayout', 'toggleAlwaysOnTop', 'toggleDetached',
    ]);
  });
});

describe('application actions', () => {
  it('connect opens level 1 for the remembered symbol, then the broker, then fetches locates', async () => {
    r = rig({ storage: { 'morvalen2-last-symbol': 'TSLA' } });
    ctx = { store: r.store, view: view() };
    r.bridge.handle('connect_l1', () => null);
    r.bridge.handle('connect_broker', () => null);
    r.bridge.handle('get_short_locate_destinations', () => []);
    r.bridge.handle('get_short_locate_requests', () => []);
    handleKeyDown(key('c'), ctx);
    expect(r.store.brokerStatus).toBe('Connecting...');
    await settle();
    expect(r.bridge.calls.map((c) => c.command).filter((c) => c !== 'diag_log')).toEqual([
      'connect_l1', 'connect_broker', 'get_short_locate_destinations', 'get_short_locate_requests',
    ]);
    expect(r.bridge.callsOf('connect_l1')).toEqual([{ symbol: 'TSLA' }]);
  });

  it('a failed connect shows its error; connected, it does nothing', async () => {
    r.bridge.handle('connect_broker', () => {
      throw 'Connection failed: refused';
    });
    handleKeyDown(key('c'), ctx);
    await settle();
    expect(r.store.brokerStatus).toBe('Error: Connection failed: refused');
    expect(r.bridge.callsOf('connect_l1')).toEqual([]);
    r.store.brokerConnected = true;
    handleKeyDown(key('c'), ctx);
    expect(r.bridge.callsOf('connect_broker')).toHaveLength(1);
  });

  it.each([
    ['l2', 'toggle_depth_off'],
    ['l1', 'toggle_depth_on'],
  ])('toggle_depth at level %s calls %s', (level, command) => {
    r.bridge.handle(command, () => null);
    r.store.l2Symbol = 'AAPL';
    r.store.l2Connected = true;
    r.store.dataLevel = level;
    handleKeyDown(key('b'), ctx);
    expect(r.bridge.calls.map((c) => c.command)).toEqual([command]);
  });

  it('toggle_depth, refresh and disconnect need their preconditions', () => {
    for (const k of ['b', 'r', 'd']) handleKeyDown(key(k), ctx);
    expect(r.bridge.calls).toEqual([]);
  });

  it.each([
    [{ enabled: true, log_file: '/tmp/d.log' }, 'Debug ON → /tmp/d.log'],
    [{ enabled: false, log_file: '' }, 'Debug OFF'],
  ])('toggle_debug shows %o for 3 s', async (answer, text) => {
    vi.useFakeTimers();
    r.bridge.handle('toggle_debug', () => answer);
    handleKeyDown(key('D', { shift: true }), ctx);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.store.depthStatus).toBe(text);
    await vi.advanceTimersByTimeAsync(3000);
    expect(r.store.depthStatus).toBeNull();
  });
});
