// The detached window's close price: from the running book only, and only
// when that book is of the position's own symbol.

import type { DepthUpdatePayload } from '../lib/records';
import { roundPrice } from '../lib/hotkeys/actions';

export function detachedClosePrice(
  side: 'BUY' | 'SELL',
  symbol: string,
  closeOrderType: string,
  closePriceOffset: number,
  depth: DepthUpdatePayload | null,
  bookSymbol: string | null,
): number | null {
  if (closeOrderType !== 'limit' || !depth) return null;
  if (!bookSymbol || typeof symbol !== 'string' || symbol.toUpperCase() !== bookSymbol.toUpperCase()) return null;
  const ref = side === 'BUY' ? depth.best_ask : depth.best_bid;
  if (typeof ref !== 'number' || !Number.isFinite(ref)) return null;
  const offset = Number.isFinite(closePriceOffset) ? closePriceOffset : 0;
  return roundPrice(side === 'BUY' ? ref + offset : ref - offset);
}
