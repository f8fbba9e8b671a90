// The close settings both windows hold, and the detached window's close
// price: from the running book only, and only when that book is of the
// position's own symbol.

import type { DepthUpdatePayload, OrderSettingsPayload } from '../lib/records';
import { closeLimitPrice } from '../lib/hotkeys/actions';

export interface CloseSettings {
  type: string;
  offset: number;
}

export const DEFAULT_CLOSE_SETTINGS: Readonly<CloseSettings> = { type: 'limit', offset: 0 };

/** The close settings of a fresh read; a field it lacks or gives unusable keeps the held value. */
export function closeSettingsFrom(s: Partial<OrderSettingsPayload> | null | undefined, held: CloseSettings): CloseSettings {
  return {
    type: typeof s?.close_order_type === 'string' ? s.close_order_type : held.type,
    offset:
      typeof s?.close_price_offset === 'number' && Number.isFinite(s.close_price_offset) ? s.close_price_offset : held.offset,
  };
}

export function detachedClosePrice(
  side: 'BUY' | 'SELL',
  symbol: string,
  closeOrderType: string,
  closePriceOffset: number,
  depth: DepthUpdatePayload | null,
  bookSymbol: string | null,
): number | null {
  if (!depth) return null;
  const finite = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  return closeLimitPrice(side, symbol, closeOrderType, closePriceOffset, bookSymbol, (buy) =>
    finite(buy ? depth.best_ask : depth.best_bid),
  );
}
