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

// Orders are JSON records, so a JSON round trip copies them exactly; unlike
// structuredClone it also accepts a view's reactive (proxied) list.
const copy = (o: Order): Order => JSON.parse(JSON.stringify(o)) as Order;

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
