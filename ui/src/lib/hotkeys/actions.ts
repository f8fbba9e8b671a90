// The main window's key handler and the actions a binding runs.

import type { AppStore } from '../store/app-store.svelte';
import { errorText } from '../bridge/types';
import { STORAGE_KEYS } from '../store/env';
import type { HotkeyBinding, PriceQuote } from '../records';
import { hotkeyFromEvent, type KeyPress } from './keys';
import { findHotkey } from './bindings';

/** What the main window's view lends the hotkeys: its panes, panels and close settings. */
export interface MainViewControls {
  toggleOrders(): void;
  showHelp(): void;
  toggleLocates(): void;
  cycleLayout(): void;
  toggleAlwaysOnTop(): void;
  toggleDetached(): void;
  /** The hotkey splash is on screen (fading out included). */
  readonly splashShown: boolean;
  readonly closeOrderType: string;
  readonly closePriceOffset: number;
}

export interface HotkeyContext {
  store: AppStore;
  view: MainViewControls;
}

export interface KeyEventLike extends KeyPress {
  repeat?: boolean;
  target?: unknown;
  preventDefault(): void;
}

export const NO_PRICE_MESSAGE = 'No price data available for LIMIT order';
/** The back end's own text for a price that is not a number it can send. */
export const NOT_FINITE_PRICE_MESSAGE = 'Price must be a finite number';
export const NO_PRICE_CLEAR_MS = 5000;
export const ORDER_ERROR_CLEAR_MS = 8000;
export const DEBUG_STATUS_CLEAR_MS = 3000;

/** Decimals of a limit price sent from the ladder: its own resolution. */
const PRICE_DECIMALS = 4;

/** Actions that send an order; an auto-repeated key must not send another. */
const ORDER_ACTIONS: ReadonlySet<string> = new Set([
  'limit_buy',
  'limit_sell',
  'market_buy',
  'market_sell',
  'close_position',
  'close_half',
]);

const TEXT_ENTRY_TAGS: ReadonlySet<string> = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

function finite(v: unknown): number | null {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** Rounds a computed price so floating-point noise never reaches the broker. */
export function roundPrice(p: number): number {
  return Number(p.toFixed(PRICE_DECIMALS));
}

function isTextEntry(target: unknown): boolean {
  const tag = (target as { tagName?: unknown } | null | undefined)?.tagName;
  return typeof tag === 'string' && TEXT_ENTRY_TAGS.has(tag.toUpperCase());
}

/** Sets a message and clears it later unless something newer replaced it. */
function flashOrderError(store: AppStore, text: string, ms: number): void {
  store.orderError = text;
  setTimeout(() => {
    if (store.orderError === text) store.orderError = null;
  }, ms);
}

function activeQuote(store: AppStore): PriceQuote | null {
  const sym = store.l2Symbol;
  const prices = store.tradingState?.prices;
  if (!sym || !prices || typeof prices !== 'object') return null;
  const key = sym.toUpperCase();
  return Object.prototype.hasOwnProperty.call(prices, key) ? (prices[key] ?? null) : null;
}

function bestBid(store: AppStore): number | null {
  return finite(store.liveDepth?.best_bid) ?? finite(activeQuote(store)?.bid);
}

function bestAsk(store: AppStore): number | null {
  return finite(store.liveDepth?.best_ask) ?? finite(activeQuote(store)?.ask);
}

export function handleKeyDown(e: KeyEventLike, ctx: HotkeyContext): void {
  const { store } = ctx;
  if (e.key === 'w' && e.ctrlKey) {
    e.preventDefault();
    store.commands.closeWindow().catch((err) => store.env.log.error('close_window failed:', errorText(err)));
    return;
  }
  if (e.key === 'Escape') {
    store.configModalOpen = !store.configModalOpen;
    return;
  }
  if (isTextEntry(e.target) || store.configModalOpen || ctx.view.splashShown) return;
  const binding = findHotkey(hotkeyFromEvent(e));
  if (!binding) return;
  e.preventDefault();
  // Holding a trading key sends one order, not one per auto-repeat.
  if (e.repeat && ORDER_ACTIONS.has(binding.action)) return;
  runHotkeyAction(binding.action, binding, ctx);
}

export function runHotkeyAction(action: string, binding: HotkeyBinding, ctx: HotkeyContext): void {
  const { store, view } = ctx;
  const c = store.commands;
  const logFailure = (what: string) => (err: unknown) => store.env.log.error(`${what} failed:`, errorText(err));
  switch (action) {
    case 'connect':
      connect(store);
      return;
    case 'disconnect':
      if (store.brokerConnected) c.disconnectBroker().catch(logFailure('disconnect_broker'));
      return;
    case 'toggle_orders':
      view.toggleOrders();
      return;
    case 'refresh':
      if (store.brokerConnected) c.refresh().catch(logFailure('refresh'));
      return;
    case 'toggle_depth':
      if (store.l2Symbol && store.l2Connected) {
        if (store.dataLevel === 'l2') c.toggleDepthOff().catch(logFailure('toggle_depth_off'));
        else c.toggleDepthOn().catch(logFailure('toggle_depth_on'));
      }
      return;
    case 'help':
      view.showHelp();
      return;
    case 'config':
      store.configModalOpen = !store.configModalOpen;
      return;
    case 'close':
      c.closeWindow().catch(logFailure('close_window'));
      return;
    case 'toggle_locates':
      view.toggleLocates();
      return;
    case 'toggle_compact':
      view.cycleLayout();
      return;
    case 'toggle_aot':
      view.toggleAlwaysOnTop();
      return;
    case 'toggle_detached':
      view.toggleDetached();
      return;
    case 'toggle_debug':
      toggleDebug(store);
      return;
    case 'limit_buy':
    case 'limit_sell':
    case 'market_buy':
    case 'market_sell':
      hotkeyOrder(action, binding, store);
      return;
    case 'close_position':
      hotkeyClose(1, ctx);
      return;
    case 'close_half':
      hotkeyClose(0.5, ctx);
      return;
    default:
      // fill_half_bp, fill_full_bp and unknown ids: the key is consumed, nothing runs.
      return;
  }
}

function connect(store: AppStore): void {
  if (store.brokerConnected) return;
  const c = store.commands;
  const symbol = store.l2Symbol || store.env.storage.getItem(STORAGE_KEYS.lastSymbol);
  if (symbol && !store.l2Connected) {
    c.connectL1(symbol).catch((err) => store.env.log.error('connect_l1 failed:', errorText(err)));
  }
  store.brokerStatus = 'Connecting...';
  c.connectBroker().then(
    () => store.fetchShortLocateState(),
    (err) => {
      store.brokerStatus = `Error: ${errorText(err)}`;
    },
  );
}

function toggleDebug(store: AppStore): void {
  store.commands.toggleDebug().then(
    (r) => {
      store.depthStatus = r?.enabled ? `Debug ON → ${r.log_file ?? ''}` : 'Debug OFF';
      setTimeout(() => {
        if (store.depthStatus?.startsWith('Debug')) store.depthStatus = null;
      }, DEBUG_STATUS_CLEAR_MS);
    },
    (err) => store.env.log.error('toggle_debug failed:', errorText(err)),
  );
}

function hotkeyOrder(action: string, binding: HotkeyBinding, store: AppStore): void {
  const symbol = store.l2Symbol;
  if (!store.brokerConnected || !symbol) return;
  const side = action.includes('buy') ? 'BUY' : 'SELL';
  const orderType = action.startsWith('limit') ? 'LIMIT' : 'MARKET';
  const quantity = binding.quantity ?? 1;
  let price: number | null = null;
  if (orderType === 'LIMIT') {
    // A hotkey limit joins its own side of the book.
    const reference = side === 'BUY' ? bestBid(store) : bestAsk(store);
    if (reference === null) {
      flashOrderError(store, NO_PRICE_MESSAGE, NO_PRICE_CLEAR_MS);
      return;
    }
    const offset = binding.price_offset ?? 0;
    price = roundPrice(side === 'BUY' ? reference + offset : reference - offset);
    // The bridge would send Infinity or NaN as null: a limit order without its price.
    if (!Number.isFinite(price)) {
      flashOrderError(store, NOT_FINITE_PRICE_MESSAGE, ORDER_ERROR_CLEAR_MS);
      return;
    }
  }
  store.commands
    .placeOrder({ symbol, side, orderType, quantity, price, stopPrice: null, tif: 'DAY' })
    .then(
      () => {
        store.orderError = null;
      },
      (err) => flashOrderError(store, errorText(err), ORDER_ERROR_CLEAR_MS),
    );
}

function hotkeyClose(fraction: number, ctx: HotkeyContext): void {
  const { store } = ctx;
  const symbol = store.l2Symbol;
  if (!store.brokerConnected || !symbol) return;
  const wanted = symbol.toUpperCase();
  const positions = store.tradingState?.positions;
  const position = Array.isArray(positions)
    ? positions.find((p) => typeof p?.symbol === 'string' && p.symbol.toUpperCase() === wanted)
    : undefined;
  const qty = finite(position?.quantity);
  const side = qty !== null && qty > 0 ? 'SELL' : 'BUY';
  const price = getClosePrice(side, symbol, ctx);
  // Sent, a price that is not finite would arrive as none: a close at market.
  if (price !== null && !Number.isFinite(price)) {
    flashOrderError(store, NOT_FINITE_PRICE_MESSAGE, ORDER_ERROR_CLEAR_MS);
    return;
  }
  store.commands
    .closeSymbolPosition(symbol, fraction, price)
    .catch((err) => flashOrderError(store, errorText(err), ORDER_ERROR_CLEAR_MS));
}

/**
 * The limit price of a close, or null to close at market. A close crosses the
 * spread: a closing buy starts from the ask, a closing sell from the bid. A
 * price that comes out not finite is returned as it is, for the caller to refuse.
 */
export function getClosePrice(side: 'BUY' | 'SELL' | string, symbol: string, ctx: HotkeyContext): number | null {
  const { store, view } = ctx;
  return closeLimitPrice(side, symbol, view.closeOrderType, view.closePriceOffset, store.l2Symbol, (buy) =>
    buy ? bestAsk(store) : bestBid(store),
  );
}

/**
 * The close price of every window, from the reference price it is given:
 * priced only for a limit close of the book's own symbol, offset away from
 * the reference in the closing direction.
 */
export function closeLimitPrice(
  side: 'BUY' | 'SELL' | string,
  symbol: string,
  closeOrderType: string,
  closePriceOffset: number,
  bookSymbol: string | null,
  reference: (buy: boolean) => number | null,
): number | null {
  if (closeOrderType !== 'limit') return null;
  if (!bookSymbol || typeof symbol !== 'string' || symbol.toUpperCase() !== bookSymbol.toUpperCase()) return null;
  const buy = side === 'BUY';
  const ref = reference(buy);
  if (ref === null) return null;
  const offset = finite(closePriceOffset) ?? 0;
  return roundPrice(buy ? ref + offset : ref - offset);
}
