// One wrapper per back-end command the views call. Wrappers pass failures
// through untouched, so callers see the command's own error text.

import type { Bridge } from './types';
import type {
  ConfigPayload,
  DxtradeTunables,
  HotkeyBinding,
  L2SettingsPayload,
  L2SettingsUpdate,
  Order,
  OrderSettingsPayload,
  SymbolSearchResult,
  ToggleDebugResult,
  TradingStateSnapshot,
  UiSettingsPayload,
} from '../records';

export interface PlaceOrderArgs {
  symbol: string;
  side: string;
  orderType: string;
  quantity: number;
  price: number | null;
  stopPrice: number | null;
  tif: string;
}

/** The setters of the DXtrade tunables, one command each. */
export type TunableSetter =
  | 'dxtrade_set_keepalive_secs'
  | 'dxtrade_set_http_refresh_secs'
  | 'dxtrade_set_periodic_log_secs'
  | 'dxtrade_set_wire_log'
  | 'dxtrade_set_reuse_http_session'
  | 'dxtrade_set_reuse_tracking_id';

export function createCommands(bridge: Bridge) {
  const call = <T = null>(command: string, args?: Record<string, unknown>) =>
    args === undefined ? bridge.invoke<T>(command) : bridge.invoke<T>(command, args);

  return {
    connectBroker: () => call('connect_broker'),
    disconnectBroker: () => call('disconnect_broker'),
    switchAccount: (accountId: string) => call('switch_account', { accountId }),
    placeOrder: (o: PlaceOrderArgs) =>
      call<string>('place_order', {
        symbol: o.symbol,
        side: o.side,
        orderType: o.orderType,
        quantity: o.quantity,
        price: o.price,
        stopPrice: o.stopPrice,
        tif: o.tif,
      }),
    cancelOrder: (orderChainId: string) => call<string>('cancel_order', { orderChainId }),
    closeSymbolPosition: (symbol: string, fraction: number, price: number | null) =>
      call<string>('close_symbol_position', { symbol, fraction, price }),
    searchSymbol: (query: string) => call<SymbolSearchResult>('search_symbol', { query }),
    refresh: () => call('refresh'),
    getTradingState: () => call<TradingStateSnapshot>('get_trading_state'),
    getSessionOrders: () => call<Order[]>('get_session_orders'),
    connectL1: (symbol: string) => call('connect_l1', { symbol }),
    setL2Depth: (depth: number) => call('set_l2_depth', { depth }),
    toggleDepthOff: () => call('toggle_depth_off'),
    toggleDepthOn: () => call('toggle_depth_on'),
    connectSymbol: (symbol: string) => call('connect_symbol', { symbol }),
    // The back end takes a whole number of shares; halves go up.
    requestShortLocate: (symbol: string, quantity: number, destination: string) =>
      call('request_short_locate', { symbol, quantity: Math.round(quantity), destination }),
    acceptShortLocate: (locateId: string) => call('accept_short_locate', { locateId }),
    declineShortLocate: (locateId: string) => call('decline_short_locate', { locateId }),
    getConfig: () => call<ConfigPayload>('get_config'),
    saveConfig: (config: ConfigPayload) => call('save_config', { config }),
    getL2Settings: () => call<L2SettingsPayload>('get_l2_settings'),
    saveL2Settings: (s: L2SettingsUpdate) =>
      call('save_l2_settings', {
        remote: s.remote,
        apiKey: s.apiKey,
        protocol: s.protocol,
        quicUrl: s.quicUrl,
        tunnelQuicUrl: s.tunnelQuicUrl,
        tunnelIbkrHost: s.tunnelIbkrHost,
        brokerTunnel: s.brokerTunnel,
        luldEnabled: s.luldEnabled,
        marketDataSource: s.marketDataSource,
      }),
    getHotkeys: () => call<HotkeyBinding[]>('get_hotkeys'),
    getVersion: () => call<string>('get_version'),
    closeWindow: () => call('close_window'),
    getUiSettings: () => call<UiSettingsPayload>('get_ui_settings'),
    getOrderSettings: () => call<OrderSettingsPayload>('get_order_settings'),
    saveOrderSettings: (settings: OrderSettingsPayload) => call('save_order_settings', { settings }),
    saveHotkeys: (hotkeys: HotkeyBinding[]) => call('save_hotkeys', { hotkeys }),
    openDetachedPanel: (alwaysOnTop: boolean) => call('open_detached_panel', { alwaysOnTop }),
    closeDetachedPanel: () => call('close_detached_panel'),
    openLocatorPanel: (alwaysOnTop: boolean) => call('open_locator_panel', { alwaysOnTop }),
    closeLocatorPanel: () => call('close_locator_panel'),
    toggleDebug: () => call<ToggleDebugResult>('toggle_debug'),
    getDxtradeTunables: () => call<Partial<DxtradeTunables> | null>('dxtrade_get_tunables'),
    setDxtradeTunable: (command: TunableSetter, args: Record<string, unknown>) => call(command, args),
    diagLog: (msg: string) => call('diag_log', { msg }),
    diagPingLocator: (tick: number) => call('diag_ping_locator', { tick }),
    /** Not a command: applies always-on-top to this page's own window. */
    setAlwaysOnTop: (flag: boolean) => bridge.currentWindow().setAlwaysOnTop(flag),
  };
}

export type Commands = ReturnType<typeof createCommands>;
