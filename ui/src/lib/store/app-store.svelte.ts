// The window's one state object: fields the views read, kept current from the
// back end's events, and the few methods the views call.

import type { Bridge } from '../bridge/types';
import { errorText } from '../bridge/types';
import { createCommands, type Commands } from '../bridge/commands';
import type {
  AppState,
  BrokerConnectionPayload,
  CompanyInfoData,
  DepthTogglePayload,
  DepthUpdatePayload,
  L2ConnectionStatusPayload,
  LuldBand,
  LuldUpdatePayload,
  Order,
  ShortLocateRequest,
  TradePrint,
  TradeSide,
  TradeUpdatePayload,
  TradingStatePayload,
} from '../records';
import { type PageEnv, STORAGE_KEYS } from './env';
import { type ListOrder, mergeOrdersInto } from './orders';

export type WindowRole = 'main' | 'detached' | 'locator';
export type DataLevel = 'l1' | 'l2';

export const MAX_TRADES = 200;
export const RECONNECT_DELAY_MS = 3000;

function str(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

function num(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** How a value prints in a trace: absent values as "null". */
function traceValue(v: unknown): string {
  return v === null || v === undefined ? 'null' : String(v);
}

export class AppStore {
  brokerConnected = $state(false);
  brokerAccount = $state<string | null>(null);
  brokerStatus = $state('Disconnected');
  orderError = $state<string | null>(null);
  tradingState = $state.raw<AppState | null>(null);
  l2Connected = $state(false);
  l2Symbol = $state<string | null>(null);
  l2Protocol = $state<string | null>(null);
  l2Status = $state('Disconnected');
  depthData = $state.raw<DepthUpdatePayload | null>(null);
  trades = $state.raw<TradePrint[]>([]);
  companyInfo = $state.raw<CompanyInfoData | null>(null);
  dataLevel = $state<DataLevel | string | null>(null);
  depthStatus = $state<string | null>(null);
  luldData = $state.raw<LuldBand | null>(null);
  borrowStatus = $state<'ETB' | 'HTB' | null>(null);
  shortLocateDestinations = $state.raw<string[]>([]);
  shortLocateRequests = $state.raw<ShortLocateRequest[]>([]);
  configModalOpen = $state(false);
  version = $state('');
  brokerType = $state<string | null>(null);
  showExchanges = $state(true);
  showPriceColors = $state(false);
  showL2Stats = $state(true);
  diagLastConnEvtMs = $state(0);
  diagLastLocateEvtMs = $state(0);
  diagLastDestEvtMs = $state(0);
  diagJsErrorCount = $state(0);
  diagLastJsError = $state<string | null>(null);

  /** Counts merges made apart from a trading-state change, so the order views redo their rows. */
  sessionOrdersMerged = $state(0);

  // Not observable.
  sessionOrders = new Map<string, Order>();
  _pendingDepth: DepthUpdatePayload | null = null;
  _depthRaf: number | null = null;
  _tradeBuf: TradePrint[] = [];
  _tradeRaf: number | null = null;
  /** Depth was toggled off on the running connection (until toggled on or a new connection). */
  _depthOff = false;
  /** The last "l2-connection-status" said the link is down (until one says it is up). */
  _l2LinkDown = false;
  _listenersInitialized = false;
  /** How many "l2-connection-status" events this window has heard. */
  l2StatusEvents = 0;

  readonly bridge: Bridge;
  readonly commands: Commands;
  readonly env: PageEnv;
  readonly role: WindowRole;

  constructor(bridge: Bridge, env: PageEnv, role: WindowRole = 'main') {
    this.bridge = bridge;
    this.commands = createCommands(bridge);
    this.env = env;
    this.role = role;
    this.showExchanges = env.storage.getItem(STORAGE_KEYS.showExchanges) !== 'false';
    this.showPriceColors = env.storage.getItem(STORAGE_KEYS.showPriceColors) === 'true';
    this.showL2Stats = env.storage.getItem(STORAGE_KEYS.l2Stats) !== 'false';
  }

  // ---- diagnostics -------------------------------------------------------

  /** Sends a trace line to the back end's standard error; a failure is ignored. */
  diag(msg: string): void {
    try {
      this.commands.diagLog(msg).catch(() => {});
    } catch {
      // a bridge that throws synchronously must not break the caller
    }
  }

  // ---- subscriptions -----------------------------------------------------

  initListeners(): void {
    if (this._listenersInitialized) return;
    this._listenersInitialized = true;
    const on = <T>(event: string, handler: (payload: T) => void) => {
      // Registration failures here are neither reported nor retried.
      try {
        this.bridge.listen<T>(event, handler).catch(() => {});
      } catch {
        // as above
      }
    };
    on<BrokerConnectionPayload>('connection-status', (p) => this.onConnectionStatus(p));
    on<null>('auto-reconnect', () => this.onAutoReconnect());
    on<TradingStatePayload>('state-update', (p) => this.onStateUpdate(p));
    on<L2ConnectionStatusPayload>('l2-connection-status', (p) => this.onL2ConnectionStatus(p));
    on<DepthTogglePayload>('depth-toggle', (p) => this.onDepthToggle(p));
    on<DepthUpdatePayload>('depth-update', (p) => this.onDepthUpdate(p));
    on<TradeUpdatePayload>('trade-update', (p) => this.onTrades([p]));
    on<TradeUpdatePayload[]>('trades-batch', (p) => this.onTrades(p));
    on<CompanyInfoData>('company-info', (p) => {
      this.companyInfo = p ?? null;
    });
    on<string>('depth-status', (p) => {
      this.depthStatus = typeof p === 'string' && p !== '' ? p : null;
    });
    on<LuldUpdatePayload>('luld-update', (p) => this.onLuldUpdate(p));
    on<ShortLocateRequest>('short-locate-update', (p) => {
      this.env.log.log('[DIAG] short-locate-update:', p?.id, p?.symbol, p?.status);
      this.upsertShortLocate(p);
      this.env.log.log('[DIAG] shortLocateRequests now:', this.shortLocateRequests.length);
    });
    on<string[]>('short-locate-destinations', (p) => {
      this.env.log.log('[DIAG] short-locate-destinations event:', p);
      this.shortLocateDestinations = Array.isArray(p) ? p : [];
    });
  }

  async initLocatorListeners(): Promise<void> {
    if (this._listenersInitialized) return;
    this._listenersInitialized = true;
    this.diag('[locator] initLocatorListeners ENTER');
    try {
      await Promise.all([
        this.bridge.listen<BrokerConnectionPayload>('connection-status', (p) => {
          this.diagLastConnEvtMs = Date.now();
          this.diag(
            `[locator/evt] connection-status connected=${traceValue(p?.connected)} account=${traceValue(p?.account)} status=${traceValue(p?.status)}`,
          );
          const wasConnected = this.brokerConnected;
          this.applyConnection(p);
          if (this.brokerConnected && !wasConnected) this.onBrokerCameUp();
        }),
        this.bridge.listen<ShortLocateRequest>('short-locate-update', (p) => {
          this.diagLastLocateEvtMs = Date.now();
          this.diag(
            `[locator/evt] short-locate-update id=${traceValue(p?.id)} sym=${traceValue(p?.symbol)} status=${traceValue(p?.status)}`,
          );
          this.upsertShortLocate(p);
        }),
        this.bridge.listen<string[]>('short-locate-destinations', (p) => {
          this.diagLastDestEvtMs = Date.now();
          this.diag(`[locator/evt] short-locate-destinations count=${Array.isArray(p) ? p.length : 0}`);
          this.shortLocateDestinations = Array.isArray(p) ? p : [];
        }),
      ]);
      this.diag('[locator] all listeners registered');
    } catch (e) {
      this.diag(`[locator] LISTENER REGISTRATION FAILED: ${errorText(e)}`);
    }
  }

  // ---- broker ------------------------------------------------------------

  private applyConnection(p: BrokerConnectionPayload): void {
    this.brokerConnected = p?.connected === true;
    this.brokerAccount = str(p?.account);
    this.brokerStatus = typeof p?.status === 'string' ? p.status : '';
  }

  private onBrokerCameUp(): void {
    this.shortLocateRequests = [];
    this.fetchShortLocateState();
  }

  onConnectionStatus(p: BrokerConnectionPayload): void {
    const wasConnected = this.brokerConnected;
    const prevAccount = this.brokerAccount;
    this.env.log.log('[DIAG] connection-status:', p, 'wasConnected:', wasConnected, 'prevAccount:', prevAccount);
    this.applyConnection(p);
    // Orders of one account are never shown under another.
    if (this.brokerAccount !== null && this.brokerAccount !== prevAccount) this.sessionOrders.clear();
    if (this.brokerConnected && !wasConnected) this.onBrokerCameUp();
  }

  onAutoReconnect(): void {
    this.env.log.log('[auto-reconnect] Received — attempting reconnect in 3s');
    // Every window hears the notice; only the main window reconnects, so one
    // notice never starts two connections.
    if (this.role !== 'main') return;
    setTimeout(() => {
      this.commands.connectBroker().catch((e) => {
        const text = errorText(e);
        this.env.log.error('[auto-reconnect] Failed:', text);
        this.brokerStatus = `Reconnect failed: ${text}`;
      });
    }, RECONNECT_DELAY_MS);
  }

  onStateUpdate(p: TradingStatePayload): void {
    const state = p?.state ?? null;
    this.tradingState = state;
    this.updateBorrowStatus(state);
  }

  private updateBorrowStatus(state: AppState | null): void {
    const symbol = this.l2Symbol;
    if (!symbol || !state || !Array.isArray(state.instruments)) return;
    const wanted = symbol.toUpperCase();
    const inst = state.instruments.find((i) => i?.symbol === wanted);
    const fields = inst?.additionalFields;
    if (!fields || typeof fields !== 'object') return;
    for (const [key, value] of Object.entries(fields)) {
      if (key.includes('EASY_TO_BORROW')) {
        this.borrowStatus = value === 'true' ? 'ETB' : 'HTB';
        return;
      }
    }
  }

  // ---- market data -------------------------------------------------------

  onL2ConnectionStatus(p: L2ConnectionStatusPayload): void {
    this.l2StatusEvents++;
    this._depthOff = false;
    this._l2LinkDown = p?.connected !== true;
    this.cancelPendingFrames();
    this.depthData = null;
    this.trades = [];
    // A band belongs to the connection it came with; a new one starts without.
    this.luldData = null;
    const connected = p?.connected === true;
    const symbol = str(p?.symbol);
    const protocol = str(p?.protocol);
    this.l2Connected = connected;
    this.l2Symbol = symbol;
    this.l2Protocol = protocol;
    if (connected) {
      const level = str(p?.level) ?? 'l2';
      this.dataLevel = level;
      this.l2Status = `${(protocol ?? '').toUpperCase()}: ${level.toUpperCase()} Connected`;
    } else {
      this.dataLevel = null;
      this.l2Status = symbol ? 'L2 unavailable' : 'Disconnected';
    }
    if (symbol) this.env.storage.setItem(STORAGE_KEYS.lastSymbol, symbol);
  }

  /**
   * The active symbol as a snapshot read it, for a window that opened after the symbol was
   * announced. `eventsBefore` is `l2StatusEvents` when the read was asked for: a status event
   * heard since then is at least as new, and the snapshot is dropped.
   */
  adoptL2Symbol(symbol: unknown, eventsBefore: number): void {
    if (this.l2StatusEvents !== eventsBefore) return;
    this.l2Symbol = str(symbol);
  }

  onDepthToggle(p: DepthTogglePayload): void {
    const level = str(p?.level) ?? 'l2';
    this.dataLevel = level;
    const head = this.l2Protocol !== null ? `${this.l2Protocol.toUpperCase()}: ` : '';
    this.l2Status = `${head}${level.toUpperCase()} Connected`;
    this._depthOff = level === 'l1';
    if (level === 'l1') {
      // The book stops updating: left on screen, it would still price hotkey orders.
      this.cancelPendingFrames();
      this.depthData = null;
    }
  }

  /** The ladder that may price an order: none while the link is down. */
  get liveDepth(): DepthUpdatePayload | null {
    return this._l2LinkDown ? null : this.depthData;
  }

  /** Whether a ladder is the active symbol's; one that names no symbol is nobody's. */
  isActiveBook(p: DepthUpdatePayload): boolean {
    const book = str(p.symbol);
    return book !== null && this.l2Symbol !== null && book.toUpperCase() === this.l2Symbol.toUpperCase();
  }

  onDepthUpdate(p: DepthUpdatePayload): void {
    if (!p || typeof p !== 'object') return;
    // With depth toggled off, a late update can only come from the book that was just stopped.
    if (this._depthOff) return;
    // A book of a link that is down is frozen: shown, it would price orders off an old market.
    if (this._l2LinkDown) return;
    // Only the active symbol's book is shown and priced from.
    if (!this.isActiveBook(p)) return;
    this._pendingDepth = p;
    if (this._depthRaf === null) {
      this._depthRaf = this.env.requestFrame(() => {
        this._depthRaf = null;
        if (this._pendingDepth !== null) {
          this.depthData = this._pendingDepth;
          this._pendingDepth = null;
        }
      });
    }
  }

  /** Classifies a print against the ladder now on screen. */
  classifyTrade(t: TradeUpdatePayload): TradePrint {
    const d = this.depthData;
    const ask = num(d?.best_ask);
    const bid = num(d?.best_bid);
    let side: TradeSide = 'neutral';
    if (ask !== null && t.price >= ask) side = 'buy';
    else if (bid !== null && t.price <= bid) side = 'sell';
    return { ...t, side };
  }

  onTrades(prints: readonly TradeUpdatePayload[]): void {
    if (!Array.isArray(prints)) return;
    for (const t of prints) {
      if (!t || typeof t !== 'object') continue;
      // Only the first MAX_TRADES buffered prints can reach the tape (each
      // flush keeps its arrival order and the tape is cut at MAX_TRADES), so
      // later ones are dropped here rather than held while frames are paused.
      if (this._tradeBuf.length < MAX_TRADES) this._tradeBuf.push(this.classifyTrade(t));
    }
    if (this._tradeRaf === null) {
      this._tradeRaf = this.env.requestFrame(() => {
        this._tradeRaf = null;
        if (this._tradeBuf.length > 0) {
          const fresh = this._tradeBuf;
          this._tradeBuf = [];
          this.trades = fresh.concat(this.trades).slice(0, MAX_TRADES);
        }
      });
    }
  }

  onLuldUpdate(p: LuldUpdatePayload): void {
    if (!p || typeof p !== 'object') return;
    this.luldData = { limitUp: p.limit_up, limitDown: p.limit_down, symbol: str(p.symbol) };
  }

  cancelPendingFrames(): void {
    if (this._depthRaf !== null) {
      this.env.cancelFrame(this._depthRaf);
      this._depthRaf = null;
    }
    this._pendingDepth = null;
    if (this._tradeRaf !== null) {
      this.env.cancelFrame(this._tradeRaf);
      this._tradeRaf = null;
    }
    this._tradeBuf = [];
  }

  // ---- short locates -----------------------------------------------------

  private upsertShortLocate(p: ShortLocateRequest): void {
    if (!p || typeof p !== 'object') return;
    const held = this.shortLocateRequests;
    const at = held.findIndex((r) => r.id === p.id);
    if (at >= 0) {
      const next = held.slice();
      next[at] = p;
      this.shortLocateRequests = next;
    } else {
      this.shortLocateRequests = [p, ...held];
    }
  }

  fetchShortLocateState(): void {
    this.diag('fetchShortLocateState() called');
    this.bridge.invoke<string[]>('get_short_locate_destinations').then(
      (list) => {
        this.diag(`get_short_locate_destinations resolved: ${JSON.stringify(list)}`);
        if (Array.isArray(list) && list.length > 0) this.shortLocateDestinations = list;
      },
      (e) => this.diag(`get_short_locate_destinations REJECTED: ${errorText(e)}`),
    );
    this.bridge.invoke<ShortLocateRequest[]>('get_short_locate_requests').then(
      (list) => {
        const n = Array.isArray(list) ? list.length : 0;
        this.diag(`get_short_locate_requests resolved: ${n} items`);
        if (Array.isArray(list) && list.length > 0) this.shortLocateRequests = list;
      },
      (e) => this.diag(`get_short_locate_requests REJECTED: ${errorText(e)}`),
    );
  }

  // ---- view helpers ------------------------------------------------------

  /** `listOrder`: 'newest-first' for the journal's read-back of today's orders. */
  mergeOrders(orders: readonly Order[], listOrder: ListOrder = 'oldest-first'): void {
    if (Array.isArray(orders)) mergeOrdersInto(this.sessionOrders, orders, listOrder);
  }

  /** Today's orders as the journal reads them back, shown now rather than at the next state change. */
  mergeJournalOrders(orders: readonly Order[]): void {
    this.mergeOrders(orders, 'newest-first');
    this.sessionOrdersMerged++;
  }

  toggleExchanges(): void {
    this.showExchanges = !this.showExchanges;
    this.env.storage.setItem(STORAGE_KEYS.showExchanges, String(this.showExchanges));
  }

  togglePriceColors(): void {
    this.showPriceColors = !this.showPriceColors;
    this.env.storage.setItem(STORAGE_KEYS.showPriceColors, String(this.showPriceColors));
  }
}
