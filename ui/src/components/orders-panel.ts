// Rows of the positions and orders tables, with the realised profit of each
// closing order matched first-in-first-out against the opening fills.

import type { Order, Position } from '../lib/records';
import { FINAL_STATUSES, isFinal, orderKey, orderTime } from '../lib/store/orders';

export { FINAL_STATUSES, isFinal, orderKey };
export const orderTimeKey = orderTime;

export const ORDER_COLUMN_WIDTHS: readonly number[] = [64, 40, 50, 52, 60, 60, 64, 72, 80, 48];
export const MIN_COLUMN_WIDTH = 30;
/** The height of an order's row until one has been drawn and measured. */
export const ESTIMATED_ROW_PX = 21;
const DUST = 0.01;

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);

function effect(o: Order): string | null {
  const first = Array.isArray(o.legs) ? o.legs[0] : undefined;
  return typeof first?.positionEffect === 'string' ? first.positionEffect : null;
}

interface FillFacts {
  instrument: string;
  price: number;
  filled: number;
}

/** The facts of a final order with effect `want` that filled something, or null. */
function fill(o: Order, final: boolean, want: string): FillFacts | null {
  if (!final || effect(o) !== want) return null;
  const instrument = typeof o.instrument === 'string' && o.instrument !== '' ? o.instrument : null;
  const price = num(o.averagePrice);
  const filled = Math.abs(num(o.filledQuantity) ?? 0);
  if (instrument === null || price === null || filled === 0) return null;
  return { instrument, price, filled };
}

// One collator for every comparison: the same locale-aware order as
// localeCompare without looking the locale's rules up per call.
const collator = new Intl.Collator();

interface Timed {
  order: Order;
  time: string;
  final: boolean;
}

const byTime = (a: Timed, b: Timed) => collator.compare(a.time, b.time);

export function computeFifoPnl(orders: readonly Order[]): Map<string, number> {
  const timed = orders.map((order) => ({ order, time: orderTimeKey(order), final: isFinal(order) }));
  return fifoPnlOfSorted(timed.sort(byTime));
}

interface FillQueue {
  fills: { price: number; remaining: number }[];
  /** The oldest fill not yet used up: used-up fills are stepped over, not shifted off. */
  head: number;
}

/** `computeFifoPnl` over a list already sorted oldest first (a stable sort keeps equal times in list order). */
function fifoPnlOfSorted(sorted: readonly Timed[]): Map<string, number> {
  const queues = new Map<string, FillQueue>();
  for (const { order, final } of sorted) {
    const f = fill(order, final, 'OPENING');
    if (!f) continue;
    let q = queues.get(f.instrument);
    if (!q) queues.set(f.instrument, (q = { fills: [], head: 0 }));
    q.fills.push({ price: f.price, remaining: f.filled });
  }
  const result = new Map<string, number>();
  if (queues.size === 0) return result;
  for (const { order: o, final } of sorted) {
    const f = fill(o, final, 'CLOSING');
    if (!f) continue;
    const q = queues.get(f.instrument);
    if (!q || q.head >= q.fills.length) continue;
    let left = f.filled;
    let pnl = 0;
    while (left > 0 && q.head < q.fills.length) {
      const oldest = q.fills[q.head];
      const matched = Math.min(left, oldest.remaining);
      pnl += o.side === 'BUY' ? (oldest.price - f.price) * matched : (f.price - oldest.price) * matched;
      oldest.remaining -= matched;
      left -= matched;
      if (oldest.remaining < DUST) q.head++;
    }
    result.set(orderKey(o), pnl);
  }
  return result;
}

export interface OrderRow {
  key: string;
  order: Order;
  pnl: number | null;
  final: boolean;
}

interface TimedRow extends OrderRow, Timed {}

/** The table's rows: every order held, newest first, with its realised profit. */
export function orderRows(held: Iterable<Order>): OrderRow[] {
  // Each order's facts are read once, into its row; the rows are sorted once, oldest
  // first, for the matching, then read back newest first, where orders of equal
  // times keep the order they were held in.
  const asc: TimedRow[] = [];
  for (const order of held) {
    asc.push({ key: orderKey(order), order, pnl: null, final: isFinal(order), time: orderTimeKey(order) });
  }
  asc.sort(byTime);
  const pnl = fifoPnlOfSorted(asc);
  const rows: OrderRow[] = [];
  let end = asc.length;
  while (end > 0) {
    let start = end - 1;
    while (start > 0 && collator.compare(asc[start - 1].time, asc[end - 1].time) === 0) start--;
    for (let i = start; i < end; i++) {
      const row = asc[i];
      if (pnl.size > 0) row.pnl = pnl.get(row.key) ?? null;
      rows.push(row);
    }
    end = start;
  }
  return rows;
}

export function closingSide(p: Position): 'BUY' | 'SELL' {
  const q = num(p.quantity);
  return q !== null && q > 0 ? 'SELL' : 'BUY';
}

/** Time of day in the local zone and format, or "--" for a missing or unreadable time. */
export function formatOrderTime(t: string | null | undefined): string {
  if (typeof t !== 'string' || t === '') return '--';
  const d = new Date(t);
  if (Number.isNaN(d.getTime())) return '--';
  return d.toLocaleTimeString();
}

export function resizedWidth(start: number, travel: number): number {
  return Math.max(MIN_COLUMN_WIDTH, start + travel);
}
