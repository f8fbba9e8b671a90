// Rows of the positions and orders tables, with the realised profit of each
// closing order matched first-in-first-out against the opening fills.

import type { Order, Position } from '../lib/records';
import { FINAL_STATUSES, isFinal, orderKey, orderTime } from '../lib/store/orders';

export { FINAL_STATUSES, isFinal, orderKey };
export const orderTimeKey = orderTime;

export const ORDER_COLUMN_WIDTHS: readonly number[] = [64, 40, 50, 52, 60, 60, 64, 72, 80, 48];
export const MIN_COLUMN_WIDTH = 30;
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
function fill(o: Order, want: string): FillFacts | null {
  const instrument = typeof o.instrument === 'string' && o.instrument !== '' ? o.instrument : null;
  const price = num(o.averagePrice);
  const filled = Math.abs(num(o.filledQuantity) ?? 0);
  if (instrument === null || effect(o) !== want || price === null || filled === 0 || !isFinal(o)) return null;
  return { instrument, price, filled };
}

const byTimeAsc = (a: Order, b: Order) => orderTimeKey(a).localeCompare(orderTimeKey(b));

export function computeFifoPnl(orders: readonly Order[]): Map<string, number> {
  const sorted = [...orders].sort(byTimeAsc);
  const queues = new Map<string, { price: number; remaining: number }[]>();
  for (const o of sorted) {
    const f = fill(o, 'OPENING');
    if (!f) continue;
    let q = queues.get(f.instrument);
    if (!q) queues.set(f.instrument, (q = []));
    q.push({ price: f.price, remaining: f.filled });
  }
  const result = new Map<string, number>();
  for (const o of sorted) {
    const f = fill(o, 'CLOSING');
    if (!f) continue;
    const q = queues.get(f.instrument);
    if (!q || q.length === 0) continue;
    let left = f.filled;
    let pnl = 0;
    while (left > 0 && q.length > 0) {
      const head = q[0];
      const matched = Math.min(left, head.remaining);
      pnl += o.side === 'BUY' ? (head.price - f.price) * matched : (f.price - head.price) * matched;
      head.remaining -= matched;
      left -= matched;
      if (head.remaining < DUST) q.shift();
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

/** The table's rows: every order held, newest first, with its realised profit. */
export function orderRows(held: Iterable<Order>): OrderRow[] {
  const list = [...held].sort((a, b) => byTimeAsc(b, a));
  const pnl = computeFifoPnl(list);
  return list.map((order) => {
    const key = orderKey(order);
    return { key, order, pnl: pnl.get(key) ?? null, final: isFinal(order) };
  });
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
