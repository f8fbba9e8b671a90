// The back end's own payload texts (written by its writers into tests/contract/fixtures and kept
// equal to them by a CTest check) fed through the page's bridge, store and view helpers.

import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { ShellBridge, type Envelope } from '../../src/lib/bridge/shell';
import { AppStore, type WindowRole } from '../../src/lib/store/app-store.svelte';
import type { PageEnv } from '../../src/lib/store/env';
import type {
  DepthUpdatePayload,
  HotkeyBinding,
  Order,
  ShortLocateRequest,
  SymbolSearchResult,
  TradingStateSnapshot,
} from '../../src/lib/records';
import { buildLadderRows, isBrokerMode, pressureText, pressureZText, spreadText, tone, vwapText } from '../../src/components/l2-panel';
import { formatPrice, formatSigned, formatVolume, formatQuantity, exchangeDisplayName } from '../../src/lib/format/numbers';
import { metricFigures } from '../../src/components/metrics-bar';
import { accountOptionText, marketDataDot } from '../../src/components/toolbar';
import { levelText, showsQuic, updatesText } from '../../src/components/status-bar';
import { closingSide, orderRows } from '../../src/components/orders-panel';
import { detachedClosePrice } from '../../src/components/close-price';
import { costText, countdownText, rateText, sortedRequests } from '../../src/views/detached-locator';
import {
  brokerFormFrom,
  hotkeyRowsFrom,
  marketFormFrom,
  secretPlaceholder,
  tuningFrom,
  tuningLoadedText,
} from '../../src/components/settings-modal';
import { splashColumns } from '../../src/components/hotkey-splash';
import { FakeFrames, MemoryStorage, silentLog } from './helpers';

const dir = join(dirname(fileURLToPath(import.meta.url)), '..', 'contract', 'fixtures');

interface IndexEntry {
  file: string;
  kind: 'event' | 'answer';
  name: string;
  target: string | null;
}

const index: IndexEntry[] = JSON.parse(readFileSync(join(dir, 'index.json'), 'utf8'));
const text = (file: string) => readFileSync(join(dir, file), 'utf8');
const payload = <T = unknown>(file: string): T => JSON.parse(text(file)) as T;

/** A store on the shell bridge, answering commands with fixture texts as the fronts do. */
function shellRig(role: WindowRole = 'main', answers: Record<string, string> = {}) {
  const frames = new FakeFrames();
  const storage = new MemoryStorage();
  const invoke = async (cmd: string): Promise<Envelope> => {
    if (cmd === 'diag_log') return { ok: true, value: null };
    const file = answers[cmd];
    // The fronts hand the page the answer's JSON text inside the envelope.
    if (file !== undefined) return JSON.parse(`{"ok":true,"value":${text(file)}}`) as Envelope;
    return { ok: false, error: `Command ${cmd} not found` };
  };
  const bridge = new ShellBridge({ invoke, window: async () => ({ ok: true, value: null }) });
  const env: PageEnv = { storage, requestFrame: frames.request, cancelFrame: frames.cancel, log: silentLog };
  const store = new AppStore(bridge, env, role);
  if (role === 'locator') void store.initLocatorListeners();
  else store.initListeners();
  /** Delivers a fixture event the way the desktop front does: its text as a script literal. */
  const fire = (file: string) => {
    const entry = index.find((e) => e.file === file);
    if (!entry || entry.kind !== 'event') throw new Error(`${file} is not an event fixture`);
    bridge.deliver('event', entry.name, JSON.parse(text(file)));
  };
  return { bridge, store, frames, storage, fire };
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

// Every fixture the back end writes must be checked here; a new one fails until it is.
const checked = new Set<string>();
const covers = (...files: string[]) => files.forEach((f) => checked.add(f));

describe('fixture index', () => {
  it('names each event with the window the back end sends it to', () => {
    const toMain = new Set(['state-update', 'depth-update', 'trade-update', 'trades-batch']);
    for (const e of index.filter((x) => x.kind === 'event')) {
      expect(e.target, e.file).toBe(toMain.has(e.name) ? 'main' : '*');
    }
  });
});

describe('market-data events', () => {
  it('a 30-level depth-update with the exchange breakdown fills the ladder, top of book and statistics', () => {
    covers('depth-update.l2.json', 'l2-connection-status.quic-l2.json');
    const r = shellRig();
    r.fire('l2-connection-status.quic-l2.json');
    expect(r.store.l2Connected).toBe(true);
    expect(r.store.l2Symbol).toBe('AAPL');
    expect(r.store.l2Status).toBe('QUIC: L2 Connected');
    expect(r.store.dataLevel).toBe('l2');
    expect(showsQuic(r.store.l2Protocol)).toBe(true);
    expect(levelText(r.store.dataLevel).text).toBe('L2');
    expect(marketDataDot(r.store.l2Connected, r.store.l2Status)).toBe('ok');
    expect(r.storage.getItem('morvalen2-last-symbol')).toBe('AAPL');

    r.fire('depth-update.l2.json');
    r.frames.flush();
    const d = r.store.depthData as DepthUpdatePayload;
    expect(d).not.toBeNull();

    const plain = buildLadderRows(d, false);
    expect(plain).toHaveLength(30);
    expect(plain[0]).toMatchObject({ bidPrice: '150.00', bidSize: '2.6K', askPrice: '150.02', askSize: '1.20M' });
    expect(plain[29]).toMatchObject({ bidPrice: '149.71', bidSize: '3.0K', askPrice: '150.31', askSize: '590' });
    // The ask locked at the best bid never reaches the ladder.
    expect(plain.some((row) => row.askPrice === '150.00')).toBe(false);

    const rows = buildLadderRows(d, true);
    expect(rows).toHaveLength(3 * 3 + 27);
    expect(rows.slice(0, 3)).toEqual([
      { bidSize: '2.5K', bidExch: 'NYSE', bidPrice: '150.00', askPrice: '150.02', askExch: 'BZX', askSize: '1.20M', colorIdx: 0 },
      { bidSize: '100', bidExch: 'NASDAQ', bidPrice: '', askPrice: '', askExch: 'ARCA', askSize: '300', colorIdx: 0 },
      { bidSize: '40', bidExch: 'L1', bidPrice: '', askPrice: '', askExch: '', askSize: '', colorIdx: 0 },
    ]);
    expect(rows[rows.length - 1]).toEqual({
      bidSize: '3.0K',
      bidExch: 'NASDAQ',
      bidPrice: '149.71',
      askPrice: '150.31',
      askExch: 'ARCA',
      askSize: '590',
      colorIdx: 29 % 6,
    });

    // Best prices come from the raw rows, the locked ask included.
    expect(formatPrice(d.best_bid)).toBe('150.00');
    expect(formatPrice(d.best_ask)).toBe('150.00');
    expect(spreadText(d.spread)).toBe('Sprd 0.0000');
    expect(updatesText(d.update_count)).toBe('70 updates');

    expect(pressureText(d.pressure)).toMatch(/^\d+\.\d\d$/);
    expect(pressureZText(d.pressure_z)).toMatch(/^\(z=-?\d+\.\d\)$/);
    expect(['pos', 'neg', '']).toContain(tone(d.pressure, 1));
    expect(formatSigned(d.cum100)).toMatch(/^[+-]\d+\.\d\d$/);
    expect(formatSigned(d.cum5)).toMatch(/^[+-]\d+\.\d\d$/);
    expect(Number.isInteger(d.upticks) && Number.isInteger(d.downticks)).toBe(true);
    expect(formatVolume(d.total_volume)).toBe('1.23M');
    expect(vwapText(d.vwap)).toBe('149.88');
  });

  it('a book without bids shows no bid, spread, z-score, volume or VWAP', () => {
    covers('depth-update.no-bids.json');
    const r = shellRig();
    r.fire('l2-connection-status.quic-l2.json');
    r.fire('depth-update.no-bids.json');
    r.frames.flush();
    const d = r.store.depthData as DepthUpdatePayload;
    expect(d.best_bid).toBeNull();
    expect(formatPrice(d.best_ask)).toBe('150.02');
    expect(spreadText(d.spread)).toBeNull();
    expect(pressureZText(d.pressure_z)).toBeNull();
    expect(formatVolume(d.total_volume)).toBe('--');
    expect(vwapText(d.vwap)).toBe('--');
    expect(buildLadderRows(d, false)).toEqual([
      { bidSize: '', bidExch: '', bidPrice: '', askPrice: '150.02', askExch: '', askSize: '500', colorIdx: 0 },
      { bidSize: '', bidExch: '', bidPrice: '', askPrice: '150.03', askExch: '', askSize: '800', colorIdx: 1 },
    ]);
    expect(buildLadderRows(d, true)[1]).toMatchObject({ askExch: 'EDGX', askSize: '800' });
  });

  it('broker depth and the broker print reach the ladder and tape in broker mode', () => {
    covers('depth-update.broker.json', 'trade-update.json', 'l2-connection-status.broker-l1.json');
    const r = shellRig();
    r.fire('l2-connection-status.broker-l1.json');
    expect(isBrokerMode(r.store.l2Protocol)).toBe(true);
    expect(r.store.l2Status).toBe('BROKER: L1 Connected');
    expect(r.store.dataLevel).toBe('l1');
    expect(r.store.l2Symbol).toBe('tsla');
    // The broker's book is AAPL's: not the active symbol's, so it is dropped.
    r.fire('depth-update.broker.json');
    r.frames.flush();
    expect(r.store.depthData).toBeNull();
    r.store.l2Symbol = 'aapl';
    r.fire('depth-update.broker.json');
    r.frames.flush();
    const d = r.store.depthData as DepthUpdatePayload;
    expect(formatPrice(d.best_bid)).toBe('150.00');
    expect(formatPrice(d.best_ask)).toBe('150.01');
    expect(spreadText(d.spread)).toBe('Sprd 0.0100');
    expect(buildLadderRows(d, false)).toEqual([
      { bidSize: '600', bidExch: '', bidPrice: '150.00', askPrice: '150.01', askExch: '', askSize: '900', colorIdx: 0 },
      { bidSize: '300', bidExch: '', bidPrice: '149.99', askPrice: '150.03', askExch: '', askSize: '100', colorIdx: 1 },
    ]);
    expect(buildLadderRows(d, true).slice(0, 2)).toEqual([
      { bidSize: '400', bidExch: 'NSDQ', bidPrice: '150.00', askPrice: '150.01', askExch: 'EDGX', askSize: '900', colorIdx: 0 },
      { bidSize: '200', bidExch: 'ARCA', bidPrice: '', askPrice: '', askExch: '', askSize: '', colorIdx: 0 },
    ]);
    expect(vwapText(d.vwap)).toBe('150.01');
    expect(formatVolume(d.total_volume)).toBe('5.0K');

    // The broker's print, stamped in New York time, trades at the best ask: a buy.
    r.fire('trade-update.json');
    r.frames.flush();
    expect(r.store.trades).toEqual([{ time: '10:30:01.250', price: 150.01, size: 300, exchange: 'NSDQ', side: 'buy' }]);
  });

  it('a trades-batch is classified against the ladder on screen and shown in arrival order', () => {
    covers('trades-batch.json');
    const r = shellRig();
    r.fire('l2-connection-status.quic-l2.json');
    r.fire('depth-update.l2.json');
    r.frames.flush();
    r.fire('trades-batch.json');
    r.frames.flush();
    const shown = r.store.trades.map((t) => [t.time, formatPrice(t.price), formatVolume(t.size), exchangeDisplayName(t.exchange), t.side]);
    // Best bid and best ask are both 150.00 here (locked): 150.02 buys, 150.00 is at the ask too.
    expect(shown).toEqual([
      ['14:30:01.125', '150.02', '100', 'NASDAQ', 'buy'],
      ['14:30:01.250', '150.00', '250', 'ARCA', 'buy'],
      ['14:30:01.375', '150.01', '1.5K', '', 'buy'],
    ]);
    const fresh = shellRig();
    fresh.fire('l2-connection-status.quic-l2.json');
    fresh.fire('depth-update.no-bids.json');
    fresh.frames.flush();
    fresh.fire('trades-batch.json');
    fresh.frames.flush();
    expect(fresh.store.trades.map((t) => t.side)).toEqual(['buy', 'neutral', 'neutral']);
  });

  it('company info, depth status and the band reach their fields; an empty status clears', () => {
    covers('company-info.json', 'depth-status.json', 'depth-status.empty.json', 'luld-update.json', 'luld-connection-status.json');
    const r = shellRig();
    r.fire('l2-connection-status.quic-l2.json');
    r.fire('company-info.json');
    expect(r.store.companyInfo?.long_name).toBe('Apple Inc');
    r.fire('depth-status.json');
    expect(r.store.depthStatus).toBe('Subscribed AAPL depth');
    r.fire('depth-status.empty.json');
    expect(r.store.depthStatus).toBeNull();
    r.fire('luld-update.json');
    expect(r.store.luldData).toEqual({ limitUp: 157.5, limitDown: 142.55, symbol: 'AAPL' });
    expect(formatPrice(r.store.luldData?.limitDown)).toBe('142.55');
    // Nobody listens to the band stream's status; it changes nothing.
    const before = { ...r.store.luldData };
    r.fire('luld-connection-status.json');
    expect(r.store.luldData).toEqual(before);
  });

  it('a market-data connection that failed or closed clears the ladder and tape', () => {
    covers('l2-connection-status.unavailable.json', 'l2-connection-status.closed.json');
    const r = shellRig();
    r.fire('l2-connection-status.quic-l2.json');
    r.fire('depth-update.l2.json');
    r.frames.flush();
    r.fire('l2-connection-status.unavailable.json');
    expect(r.store.depthData).toBeNull();
    expect(r.store.l2Connected).toBe(false);
    expect(r.store.l2Symbol).toBe('AAPL');
    expect(r.store.l2Protocol).toBeNull();
    expect(r.store.dataLevel).toBeNull();
    expect(r.store.l2Status).toBe('L2 unavailable');
    expect(levelText(r.store.dataLevel).text).toBe('L2: OFF');
    r.fire('l2-connection-status.closed.json');
    expect(r.store.l2Symbol).toBeNull();
    expect(r.store.l2Status).toBe('Disconnected');
  });
});

describe('trading events', () => {
  it('connection-status and state-update fill the toolbar, metrics bar, positions and borrow badge', () => {
    covers('connection-status.connected.json', 'state-update.json');
    const r = shellRig('main', { get_short_locate_destinations: 'get_short_locate_destinations.json', get_short_locate_requests: 'get_short_locate_requests.json' });
    r.fire('l2-connection-status.quic-l2.json');
    r.fire('connection-status.connected.json');
    expect(r.store.brokerConnected).toBe(true);
    expect(r.store.brokerAccount).toBe('ACC-1');
    expect(r.store.brokerStatus).toBe('Connected');

    r.fire('state-update.json');
    const s = r.store.tradingState!;
    expect(s.accounts!.map(accountOptionText)).toEqual(['DU123 (paper)', 'U999']);
    expect(s.accounts!.map((a) => a.id)).toEqual(['ACC-1', 'ACC-2']);
    expect(metricFigures(s.metrics!).map((f) => [f.label, f.value, f.tone])).toEqual([
      ['Equity', '100000.50', ''],
      ['BP', '200000.00', ''],
      ['Open P&L', '-125.50', 'neg'],
      ['Day RPL', '+310.25', 'pos'],
    ]);
    expect(s.positions!.map((p) => [p.symbol, formatQuantity(p.quantity), formatPrice(p.costBasis), formatPrice(p.cost), closingSide(p)])).toEqual([
      ['AAPL', '60', '150.00', '9000.00', 'SELL'],
      ['TSLA', '-25.50', '250.00', '-6375.00', 'BUY'],
    ]);
    const quote = s.prices![r.store.l2Symbol!.toUpperCase()];
    expect([quote.bid, quote.ask]).toEqual([150, 150.02]);
    expect(r.store.borrowStatus).toBe('ETB');
    expect(s.short_locate_requests![0].status).toBe('QUOTED');

    // The orders of the state merge like session orders, keyed by chain id.
    r.store.mergeOrders(s.orders!);
    const rows = orderRows(r.store.sessionOrders.values());
    expect(rows.map((x) => [x.key, x.order.status, x.final])).toEqual([
      ['chain-104', 'WORKING', false],
      ['chain-103', 'REJECTED', true],
      ['chain-102', 'FILLED', true],
      ['chain-101', 'FILLED', true],
    ]);
    expect(rows.find((x) => x.key === 'chain-102')!.pnl).toBeCloseTo(50, 6);
    expect(rows.find((x) => x.key === 'chain-103')!.order.rejectReason).toBe('Insufficient buying power');
  });

  it('the borrow badge reads the instrument of the upper-cased symbol', () => {
    const r = shellRig();
    r.fire('l2-connection-status.broker-l1.json');
    r.fire('state-update.json');
    expect(r.store.borrowStatus).toBe('HTB');
  });

  it('a disconnect notice keeps the account\'s orders; auto-reconnect is heard', async () => {
    covers('connection-status.reconnecting.json', 'auto-reconnect.json');
    const r = shellRig('detached');
    r.fire('connection-status.connected.json');
    r.store.mergeOrders(payload<Order[]>('get_session_orders.json'));
    r.fire('connection-status.reconnecting.json');
    expect(r.store.brokerConnected).toBe(false);
    expect(r.store.brokerAccount).toBeNull();
    expect(r.store.brokerStatus).toBe('Disconnected — reconnecting...');
    expect(r.store.sessionOrders.size).toBe(4);
    // The detached window hears it but never reconnects itself.
    expect(() => r.fire('auto-reconnect.json')).not.toThrow();
  });

  it('short-locate events and answers reach the locator window', async () => {
    covers('short-locate-update.json', 'short-locate-destinations.json', 'get_short_locate_requests.json', 'get_short_locate_destinations.json');
    const r = shellRig('locator', {
      get_short_locate_destinations: 'get_short_locate_destinations.json',
      get_short_locate_requests: 'get_short_locate_requests.json',
    });
    await settle();
    r.fire('connection-status.connected.json');
    await settle();
    expect(r.store.shortLocateDestinations).toEqual(['LOCATE-A', 'LOCATE-B']);
    expect(r.store.shortLocateRequests.map((x) => [x.id, x.status])).toEqual([
      ['loc-1', 'QUOTED'],
      ['loc-2', 'PENDING'],
    ]);
    r.fire('short-locate-update.json');
    r.fire('short-locate-destinations.json');
    expect(r.store.shortLocateRequests).toHaveLength(2);
    const shown = sortedRequests(r.store.shortLocateRequests);
    expect(shown.map((x) => x.id)).toEqual(['loc-2', 'loc-1']);
    const quoted = shown[1] as ShortLocateRequest;
    expect(quoted.requestedQuantity).toBe(500);
    expect(quoted.quote?.availableQuantity).toBe(500);
    expect(rateText(quoted)).toBe('0.0150');
    expect(costText(quoted.quote?.totalCost)).toBe('7.50');
    expect(countdownText(quoted.quote?.expiresAt, Date.parse('2026-12-15T15:48:55Z'))).toBe('1:05');
  });
});

describe('answers', () => {
  it('get_trading_state gives the detached window its snapshot, before the first connect too', async () => {
    covers('get_trading_state.connected.json', 'get_trading_state.never.json');
    const r = shellRig('detached', { get_trading_state: 'get_trading_state.connected.json' });
    const snap = (await r.store.commands.getTradingState()) as TradingStateSnapshot;
    expect(snap.connected).toBe(true);
    expect(snap.account).toBe('ACC-1');
    expect(snap.state?.positions?.map((p) => p.symbol)).toEqual(['AAPL', 'TSLA']);
    // The active symbol, so a window opened after it was announced prices its closes.
    r.store.adoptL2Symbol(snap.l2_symbol, 0);
    expect(r.store.l2Symbol).toBe('AAPL');
    const never = shellRig('detached', { get_trading_state: 'get_trading_state.never.json' });
    const none = (await never.store.commands.getTradingState()) as TradingStateSnapshot;
    expect(none).toEqual({ connected: false, account: null, state: null, l2_symbol: null });
  });

  it('get_session_orders merges into the orders table', async () => {
    covers('get_session_orders.json');
    const r = shellRig('detached', { get_session_orders: 'get_session_orders.json' });
    const orders = (await r.store.commands.getSessionOrders()) as Order[];
    r.store.mergeOrders(orders);
    const rows = orderRows(r.store.sessionOrders.values());
    expect(rows.map((x) => [x.order.side, x.order.type, x.order.quantity, formatPrice(x.order.limitPrice), formatPrice(x.order.averagePrice), x.order.filledQuantity])).toEqual([
      ['SELL', 'LIMIT', 60, '152.50', '--', 0],
      ['BUY', 'LIMIT', 10, '140.00', '--', 0],
      ['SELL', 'MARKET', 40, '--', '151.25', 40],
      ['BUY', 'LIMIT', 100, '150.00', '150.00', 100],
    ]);
    expect(rows[0].order.legs?.[0]?.positionEffect).toBe('CLOSING');
  });

  it('search_symbol gives the borrow badge, or none', async () => {
    covers('search_symbol.etb.json', 'search_symbol.no-status.json');
    const etb = shellRig('main', { search_symbol: 'search_symbol.etb.json' });
    expect(((await etb.store.commands.searchSymbol('aapl')) as SymbolSearchResult).borrow_status).toBe('ETB');
    const none = shellRig('main', { search_symbol: 'search_symbol.no-status.json' });
    const r = (await none.store.commands.searchSymbol('xyz')) as SymbolSearchResult;
    expect(r).toEqual({ symbol: 'XYZ', description: 'Xyz Corp', borrow_status: null });
  });

  it('get_config fills the broker tab without the password, saying one is stored', async () => {
    covers('get_config.json');
    const r = shellRig('main', { get_config: 'get_config.json' });
    const form = brokerFormFrom(await r.store.commands.getConfig());
    expect(form).toEqual({
      broker_type: 'ibkr',
      base_url: 'https://dx.example.test',
      username: 'trader',
      password: '',
      password_saved: true,
      gateway_address: '127.0.0.1:4002',
      client_id: 7,
      account_id: 'ACC-1',
      allow_live: false,
      auto_connect_broker: true,
      auto_reconnect: true,
      debug_log_file: '/tmp/morvalen2-debug.log',
    });
    expect(secretPlaceholder(form.password_saved)).toBe('saved');
  });

  it('get_l2_settings fills the market-data fields without the API key, and gives the ladder its depth', async () => {
    covers('get_l2_settings.json');
    const r = shellRig('main', { get_l2_settings: 'get_l2_settings.json' });
    const l2 = await r.store.commands.getL2Settings();
    expect(l2.depth).toBe(20);
    expect(marketFormFrom(l2)).toEqual({
      market_data_source: 'ibkr',
      protocol: 'quic-tunnel',
      remote: 'wss://depth.example.test/api/ws/l2',
      quic_url: 'quic://depth.example.test:4433',
      tunnel_quic_url: 'quic://tunnel.example.test:4433',
      tunnel_ibkr_host: '127.0.0.1:7497',
      api_key: '',
      api_key_saved: true,
      broker_tunnel: true,
      luld_enabled: true,
    });
  });

  it('get_ui_settings and get_order_settings carry the splash time, auto-connect and the six order values', async () => {
    covers('get_ui_settings.json', 'get_order_settings.json');
    const r = shellRig('main', { get_ui_settings: 'get_ui_settings.json', get_order_settings: 'get_order_settings.json' });
    expect(await r.store.commands.getUiSettings()).toEqual({ splash_timeout_secs: 45, theme: 'dark', auto_connect_broker: true });
    const o = await r.store.commands.getOrderSettings();
    expect(o).toEqual({
      default_order_type: 'market',
      default_quantity: 100,
      default_tif: 'GTC',
      default_price_offset: 0.02,
      close_order_type: 'limit',
      close_price_offset: 0.05,
    });
    // The detached window prices a close from these settings and the same symbol's book.
    const d = payload<DepthUpdatePayload>('depth-update.broker.json');
    expect(detachedClosePrice('SELL', 'tsla', o.close_order_type, o.close_price_offset, d, 'TSLA')).toBe(149.95);
    expect(detachedClosePrice('BUY', 'tsla', o.close_order_type, o.close_price_offset, d, 'TSLA')).toBe(150.06);
    expect(detachedClosePrice('BUY', 'AAPL', o.close_order_type, o.close_price_offset, d, 'TSLA')).toBeNull();
  });

  it('get_hotkeys gives the six built-in bindings to the dialog and the splash', async () => {
    covers('get_hotkeys.json');
    const r = shellRig('main', { get_hotkeys: 'get_hotkeys.json' });
    const list = (await r.store.commands.getHotkeys()) as HotkeyBinding[];
    expect(list.map((b) => [b.key, b.action, b.quantity, b.price_offset])).toEqual([
      ['Shift+!', 'limit_buy', 1, null],
      ['Shift+@', 'limit_buy', 2, null],
      ['Alt+1', 'limit_sell', 1, 0.05],
      ['Alt+2', 'limit_sell', 2, 0.05],
      ['Shift+C', 'close_half', null, null],
      ['Shift+X', 'close_position', null, null],
    ]);
    expect(hotkeyRowsFrom(list).trade).toHaveLength(6);
    expect(splashColumns(list).trading).toHaveLength(6);
  });

  it('dxtrade_get_tunables shows "off" intervals as 0', async () => {
    covers('dxtrade_get_tunables.json');
    const r = shellRig('main', { dxtrade_get_tunables: 'dxtrade_get_tunables.json' });
    const t = tuningFrom(await r.bridge.invoke('dxtrade_get_tunables'));
    expect(tuningLoadedText(t)).toBe('loaded keepalive=0s http_refresh=45s log=30s wire=true reuse_http=false reuse_track=true');
  });
});

describe('coverage of the fixtures', () => {
  it('every fixture the back end writes is checked above', () => {
    expect([...checked].sort()).toEqual(index.map((e) => e.file).sort());
  });
});
