// Fixture answers and payloads for the browser suites.

export const VERSION = '1.2.3';

export const CONFIG = {
  broker_type: 'dxtrade',
  base_url: 'https://dx.example.test',
  username: 'trader1',
  password: '',
  password_saved: true,
  gateway_address: '127.0.0.1:4001',
  client_id: 7,
  account_id: 'ACC1',
  allow_live: false,
  theme: 'dark',
  auto_connect_broker: false,
  auto_reconnect: true,
  debug_log_file: '/tmp/morvalen2-debug.log',
};

export const L2_SETTINGS = {
  remote: 'wss://depth.example.test/ws',
  api_key: '',
  api_key_saved: true,
  protocol: 'quic',
  quic_url: 'quic://depth.example.test:4433',
  tunnel_quic_url: '',
  tunnel_ibkr_host: '',
  broker_tunnel: false,
  luld_enabled: true,
  depth: 20,
  market_data_source: 'ibkr',
};

export const ORDER_SETTINGS = {
  default_order_type: 'limit',
  default_quantity: 100,
  default_tif: 'DAY',
  default_price_offset: 0.01,
  close_order_type: 'limit',
  close_price_offset: 0.02,
};

export const TRADE_HOTKEYS = [
  { key: '!', action: 'limit_buy', quantity: 100, price_offset: 0.01 },
  { key: 'Alt+1', action: 'limit_sell', quantity: 100, price_offset: null },
  { key: 'Shift+X', action: 'close_position', quantity: null, price_offset: null },
  { key: 'F9', action: 'fill_half_bp', quantity: null, price_offset: null },
];

export const TUNABLES = {
  keepalive_secs: 18446744073709551615,
  http_refresh_secs: 300,
  periodic_log_secs: 30,
  wire_log_enabled: true,
  reuse_http_session: false,
  reuse_tracking_id: true,
};

export function baseAnswers() {
  return {
    get_version: VERSION,
    get_ui_settings: { splash_timeout_secs: 0, theme: 'dark', auto_connect_broker: false },
    get_order_settings: ORDER_SETTINGS,
    get_hotkeys: TRADE_HOTKEYS,
    get_config: CONFIG,
    get_l2_settings: L2_SETTINGS,
    dxtrade_get_tunables: TUNABLES,
    diag_log: null,
    set_l2_depth: null,
    connect_symbol: null,
    connect_broker: null,
    disconnect_broker: null,
    search_symbol: { symbol: 'AAPL', description: 'Apple', borrow_status: 'ETB' },
    place_order: 'accepted',
    close_symbol_position: 'closing',
    cancel_order: 'cancelling',
    switch_account: null,
    open_detached_panel: null,
    close_detached_panel: null,
    open_locator_panel: null,
    close_locator_panel: null,
    get_short_locate_destinations: [],
    get_short_locate_requests: [],
    save_config: null,
    save_l2_settings: null,
    save_order_settings: null,
    save_hotkeys: null,
    dxtrade_set_keepalive_secs: null,
    dxtrade_set_http_refresh_secs: null,
    dxtrade_set_periodic_log_secs: null,
    dxtrade_set_wire_log: null,
    dxtrade_set_reuse_http_session: null,
    dxtrade_set_reuse_tracking_id: null,
    toggle_debug: { enabled: true, log_file: '/tmp/d.log' },
    close_window: null,
  };
}

const order = (o) => ({
  account: 'ACC1',
  type: 'LIMIT',
  tif: 'DAY',
  legs: [{ positionEffect: o.effect }],
  ...o,
});

export const ORDERS = [
  order({ orderChainId: 'c1', orderId: 'o1', instrument: 'AAPL', side: 'BUY', effect: 'OPENING', status: 'FILLED', quantity: 100, limitPrice: 10, averagePrice: 10, filledQuantity: 100, transactionTime: '2026-12-16T14:30:00Z' }),
  order({ orderChainId: 'c2', orderId: 'o2', instrument: 'AAPL', side: 'SELL', effect: 'CLOSING', status: 'FILLED', quantity: 100, limitPrice: 10.5, averagePrice: 10.5, filledQuantity: 100, transactionTime: '2026-12-16T14:35:00Z' }),
  order({ orderChainId: 'c3', orderId: 'o3', instrument: 'MSFT', side: 'BUY', effect: 'OPENING', status: 'WORKING', quantity: 50, limitPrice: 300, averagePrice: null, filledQuantity: 0, transactionTime: '2026-12-16T14:40:00Z' }),
  order({ orderChainId: 'c4', orderId: 'o4', instrument: 'TSLA', side: 'SELL', effect: 'OPENING', status: 'REJECTED', rejectReason: 'Insufficient buying power for this order', quantity: 10, limitPrice: 200, averagePrice: null, filledQuantity: 0, transactionTime: '2026-12-16T14:45:00Z' }),
];

export function tradingState(extra = {}) {
  return {
    state: {
      current_account: { id: 'ACC1', accountCode: 'ACC1', paperMoney: false },
      accounts: [
        { id: 'ACC1', accountCode: 'ACC1', paperMoney: false },
        { id: 'ACC2', accountCode: 'ACC2', paperMoney: true },
      ],
      metrics: { equity: 25000, stockBuyingPower: null, availableFunds: 2500, openPl: -12.345, dayClosedPl: 0 },
      positions: [
        { symbol: 'AAPL', quantity: 100, costBasis: 10.05, cost: 1005 },
        { symbol: 'MSFT', quantity: -200, costBasis: 301.5, cost: -60300 },
        { symbol: 'SPY', quantity: 12.5, costBasis: 450, cost: 5625 },
      ],
      orders: ORDERS,
      instruments: [],
      prices: { AAPL: { symbol: 'AAPL', bid: 10.05, ask: 10.07, last: 10.06 } },
      connected: true,
      status: 'Connected',
      short_locate_requests: [],
      ...extra,
    },
  };
}

const level = (price, exchanges) => ({ price, total_size: exchanges.reduce((s, [, n]) => s + n, 0), exchanges });

/** Five bid levels and three ask levels; bid level 0 has three exchange pairs, ask level 0 one. */
export const DEPTH = {
  bids: [
    level(10.05, [['Q', 1500], ['', 300], ['V', 0]]),
    level(10.04, [['N', 200]]),
    level(10.03, [['P', 100]]),
    level(10.02, [['Z', 1000000]]),
    level(10.01, [['K', 999]]),
  ],
  asks: [level(10.07, [['T', 2500]]), level(10.08, [['X', 400]]), level(10.09, [['W', 50]])],
  spread: 0.015,
  best_bid: 10.05,
  best_ask: 10.07,
  update_count: 42,
  pressure: 1.2345,
  pressure_z: 0.84,
  cum100: -0.2,
  cum20: 0,
  cum5: 0.125,
  upticks: 7,
  downticks: 3,
  total_volume: 1234567,
  vwap: 10.0612,
  symbol: 'AAPL',
};

export const PRINTS = [
  { time: '09:30:01', price: 10.07, size: 1500, exchange: 'V' },
  { time: '09:30:02', price: 10.05, size: 200, exchange: 'Q' },
  { time: '09:30:03', price: 10.06, size: 0, exchange: '' },
  { time: '09:30:04', price: 10.2, size: 100, exchange: 'ZZ' },
];
