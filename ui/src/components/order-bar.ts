// What the order bar sends for the fields as they stand, or why it refuses.

import type { PlaceOrderArgs } from '../lib/bridge/commands';

export const ORDER_TYPES: ReadonlyArray<{ label: string; value: string }> = [
  { label: 'LMT', value: 'LIMIT' },
  { label: 'MKT', value: 'MARKET' },
  { label: 'STP', value: 'STOP_MARKET' },
  { label: 'STP LMT', value: 'STOP_LIMIT' },
];
export const TIFS: readonly string[] = ['DAY', 'GTC', 'GTX'];
export const SENT_CLEAR_MS = 2000;

export interface TicketFields {
  symbol: string;
  side: string;
  orderType: string;
  /** Field contents: a number, or null/undefined for an empty field. */
  quantity: number | null | undefined;
  price: number | null | undefined;
  stopPrice: number | null | undefined;
  tif: string;
}

export const wantsPrice = (t: string) => t === 'LIMIT' || t === 'STOP_LIMIT';
export const wantsStop = (t: string) => t === 'STOP_MARKET' || t === 'STOP_LIMIT';

export type TicketResult = { ok: true; args: PlaceOrderArgs } | { ok: false; error: string };

const typed = (v: unknown): v is number => typeof v === 'number';

/**
 * A wanted price field that holds anything but a finite number above 0 refuses
 * the send, so a typo never goes out as an unpriced order; an empty one sends
 * no price. A field the order type hides is never looked at.
 */
function priceOf(v: number | null | undefined, wanted: boolean, name: string): number | null | string {
  if (!wanted || v === null || v === undefined) return null;
  if (!typed(v) || !Number.isFinite(v) || v <= 0) return `${name} must be a number above 0`;
  return v;
}

export function buildOrder(f: TicketFields): TicketResult {
  const price = priceOf(f.price, wantsPrice(f.orderType), 'Price');
  if (typeof price === 'string') return { ok: false, error: price };
  const stopPrice = priceOf(f.stopPrice, wantsStop(f.orderType), 'Stop price');
  if (typeof stopPrice === 'string') return { ok: false, error: stopPrice };
  // An empty quantity is left out entirely; the command then refuses its arguments.
  const quantity = typed(f.quantity) && Number.isFinite(f.quantity) ? f.quantity : (undefined as unknown as number);
  return {
    ok: true,
    args: { symbol: f.symbol, side: f.side, orderType: f.orderType, quantity, price, stopPrice, tif: f.tif },
  };
}
