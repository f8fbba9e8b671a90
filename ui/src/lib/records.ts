// Records the back end sends to the page, under their JSON keys. Optional
// values may arrive as null or be missing; the page treats both alike.

export type Maybe<T> = T | null | undefined;

export interface Account {
  id: string;
  accountCode?: Maybe<string>;
  paperMoney?: Maybe<boolean>;
  cashType?: Maybe<string>;
  tradeAssetTypes?: Maybe<string[]>;
  currency?: Maybe<string>;
}

export interface AccountMetrics {
  availableFunds?: Maybe<number>;
  openPl?: Maybe<number>;
  equity?: Maybe<number>;
  initialMargin?: Maybe<number>;
  maintenanceMargin?: Maybe<number>;
  netLiquidation?: Maybe<number>;
  cashWithoutLoan?: Maybe<number>;
  stockBuyingPower?: Maybe<number>;
  settledFunds?: Maybe<number>;
  dayClosedPl?: Maybe<number>;
  dayNetPl?: Maybe<number>;
  dayOpenPl?: Maybe<number>;
}

export interface PositionKey {
  instrumentId?: Maybe<string>;
  positionCode?: Maybe<string>;
}

export interface Position {
  uid?: Maybe<string>;
  accountId?: Maybe<string>;
  positionKey?: Maybe<PositionKey>;
  quantity?: Maybe<number>;
  cost?: Maybe<number>;
  costBasis?: Maybe<number>;
  openCost?: Maybe<number>;
  marginRate?: Maybe<number>;
  time?: Maybe<number>;
  modifiedTime?: Maybe<number>;
  userLogin?: Maybe<string>;
  takeProfit?: unknown;
  stopLoss?: unknown;
  symbol?: Maybe<string>;
}

export interface OrderLeg {
  instrument?: Maybe<string>;
  positionEffect?: Maybe<string>;
  price?: Maybe<number>;
  legRatio?: Maybe<number>;
  quantity?: Maybe<number>;
  filledQuantity?: Maybe<number>;
  remainingQuantity?: Maybe<number>;
  averagePrice?: Maybe<number>;
}

export interface Order {
  account?: Maybe<string>;
  orderId?: Maybe<string>;
  orderCode?: Maybe<string>;
  version?: Maybe<number>;
  clientOrderId?: Maybe<string>;
  actionCode?: Maybe<string>;
  legCount?: Maybe<number>;
  type?: Maybe<string>;
  instrument?: Maybe<string>;
  status?: Maybe<string>;
  finalStatus?: Maybe<boolean>;
  side?: Maybe<string>;
  tif?: Maybe<string>;
  legs?: Maybe<OrderLeg[]>;
  issueTime?: Maybe<string>;
  transactionTime?: Maybe<string>;
  orderChainId?: Maybe<string>;
  quantity?: Maybe<number>;
  limitPrice?: Maybe<number>;
  averagePrice?: Maybe<number>;
  filledQuantity?: Maybe<number>;
  remainingQuantity?: Maybe<number>;
  rejectReason?: Maybe<string>;
  timeInForce?: Maybe<string>;
}

export interface Instrument {
  id?: Maybe<string>;
  symbol?: Maybe<string>;
  description?: Maybe<string>;
  type?: Maybe<string>;
  subtype?: Maybe<string>;
  currency?: Maybe<string>;
  currencyPrecision?: Maybe<number>;
  precision?: Maybe<number>;
  pipsSize?: Maybe<number>;
  quantityIncrement?: Maybe<number>;
  quantityPrecision?: Maybe<number>;
  priceIncrement?: Maybe<number>;
  lotSize?: Maybe<number>;
  multiplier?: Maybe<number>;
  open?: Maybe<boolean>;
  tradingHours?: Maybe<string>;
  additionalFields?: Maybe<Record<string, string>>;
}

export interface PriceQuote {
  symbol?: Maybe<string>;
  bid?: Maybe<number>;
  ask?: Maybe<number>;
  last?: Maybe<number>;
  timestamp?: Maybe<number>;
  volume?: Maybe<number>;
}

export type ShortLocateStatus = 'PENDING' | 'QUOTED' | 'ACCEPTED' | 'DECLINED' | 'EXPIRED' | 'FAILED';

export interface ShortLocateQuote {
  availableQuantity: number;
  ratePerShare: number;
  totalCost: number;
  expiresAt: string;
}

export interface ShortLocateRequest {
  id: string;
  symbol: string;
  requestedQuantity: number;
  destination: string;
  status: ShortLocateStatus | string;
  quote?: Maybe<ShortLocateQuote>;
  createdAt: string;
}

export interface AppState {
  current_account?: Maybe<Account>;
  accounts?: Maybe<Account[]>;
  metrics?: Maybe<AccountMetrics>;
  positions?: Maybe<Position[]>;
  orders?: Maybe<Order[]>;
  instruments?: Maybe<Instrument[]>;
  prices?: Maybe<Record<string, PriceQuote>>;
  connected?: Maybe<boolean>;
  status?: Maybe<string>;
  short_locate_requests?: Maybe<ShortLocateRequest[]>;
}

export interface TradingStatePayload {
  state: AppState;
}

export interface BrokerConnectionPayload {
  connected: boolean;
  account?: Maybe<string>;
  status: string;
}

export interface L2ConnectionStatusPayload {
  connected: boolean;
  symbol?: Maybe<string>;
  protocol?: Maybe<string>;
  level?: Maybe<string>;
}

/** [exchange name, size] */
export type ExchangeSize = [string, number];

export interface AggregatedLevel {
  price: number;
  total_size: number;
  exchanges: ExchangeSize[];
}

export interface DepthUpdatePayload {
  bids: AggregatedLevel[];
  asks: AggregatedLevel[];
  spread?: Maybe<number>;
  best_bid?: Maybe<number>;
  best_ask?: Maybe<number>;
  update_count: number;
  pressure: number;
  pressure_z?: Maybe<number>;
  cum100: number;
  cum20: number;
  cum5: number;
  upticks: number;
  downticks: number;
  total_volume: number;
  vwap: number;
  /** Whose book this is. */
  symbol?: Maybe<string>;
}

export interface TradeUpdatePayload {
  time: string;
  price: number;
  size: number;
  exchange: string;
}

export type TradeSide = 'buy' | 'sell' | 'neutral';

/** A print on the tape, classified when it arrived. */
export interface TradePrint extends TradeUpdatePayload {
  side: TradeSide;
}

export interface LuldUpdatePayload {
  symbol: string;
  limit_up: number;
  limit_down: number;
  indicator?: Maybe<string>;
}

export interface LuldBand {
  limitUp: number;
  limitDown: number;
  /** The symbol the band was sent for. */
  symbol: string | null;
}

export interface CompanyInfoData {
  long_name: string;
  industry: string;
  category: string;
}

export interface DepthTogglePayload {
  level?: Maybe<string>;
}

export interface TradingStateSnapshot {
  connected: boolean;
  account?: Maybe<string>;
  state?: Maybe<AppState>;
  /** The active market-data symbol, for a window that opens after it was announced. */
  l2_symbol?: Maybe<string>;
}

export interface SymbolSearchResult {
  symbol: string;
  description: string;
  borrow_status?: Maybe<'ETB' | 'HTB'>;
}

export interface HotkeyBinding {
  key: string;
  action: string;
  quantity?: Maybe<number>;
  price_offset?: Maybe<number>;
}

export interface ConfigPayload {
  broker_type: string;
  base_url: string;
  username: string;
  password: string;
  /** In get_config's answer only: a password is stored (the password itself never comes). */
  password_saved?: Maybe<boolean>;
  gateway_address: string;
  client_id?: Maybe<number>;
  account_id: string;
  allow_live: boolean;
  theme?: Maybe<string>;
  auto_connect_broker: boolean;
  auto_reconnect: boolean;
  debug_log_file: string;
}

export interface L2SettingsPayload {
  remote: string;
  api_key: string;
  /** A key is stored; `api_key` itself always comes empty. */
  api_key_saved?: Maybe<boolean>;
  protocol: string;
  quic_url: string;
  tunnel_quic_url: string;
  tunnel_ibkr_host: string;
  broker_tunnel: boolean;
  luld_enabled: boolean;
  depth: number;
  market_data_source: string;
}

/** What save_l2_settings takes, spread into separate arguments. */
export interface L2SettingsUpdate {
  remote: string;
  apiKey: string;
  protocol: string;
  quicUrl: string;
  tunnelQuicUrl: string;
  tunnelIbkrHost: string;
  brokerTunnel: boolean;
  luldEnabled: boolean;
  marketDataSource: string;
}

export interface UiSettingsPayload {
  splash_timeout_secs: number;
  theme?: Maybe<string>;
  auto_connect_broker: boolean;
}

export interface OrderSettingsPayload {
  default_order_type: string;
  default_quantity: number;
  default_tif: string;
  default_price_offset: number;
  close_order_type: string;
  close_price_offset: number;
}

export interface ToggleDebugResult {
  enabled: boolean;
  log_file: string;
}

export interface DxtradeTunables {
  keepalive_secs: number;
  http_refresh_secs: number;
  periodic_log_secs: number;
  wire_log_enabled: boolean;
  reuse_http_session: boolean;
  reuse_tracking_id: boolean;
}
