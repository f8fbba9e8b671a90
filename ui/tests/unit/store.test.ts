import { afterEach, describe, expect, it, vi } from 'vitest';
import type { DepthUpdatePayload, ShortLocateRequest, TradeUpdatePayload } from '../../src/lib/records';
import { depthPayload, diagLines, rig, settle } from './helpers';

function depth(n: number, best_bid: number | null = 10, best_ask: number | null = 10.02): DepthUpdatePayload {
  return depthPayload({ bids: [{ price: best_bid ?? 0, total_size: n, exchanges: [['NSDQ', n]] }], best_bid, best_ask, update_count: n });
}

const print = (price: number, i = 0): TradeUpdatePayload => ({ time: `10:00:00.${String(i).padStart(3, '0')}`, price, size: 100 + i, exchange: 'Q' });

const locate = (id: string, status = 'PENDING', createdAt = '2026-12-15T10:00:00Z'): ShortLocateRequest => ({
  id,
  symbol: 'GME',
  requestedQuantity: 100,
  destination: 'LOC',
  status,
  quote: null,
  createdAt,
});

function listening(opts: Parameters<typeof rig>[0] = {}) {
  const r = rig(opts);
  r.store.initListeners();
  return r;
}

afterEach(() => {
  vi.useRealTimers();
});

describe('store creation', () => {
  it.each([
    [{}, true, false, true],
    [{ 'morvalen2-show-exchanges': 'false', 'morvalen2-show-price-colors': 'true', 'morvalen2-l2-stats': 'false' }, false, true, false],
    [{ 'morvalen2-show-exchanges': 'no', 'morvalen2-show-price-colors': 'yes', 'morvalen2-l2-stats': '0' }, true, false, true],
  ])('reads the display flags from %o', (storage, exchanges, colors, stats) => {
    const { store } = rig({ storage });
    expect([store.showExchanges, store.showPriceColors, store.showL2Stats]).toEqual([exchanges, colors, stats]);
    expect(store.brokerStatus).toBe('Disconnected');
    expect(store.l2Status).toBe('Disconnected');
    expect(store.trades).toEqual([]);
  });

  it('toggles write the flags back', () => {
    const { store, storage } = rig();
    store.toggleExchanges();
    store.togglePriceColors();
    expect(storage.data.get('morvalen2-show-exchanges')).toBe('false');
    expect(storage.data.get('morvalen2-show-price-colors')).toBe('true');
    store.toggleExchanges();
    expect(storage.data.get('morvalen2-show-exchanges')).toBe('true');
  });
});

describe('subscriptions', () => {
  it('subscribes to the thirteen events once', () => {
    const { bridge, store } = listening();
    store.initListeners();
    void store.initLocatorListeners();
    const events = [
      'connection-status', 'auto-reconnect', 'state-update', 'l2-connection-status', 'depth-toggle', 'depth-update',
      'trade-update', 'trades-batch', 'company-info', 'depth-status', 'luld-update', 'short-locate-update',
      'short-locate-destinations',
    ];
    return settle().then(() => {
      for (const e of events) expect(bridge.listenerCount(e), e).toBe(1);
      expect(diagLines(bridge)).toEqual([]);
    });
  });

  it('the locator subscribes to three events and traces them', async () => {
    const r = rig({ role: 'locator' });
    r.bridge.handle('get_short_locate_destinations', () => ['LOC']);
    r.bridge.handle('get_short_locate_requests', () => []);
    await r.store.initLocatorListeners();
    r.store.initListeners();
    expect(r.bridge.listenerCount('connection-status')).toBe(1);
    expect(r.bridge.listenerCount('state-update')).toBe(0);
    vi.useFakeTimers({ now: 1_765_000_000_000 });
    r.bridge.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
    r.bridge.emit('short-locate-update', locate('L1'));
    r.bridge.emit('short-locate-destinations', null);
    vi.useRealTimers();
    await settle();
    expect(r.store.diagLastConnEvtMs).toBe(1_765_000_000_000);
    expect(r.store.diagLastLocateEvtMs).toBe(1_765_000_000_000);
    expect(r.store.diagLastDestEvtMs).toBe(1_765_000_000_000);
    expect(diagLines(r.bridge)).toEqual([
      '[locator] initLocatorListeners ENTER',
      '[locator] all listeners registered',
      '[locator/evt] connection-status connected=true account=A1 status=Connected',
      'fetchShortLocateState() called',
      '[locator/evt] short-locate-update id=L1 sym=GME status=PENDING',
      '[locator/evt] short-locate-destinations count=0',
      'get_short_locate_destinations resolved: ["LOC"]',
      'get_short_locate_requests resolved: 0 items',
    ]);
    expect(r.store.brokerConnected).toBe(true);
    expect(r.store.shortLocateDestinations).toEqual(['LOC']);
  });

  it('the locator traces a failed registration and does not retry', async () => {
    const r = rig({ role: 'locator' });
    r.bridge.failListen('short-locate-update', 'event bridge gone');
    await r.store.initLocatorListeners();
    await r.store.initLocatorListeners();
    expect(diagLines(r.bridge)).toEqual([
      '[locator] initLocatorListeners ENTER',
      '[locator] LISTENER REGISTRATION FAILED: event bridge gone',
    ]);
  });
});

describe('depth coalescing', () => {
  it('ten updates between repaints land once, with the tenth', async () => {
    const { bridge, store, frames } = listening();
    await settle();
    bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    for (let i = 1; i <= 10; i++) bridge.emit('depth-update', depth(i));
    expect(frames.requested).toBe(1);
    expect(store.depthData).toBeNull();
    frames.flush();
    expect(store.depthData?.update_count).toBe(10);
    expect(store._depthRaf).toBeNull();
    bridge.emit('depth-update', depth(11));
    expect(frames.requested).toBe(2);
    frames.flush();
    expect(store.depthData?.update_count).toBe(11);
  });

  it.each<[string, string | null, unknown, boolean]>([
    ['the active symbol\'s book', 'AAPL', 'AAPL', true],
    ['the same symbol in another case', 'aapl', 'AAPL', true],
    ['another symbol\'s book', 'AAPL', 'MSFT', false],
    ['a book that names no symbol', 'AAPL', undefined, false],
    ['a book with a null symbol', 'AAPL', null, false],
    ['any book while no symbol is active', null, 'AAPL', false],
  ])('only the active symbol\'s ladder is taken: %s', async (_n, active, symbol, shown) => {
    const { bridge, store, frames } = listening();
    await settle();
    if (active !== null) bridge.emit('l2-connection-status', { connected: true, symbol: active, protocol: 'quic', level: 'l2' });
    const p = depth(7, 10, 10.02);
    if (symbol === undefined) delete p.symbol;
    else p.symbol = symbol as string | null;
    bridge.emit('depth-update', p);
    frames.flush();
    expect(store.depthData?.update_count ?? null).toBe(shown ? 7 : null);
    expect(store._pendingDepth).toBeNull();
  });

  it('a market-data switch cancels the outstanding frame and clears the ladder', async () => {
    const { bridge, store, frames } = listening();
    await settle();
    bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    bridge.emit('depth-update', depth(1));
    frames.flush();
    bridge.emit('depth-update', depth(2));
    bridge.emit('trade-update', print(10));
    bridge.emit('l2-connection-status', { connected: true, symbol: 'MSFT', protocol: 'quic', level: 'l2' });
    expect(frames.cancelled).toBe(2);
    expect(store.depthData).toBeNull();
    expect(store._pendingDepth).toBeNull();
    expect(store._tradeBuf).toEqual([]);
    frames.flush();
    expect(store.depthData).toBeNull();
    expect(store.trades).toEqual([]);
  });

  it('a toggle to level 1 drops pending frames and the ladder, and keeps the tape', async () => {
    const { bridge, store, frames } = listening();
    await settle();
    bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    bridge.emit('depth-update', depth(1));
    bridge.emit('trade-update', print(10));
    frames.flush();
    bridge.emit('depth-update', depth(2));
    bridge.emit('depth-toggle', { level: 'l1' });
    frames.flush();
    expect(store.depthData).toBeNull();
    expect(store.trades.length).toBe(1);
    expect(store.l2Status).toBe('QUIC: L1 Connected');
    expect(store.dataLevel).toBe('l1');
    // An update still under way from the stopped book never lands.
    bridge.emit('depth-update', depth(3));
    frames.flush();
    expect(store.depthData).toBeNull();
    // Depth on again: the ladder follows the book once more.
    bridge.emit('depth-toggle', { level: 'l2' });
    bridge.emit('depth-update', depth(4));
    frames.flush();
    expect(store.depthData?.update_count).toBe(4);
  });

  it('a failed reconnect empties the ladder and the level', async () => {
    const { bridge, store, frames } = listening();
    await settle();
    bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic-tunnel', level: 'l2' });
    bridge.emit('depth-update', depth(1));
    frames.flush();
    bridge.emit('l2-connection-status', { connected: false, level: null, protocol: null, symbol: 'AAPL' });
    frames.flush();
    expect(store.depthData).toBeNull();
    expect(store.l2Connected).toBe(false);
    expect(store.dataLevel).toBeNull();
    expect(store.l2Status).toBe('L2 unavailable');
    expect(store.l2Symbol).toBe('AAPL');
  });
});

describe('a link reported down', () => {
  it.each<[string, Record<string, unknown>]>([
    ['the depth service lost', { connected: false, symbol: 'AAPL', protocol: 'quic', level: 'l2' }],
    ['a failed reconnect', { connected: false, symbol: 'AAPL', protocol: null, level: null }],
  ])('%s: the frozen book is neither shown nor priced from until the link is back', async (_name, down) => {
    const { bridge, store, frames } = listening();
    await settle();
    bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    bridge.emit('depth-update', depth(1, 10.25, 10.3));
    frames.flush();
    expect(store.depthData?.best_bid).toBe(10.25);

    bridge.emit('l2-connection-status', down);
    // The book the back end held when the link fell, still for the active symbol.
    bridge.emit('depth-update', depth(2, 10.25, 10.3));
    bridge.emit('depth-update', depth(3, 10.25, 10.3));
    frames.flush();
    expect(store.l2Symbol).toBe('AAPL');
    expect(store.depthData).toBeNull();
    expect(store.liveDepth).toBeNull();

    bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    bridge.emit('depth-update', depth(0, 9.8, 9.82));
    frames.flush();
    expect(store.depthData?.update_count).toBe(0);
    expect(store.liveDepth).toBe(store.depthData);
  });
});

describe('trade tape', () => {
  it('classifies each print against the ladder on screen', async () => {
    const { bridge, store, frames } = listening();
    await settle();
    bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' });
    bridge.emit('trade-update', print(10.01, 0)); // no ladder yet
    bridge.emit('depth-update', depth(1, 10, 10.02));
    bridge.emit('trade-update', print(10.02, 1)); // ladder still pending: neutral
    frames.flush();
    bridge.emit('trades-batch', [print(10.02, 2), print(10, 3), print(10.01, 4), print(10.5, 5), print(9, 6)]);
    frames.flush();
    bridge.emit('depth-update', depth(2, 10.05, 10.01)); // crossed
    frames.flush();
    bridge.emit('trade-update', print(10.03, 7));
    frames.flush();
    expect(store.trades.map((t) => t.side)).toEqual(['buy', 'buy', 'sell', 'neutral', 'buy', 'sell', 'neutral', 'neutral']);
    expect(store.trades.map((t) => t.size)).toEqual([107, 102, 103, 104, 105, 106, 100, 101]);
    expect(store.trades[0]).toEqual({ time: '10:00:00.007', price: 10.03, size: 107, exchange: 'Q', side: 'buy' });
  });

  it('a batch of 512 onto a full tape keeps the first 200 of the batch in order', async () => {
    const { bridge, store, frames } = listening();
    await settle();
    bridge.emit('trades-batch', Array.from({ length: 200 }, (_, i) => print(1, i)));
    frames.flush();
    expect(store.trades).toHaveLength(200);
    const batch = Array.from({ length: 512 }, (_, i) => ({ ...print(2, 0), size: 10_000 + i }));
    bridge.emit('trades-batch', batch);
    frames.flush();
    expect(store.trades).toHaveLength(200);
    expect(store.trades.map((t) => t.size)).toEqual(batch.slice(0, 200).map((t) => t.size));
  });

  it('flushes at most once per repaint; each flush goes ahead of earlier ones', async () => {
    const { bridge, store, frames } = listening();
    await settle();
    bridge.emit('trade-update', print(1, 1));
    bridge.emit('trades-batch', [print(1, 2), print(1, 3)]);
    expect(frames.requested).toBe(1);
    frames.flush();
    bridge.emit('trade-update', print(1, 4));
    frames.flush();
    expect(store.trades.map((t) => t.size)).toEqual([104, 101, 102, 103]);
  });
});

describe('market-data status', () => {
  it.each([
    [{ connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l2' }, 'QUIC: L2 Connected', 'l2'],
    [{ connected: true, symbol: 'AAPL', protocol: 'quic', level: 'l1' }, 'QUIC: L1 Connected', 'l1'],
    [{ connected: true, symbol: 'AAPL', protocol: 'quic' }, 'QUIC: L2 Connected', 'l2'],
    [{ connected: true, symbol: 'AAPL', protocol: null, level: 'l1' }, ': L1 Connected', 'l1'],
    [{ connected: false, symbol: 'AAPL', protocol: null, level: null }, 'L2 unavailable', null],
    [{ connected: false, symbol: null, protocol: null }, 'Disconnected', null],
  ])('%o -> %s', async (payload, status, level) => {
    const { bridge, store, storage } = listening({ storage: { 'morvalen2-last-symbol': 'OLD' } });
    await settle();
    bridge.emit('l2-connection-status', payload);
    expect(store.l2Status).toBe(status);
    expect(store.dataLevel).toBe(level);
    expect(store.l2Connected).toBe(payload.connected);
    expect(store.l2Symbol).toBe(payload.symbol);
    expect(storage.data.get('morvalen2-last-symbol')).toBe(payload.symbol ?? 'OLD');
  });

  it('depth-toggle keeps the protocol and defaults to level 2', async () => {
    const { bridge, store } = listening();
    await settle();
    bridge.emit('l2-connection-status', { connected: true, symbol: 'AAPL', protocol: 'broker', level: 'l2' });
    bridge.emit('depth-toggle', { level: 'l1' });
    expect(store.l2Status).toBe('BROKER: L1 Connected');
    bridge.emit('depth-toggle', {});
    expect(store.l2Status).toBe('BROKER: L2 Connected');
    expect(store.dataLevel).toBe('l2');
  });

  it('depth-status, company-info and luld-update land as told', async () => {
    const { bridge, store } = listening();
    await settle();
    bridge.emit('depth-status', 'Maximum depth is 30 levels');
    expect(store.depthStatus).toBe('Maximum depth is 30 levels');
    bridge.emit('depth-status', '');
    expect(store.depthStatus).toBeNull();
    bridge.emit('company-info', { long_name: 'Apple Inc', industry: 'Tech', category: 'Hardware' });
    expect(store.companyInfo?.long_name).toBe('Apple Inc');
    bridge.emit('luld-update', { symbol: 'AAPL', limit_up: 11, limit_down: 9, indicator: null });
    expect(store.luldData).toEqual({ limitUp: 11, limitDown: 9, symbol: 'AAPL' });
  });

  it.each([
    ['no status event since the read was asked for: the snapshot symbol', [], 'AAPL'],
    ['a status event since: the event wins', [{ connected: true, symbol: 'MSFT', protocol: 'quic' }], 'MSFT'],
    ['a closing event since: no symbol', [{ connected: false, symbol: null, protocol: null }], null],
  ])('a snapshot of the active symbol, %s', async (_what, events, want) => {
    const { bridge, store } = listening({ role: 'detached' });
    await settle();
    const heard = store.l2StatusEvents;
    for (const e of events) bridge.emit('l2-connection-status', e);
    store.adoptL2Symbol('AAPL', heard);
    expect(store.l2Symbol).toBe(want);
  });

  it('a new market-data connection drops the band of the previous one', async () => {
    const { bridge, store } = listening();
    await settle();
    bridge.emit('luld-update', { symbol: 'AAPL', limit_up: 11, limit_down: 9, indicator: null });
    bridge.emit('l2-connection-status', { connected: true, symbol: 'MSFT', protocol: 'quic' });
    expect(store.luldData).toBeNull();
  });
});

describe('broker status', () => {
  function withLocates() {
    const r = listening();
    r.bridge.handle('get_short_locate_destinations', () => ['LOC-A', 'LOC-B']);
    r.bridge.handle('get_short_locate_requests', () => [locate('L1', 'QUOTED')]);
    return r;
  }

  it('a first connect clears and refetches short locates; a second does not', async () => {
    const { bridge, store } = withLocates();
    await settle();
    store.shortLocateRequests = [locate('OLD')];
    bridge.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
    expect(store.shortLocateRequests).toEqual([]);
    await settle();
    expect(store.shortLocateDestinations).toEqual(['LOC-A', 'LOC-B']);
    expect(store.shortLocateRequests.map((r) => r.id)).toEqual(['L1']);
    bridge.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
    await settle();
    expect(bridge.callsOf('get_short_locate_requests')).toHaveLength(1);
    expect(diagLines(bridge)).toEqual([
      'fetchShortLocateState() called',
      'get_short_locate_destinations resolved: ["LOC-A","LOC-B"]',
      'get_short_locate_requests resolved: 1 items',
    ]);
  });

  it('empty or failed fetch answers change nothing', async () => {
    const r = listening();
    r.bridge.handle('get_short_locate_destinations', () => []);
    r.bridge.handle('get_short_locate_requests', () => {
      throw 'Not connected';
    });
    r.store.shortLocateDestinations = ['KEEP'];
    r.store.shortLocateRequests = [locate('KEEP')];
    r.store.fetchShortLocateState();
    await settle();
    expect(r.store.shortLocateDestinations).toEqual(['KEEP']);
    expect(r.store.shortLocateRequests.map((x) => x.id)).toEqual(['KEEP']);
    expect(diagLines(r.bridge)).toContain('get_short_locate_requests REJECTED: Not connected');
  });

  it.each([
    ['the same account keeps', 'A1', 1],
    ['another account empties', 'A2', 0],
    ['no account keeps', null, 1],
  ])('session orders: %s them', async (_n, account, left) => {
    const { bridge, store } = withLocates();
    await settle();
    bridge.emit('connection-status', { connected: true, account: 'A1', status: 'Connected' });
    store.mergeOrders([{ orderChainId: 'C1', transactionTime: 't' }]);
    bridge.emit('connection-status', { connected: account !== null, account, status: 'x' });
    expect(store.sessionOrders.size).toBe(left);
    expect(store.brokerAccount).toBe(account);
  });

  it('short-locate updates replace by id or go first', async () => {
    const { bridge, store } = listening();
    await settle();
    bridge.emit('short-locate-update', locate('L1'));
    bridge.emit('short-locate-update', locate('L2'));
    bridge.emit('short-locate-update', locate('L1', 'QUOTED'));
    expect(store.shortLocateRequests.map((r) => [r.id, r.status])).toEqual([
      ['L2', 'PENDING'],
      ['L1', 'QUOTED'],
    ]);
    bridge.emit('short-locate-destinations', []);
    expect(store.shortLocateDestinations).toEqual([]);
  });

  it('auto-reconnect waits 3 s, and a failure shows on the status line', async () => {
    vi.useFakeTimers();
    const { bridge, store } = listening();
    bridge.handle('connect_broker', () => {
      throw 'Connection failed: timeout';
    });
    await vi.advanceTimersByTimeAsync(0);
    bridge.emit('connection-status', { connected: false, account: null, status: 'Disconnected — reconnecting...' });
    bridge.emit('auto-reconnect', null);
    await vi.advanceTimersByTimeAsync(2999);
    expect(bridge.callsOf('connect_broker')).toHaveLength(0);
    expect(store.brokerStatus).toBe('Disconnected — reconnecting...');
    await vi.advanceTimersByTimeAsync(1);
    expect(bridge.callsOf('connect_broker')).toHaveLength(1);
    expect(store.brokerStatus).toBe('Reconnect failed: Connection failed: timeout');
  });

  it('only the main window reconnects', async () => {
    vi.useFakeTimers();
    const r = rig({ role: 'detached' });
    r.store.initListeners();
    r.bridge.handle('connect_broker', () => null);
    await vi.advanceTimersByTimeAsync(0);
    r.bridge.emit('auto-reconnect', null);
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.bridge.callsOf('connect_broker')).toHaveLength(0);
  });
});

describe('borrow status from the trading state', () => {
  const state = (fields: Record<string, string> | null) => ({
    state: { instruments: [{ symbol: 'MSFT' }, { symbol: 'GME', additionalFields: fields }], prices: {}, positions: [] },
  });

  it.each([
    [{ OTHER: 'x', EASY_TO_BORROW: 'true', LATER_EASY_TO_BORROW: 'false' }, 'ETB'],
    [{ IS_EASY_TO_BORROW_FLAG: 'false' }, 'HTB'],
    [{ EASY_TO_BORROW: 'TRUE' }, 'HTB'],
    [{ OTHER: 'x' }, 'was'],
    [null, 'was'],
  ])('%o -> %s', async (fields, expected) => {
    const { bridge, store } = listening();
    await settle();
    store.l2Symbol = 'gme';
    store.borrowStatus = 'was' as never;
    bridge.emit('state-update', state(fields));
    expect(store.tradingState?.instruments).toHaveLength(2);
    expect(store.borrowStatus).toBe(expected);
  });
});
