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

/**
 * Folds `orders` into `into`. Times are ISO texts, so comparing them as texts
 * orders them; an equal time takes the incoming version. Nothing is removed.
 */
export function mergeOrdersInto(into: Map<string, Order>, orders: readonly Order[]): void {
  for (const o of orders) {
    if (!o || typeof o !== 'object') continue;
    const key = orderKey(o);
    if (key === '') continue;
    const held = into.get(key);
    if (held === undefined || orderTime(o) >= orderTime(held)) into.set(key, copy(o));
  }
}
