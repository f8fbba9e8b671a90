// A small scripted back end for the MockBridge, so the built page can be
// driven in a browser without the native program. Orders go nowhere.

import { MockBridge } from './mock';
import type { HotkeyBinding } from '../records';

const DEMO_ACCOUNT = 'DEMO-1';
const DEMO_SYMBOL = 'AAPL';

const DEFAULT_TRADING_HOTKEYS: HotkeyBinding[] = [
  { key: 'Shift+!', action: 'limit_buy', quantity: 1, price_offset: null },
  { key: 'Shift+@', action: 'limit_buy', quantity: 2, price_offset: null },
  { key: 'Alt+1', action: 'limit_sell', quantity: 1, price_offset: 0.05 },
  { key: 'Alt+2', action: 'limit_sell', quantity: 2, price_offset: 0.05 },
  { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null },
  { key: 'Shift+X', action: 'close_position', quantity: null, price_offset: null },
];

export function demoBridge(): MockBridge {
  const m = new MockBridge();
  const later = (fn: () => void) => setTimeout(fn, 0);
  const state = (connected: boolean) => ({
    state: {
      current_account: connected ? { id: DEMO_ACCOUNT, accountCode: DEMO_ACCOUNT, paperMoney: true } : null,
      accounts: connected ? [{ id: DEMO_ACCOUNT, accountCode: DEMO_ACCOUNT, paperMoney: true }] : [],
      metrics: null,
      positions: [],
      orders: [],
      instruments: [],
      prices: connected ? { [DEMO_SYMBOL]: { symbol: DEMO_SYMBOL, bid: 10.05, ask: 10.07, last: 10.06, timestamp: null, volume: null } } : {},
      connected,
      status: connected ? 'Connected' : 'Disconnected',
      short_locate_requests: [],
    },
  });
  const marketData = (symbol: string) =>
    later(() => m.emit('l2-connection-status', { connected: true, symbol, protocol: 'mock', level: 'l1' }));

  m.handle('connect_broker', () => {
    later(() => {
      m.emit('connection-status', { connected: true, account: DEMO_ACCOUNT, status: `Connected (${DEMO_ACCOUNT})` });
      m.emit('state-update', state(true));
    });
    return null;
  })
    .handle('disconnect_broker', () => {
      later(() => m.emit('connection-status', { connected: false, account: null, status: 'Disconnected' }));
      return null;
    })
    .handle('connect_l1', (a) => (marketData(String(a.symbol)), null))
    .handle('connect_symbol', (a) => (marketData(String(a.symbol)), null))
    .handle('get_hotkeys', () => DEFAULT_TRADING_HOTKEYS)
    .handle('get_version', () => '0.9.0')
    .handle('get_ui_settings', () => ({ splash_timeout_secs: 60, theme: null, auto_connect_broker: false }))
    .handle('get_order_settings', () => ({
      default_order_type: 'limit',
      default_quantity: 1,
      default_tif: 'DAY',
      default_price_offset: 0,
      close_order_type: 'limit',
      close_price_offset: 0,
    }))
    .handle('place_order', () => 'Order accepted (demo, not sent)')
    .handle('close_symbol_position', () => 'Close accepted (demo, not sent)')
    .handle('refresh', () => null)
    .handle('diag_log', () => null)
    .handle('get_short_locate_destinations', () => [])
    .handle('get_short_locate_requests', () => [])
    .handle('toggle_debug', () => ({ enabled: false, log_file: '' }))
    .handle('close_window', () => null);
  return m;
}
