// Keeps the newest version of each order seen, keyed by its chain (or order) id.

import type { Order } from '../records';

function text(v: unknown): string {
  return typeof v === 'string' ? v : v === null || v === undefined ? '' : String(v);
}

export function orderKey(o: Order): string {
  const chain = text(o.orderChainId);
  if (chain !== '') return chain;
  return text(o.orderId);
}

export function orderTime(o: Order): string {
  const t = text(o.transactionTime);
  if (t !== '') return t;
  return text(o.issueTime);
}

export const FINAL_STATUSES: ReadonlySet<string> = new Set([
  'FILLED',
  'COMPLETED',
  'CANCELLED',
  'CANCELED',
  'REJECTED',
  'EXPIRED',
]);

export function isFinal(o: Order): boolean {
  return typeof o.status === 'string' && FINAL_STATUSES.has(o.status);
}

// Orders are JSON records: copying each object and array copies them exactly,
// also when they come behind a view's reactive proxy, at a small share of the
// cost of a JSON round trip (a busy day merges thousands per update).
function copyValue<T>(v: T): T {
  if (v === null || typeof v !== 'object') return v;
  if (Array.isArray(v)) return v.map(copyValue) as T;
  const out: Record<string, unknown> = { ...(v as Record<string, unknown>) };
  for (const k in out) {
    const x = out[k];
    if (x !== null && typeof x === 'object') out[k] = copyValue(x);
  }
  return out as T;
}
const copy = (o: Order): Order => copyValue(o);

/** How a list handed to the merge is ordered in time. */
export type ListOrder = 'oldest-first' | 'newest-first';

/**
 * Whether `incoming` is a newer state of the order than `held`: the later time
 * (ISO texts, compared as texts). With equal times, or none as with IBKR, a
 * final state ends the order, so it is newer than a working one; else the
 * later report is.
 */
function supersedes(incoming: Order, held: Order, incomingIsLater: boolean): boolean {
  const a = orderTime(incoming);
  const b = orderTime(held);
  if (a !== b) return a > b;
  const fin = isFinal(incoming);
  if (fin !== isFinal(held)) return fin;
  return incomingIsLater;
}

/**
 * Folds `orders` into `into`; nothing is removed. A live list ('oldest-first',
 * the stream's order) reports states at least as new as those held. The
 * journal's read-back ('newest-first') is history: each row is older than the
 * one before it and than what the live state already showed, so on a tie it
 * never replaces what is held.
 */
export function mergeOrdersInto(
  into: Map<string, Order>,
  orders: readonly Order[],
  listOrder: ListOrder = 'oldest-first',
): void {
  const incomingIsLater = listOrder === 'oldest-first';
  for (const o of orders) {
    if (!o || typeof o !== 'object') continue;
    const key = orderKey(o);
    if (key === '') continue;
    const held = into.get(key);
    if (held === undefined || supersedes(o, held, incomingIsLater)) into.set(key, copy(o));
  }
}
