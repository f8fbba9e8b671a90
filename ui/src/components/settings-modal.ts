// The settings dialog's values and the records it sends, kept apart from the
// markup so the rules can be checked on their own.

import type {
  ConfigPayload,
  DxtradeTunables,
  HotkeyBinding,
  L2SettingsPayload,
  L2SettingsUpdate,
  OrderSettingsPayload,
} from '../lib/records';
import { DEFAULT_APP_HOTKEYS } from '../lib/hotkeys/bindings';
import type { TunableSetter } from '../lib/bridge/commands';
import { normalizeHotkey } from '../lib/hotkeys/keys';

export type TabId = 'broker' | 'orders' | 'app-hotkeys' | 'trade-hotkeys' | 'debug';

export const TABS: ReadonlyArray<{ id: TabId; label: string }> = [
  { id: 'broker', label: 'Broker' },
  { id: 'orders', label: 'Orders' },
  { id: 'app-hotkeys', label: 'App Keys' },
  { id: 'trade-hotkeys', label: 'Trade Keys' },
  { id: 'debug', label: 'Debug' },
];

export const APP_ACTION_CHOICES: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'connect', label: 'Connect broker' },
  { id: 'disconnect', label: 'Disconnect broker' },
  { id: 'toggle_orders', label: 'Toggle positions/orders' },
  { id: 'toggle_locates', label: 'Toggle Short Locates' },
  { id: 'toggle_detached', label: 'Detached Pos/Orders' },
  { id: 'toggle_compact', label: 'Cycle Layout' },
  { id: 'toggle_aot', label: 'Always On Top' },
  { id: 'toggle_depth', label: 'Toggle Depth (L1/L2)' },
  { id: 'refresh', label: 'Refresh' },
  { id: 'help', label: 'Show hotkeys' },
  { id: 'config', label: 'Settings' },
  { id: 'close', label: 'Close window' },
];

export const TRADE_ACTION_CHOICES: ReadonlyArray<{ id: string; label: string }> = [
  { id: 'limit_buy', label: 'Limit Buy' },
  { id: 'limit_sell', label: 'Limit Sell' },
  { id: 'market_buy', label: 'Market Buy' },
  { id: 'market_sell', label: 'Market Sell' },
  { id: 'close_position', label: 'Close Position' },
  { id: 'close_half', label: 'Close Half' },
];

const APP_IDS = new Set(APP_ACTION_CHOICES.map((c) => c.id));
const TRADE_IDS = new Set(TRADE_ACTION_CHOICES.map((c) => c.id));

export const SAVED_CLEAR_MS = 2000;

/** The broker values the dialog edits. Secrets are never received: only whether one is stored. */
export interface BrokerForm {
  broker_type: string;
  base_url: string;
  username: string;
  password: string;
  password_saved: boolean;
  gateway_address: string;
  client_id: number | null;
  account_id: string;
  allow_live: boolean;
  auto_connect_broker: boolean;
  auto_reconnect: boolean;
  debug_log_file: string;
}

export function emptyBrokerForm(): BrokerForm {
  return {
    broker_type: 'dxtrade',
    base_url: '',
    username: '',
    password: '',
    password_saved: false,
    gateway_address: '',
    client_id: null,
    account_id: '',
    allow_live: false,
    auto_connect_broker: false,
    auto_reconnect: false,
    debug_log_file: '',
  };
}

const text = (v: unknown, fallback = ''): string => (typeof v === 'string' ? v : fallback);
const flag = (v: unknown): boolean => v === true;
const count = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

export function brokerFormFrom(c: Partial<ConfigPayload>): BrokerForm {
  return {
    broker_type: text(c.broker_type, 'dxtrade'),
    base_url: text(c.base_url),
    username: text(c.username),
    // A stored password stays in the back end; the field starts empty.
    password: '',
    password_saved: flag(c.password_saved),
    gateway_address: text(c.gateway_address),
    client_id: count(c.client_id),
    account_id: text(c.account_id),
    allow_live: flag(c.allow_live),
    auto_connect_broker: flag(c.auto_connect_broker),
    auto_reconnect: flag(c.auto_reconnect),
    debug_log_file: text(c.debug_log_file),
  };
}

/** The eleven keys of save_config, in their order; an empty password keeps the stored one. */
export function configToSave(f: BrokerForm): Record<string, unknown> {
  return {
    broker_type: f.broker_type,
    base_url: f.base_url,
    username: f.username,
    password: f.password,
    gateway_address: f.gateway_address,
    client_id: typeof f.client_id === 'number' && Number.isFinite(f.client_id) ? Math.trunc(f.client_id) : null,
    account_id: f.account_id,
    allow_live: f.allow_live,
    auto_connect_broker: f.auto_connect_broker,
    auto_reconnect: f.auto_reconnect,
    debug_log_file: f.debug_log_file,
  };
}

/** The stored theme as the dialog holds it between load and save: its text, or none. */
export function storedTheme(c: Partial<ConfigPayload> | null | undefined): string | null {
  return typeof c?.theme === 'string' ? c.theme : null;
}

/** The record save_config gets: the broker tab's keys, then the stored theme as it came, so a save never drops it. */
export function configRecordToSave(f: BrokerForm, theme: string | null): ConfigPayload {
  return { ...configToSave(f), theme } as unknown as ConfigPayload;
}

export interface MarketForm {
  market_data_source: string;
  protocol: string;
  remote: string;
  quic_url: string;
  tunnel_quic_url: string;
  tunnel_ibkr_host: string;
  api_key: string;
  api_key_saved: boolean;
  broker_tunnel: boolean;
  luld_enabled: boolean;
}

export function emptyMarketForm(): MarketForm {
  return {
    market_data_source: 'ibkr',
    protocol: 'quic',
    remote: '',
    quic_url: '',
    tunnel_quic_url: '',
    tunnel_ibkr_host: '',
    api_key: '',
    api_key_saved: false,
    broker_tunnel: false,
    luld_enabled: false,
  };
}

export function marketFormFrom(l: Partial<L2SettingsPayload>): MarketForm {
  return {
    market_data_source: text(l.market_data_source, 'ibkr'),
    protocol: text(l.protocol, 'quic'),
    remote: text(l.remote),
    quic_url: text(l.quic_url),
    tunnel_quic_url: text(l.tunnel_quic_url),
    tunnel_ibkr_host: text(l.tunnel_ibkr_host),
    api_key: '',
    api_key_saved: flag(l.api_key_saved),
    broker_tunnel: flag(l.broker_tunnel),
    luld_enabled: flag(l.luld_enabled),
  };
}

export function l2SettingsToSave(m: MarketForm): L2SettingsUpdate {
  return {
    remote: m.remote,
    apiKey: m.api_key,
    protocol: m.protocol,
    quicUrl: m.quic_url,
    tunnelQuicUrl: m.tunnel_quic_url,
    tunnelIbkrHost: m.tunnel_ibkr_host,
    brokerTunnel: m.broker_tunnel,
    luldEnabled: m.luld_enabled,
    marketDataSource: m.market_data_source,
  };
}

export interface OrdersForm {
  default_order_type: string;
  default_quantity: number | null | undefined;
  default_tif: string;
  default_price_offset: number | null | undefined;
  close_order_type: string;
  close_price_offset: number | null | undefined;
}

/** The Orders tab before its first read. */
export function emptyOrdersForm(): OrdersForm {
  return {
    default_order_type: 'limit',
    default_quantity: 1,
    default_tif: 'DAY',
    default_price_offset: 0,
    close_order_type: 'limit',
    close_price_offset: 0,
  };
}

/** The Orders tab's values from get_order_settings, taken as they came. */
export function ordersFormFrom(s: OrderSettingsPayload): OrdersForm {
  return {
    default_order_type: s.default_order_type,
    default_quantity: s.default_quantity,
    default_tif: s.default_tif,
    default_price_offset: s.default_price_offset,
    close_order_type: s.close_order_type,
    close_price_offset: s.close_price_offset,
  };
}

/** The six order values; an emptied number goes as null (which the back end refuses), never left out. */
export function orderSettingsToSave(o: OrdersForm): Record<string, unknown> {
  return {
    default_order_type: o.default_order_type,
    default_quantity: count(o.default_quantity),
    default_tif: o.default_tif,
    default_price_offset: count(o.default_price_offset),
    close_order_type: o.close_order_type,
    close_price_offset: count(o.close_price_offset),
  };
}

/** Placeholder of a secret field: says a secret is stored without showing it. */
export function secretPlaceholder(saved: boolean): string {
  return saved ? 'saved' : '';
}

export interface HotkeyRow {
  key: string;
  action: string;
  quantity: number | null;
  price_offset: number | null;
  /** Trade rows carry quantity and offset; app rows send them only when they came with them. */
  hasNumbers: boolean;
}

export function hotkeyRowsFrom(stored: readonly HotkeyBinding[]): { app: HotkeyRow[]; trade: HotkeyRow[] } {
  const row = (b: HotkeyBinding, hasNumbers: boolean): HotkeyRow => ({
    key: b.key,
    action: b.action,
    quantity: count(b.quantity),
    price_offset: count(b.price_offset),
    hasNumbers,
  });
  const valid = stored.filter((b) => b && typeof b.key === 'string' && typeof b.action === 'string');
  const app = valid.filter((b) => APP_IDS.has(b.action)).map((b) => row(b, true));
  const taken = new Set(app.map((r) => r.action));
  for (const b of DEFAULT_APP_HOTKEYS) {
    if (APP_IDS.has(b.action) && !taken.has(b.action)) app.push(row(b, false));
  }
  const trade = valid.filter((b) => TRADE_IDS.has(b.action)).map((b) => row(b, true));
  return { app, trade };
}

export function hotkeysToSave(app: readonly HotkeyRow[], trade: readonly HotkeyRow[]): HotkeyBinding[] {
  const out: HotkeyBinding[] = [];
  for (const r of [...app, ...trade]) {
    if (r.key.trim() === '') continue;
    const b: HotkeyBinding = { key: normalizeHotkey(r.key), action: r.action };
    if (r.hasNumbers) {
      b.quantity = count(r.quantity);
      b.price_offset = count(r.price_offset);
    }
    out.push(b);
  }
  return out;
}

/** The back end's value for "off" is huge; it shows as 0. */
export function secsShown(v: unknown): number {
  const n = count(v);
  if (n === null) return 0;
  return n >= Number.MAX_SAFE_INTEGER || n > 1e9 ? 0 : n;
}

export interface TuningForm {
  keepalive: number | null;
  httpRefresh: number | null;
  periodicLog: number | null;
  wireLog: boolean;
  reuseHttp: boolean;
  reuseTracking: boolean;
}

/** The tuning shown before the first load. */
export function emptyTuningForm(): TuningForm {
  return { keepalive: 0, httpRefresh: 0, periodicLog: 30, wireLog: true, reuseHttp: false, reuseTracking: false };
}

export function tuningFrom(t: Partial<DxtradeTunables>): TuningForm {
  return {
    keepalive: secsShown(t.keepalive_secs),
    httpRefresh: secsShown(t.http_refresh_secs),
    periodicLog: count(t.periodic_log_secs) ?? 30,
    wireLog: flag(t.wire_log_enabled),
    reuseHttp: flag(t.reuse_http_session),
    reuseTracking: flag(t.reuse_tracking_id),
  };
}

export function tuningLoadedText(t: TuningForm): string {
  return (
    `loaded keepalive=${t.keepalive ?? 0}s http_refresh=${t.httpRefresh ?? 0}s log=${t.periodicLog ?? 0}s ` +
    `wire=${t.wireLog} reuse_http=${t.reuseHttp} reuse_track=${t.reuseTracking}`
  );
}

/** The six setters of "Apply Now", in their order, with their arguments. */
export function tuningSetters(t: TuningForm): Array<[TunableSetter, Record<string, unknown>]> {
  const whole = (v: number | null, min: number) => Math.max(min, Math.trunc(count(v) ?? 0));
  return [
    ['dxtrade_set_keepalive_secs', { secs: whole(t.keepalive, 0) }],
    ['dxtrade_set_http_refresh_secs', { secs: whole(t.httpRefresh, 0) }],
    ['dxtrade_set_periodic_log_secs', { secs: whole(t.periodicLog, 1) }],
    ['dxtrade_set_wire_log', { enabled: t.wireLog }],
    ['dxtrade_set_reuse_http_session', { enabled: t.reuseHttp }],
    ['dxtrade_set_reuse_tracking_id', { enabled: t.reuseTracking }],
  ];
}

/** A new, empty row of either hotkey table. */
export function emptyHotkeyRow(action: string, hasNumbers: boolean): HotkeyRow {
  return { key: '', action, quantity: null, price_offset: null, hasNumbers };
}
