// The four account figures of the metrics bar.

import type { AccountMetrics } from '../lib/records';
import { formatPnl, formatPrice } from '../lib/format/numbers';

export interface Figure {
  label: string;
  value: string;
  tone: 'pos' | 'neg' | '';
}

const present = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const pnlTone = (v: unknown): Figure['tone'] => (!present(v) ? '' : v >= 0 ? 'pos' : 'neg');

export function metricFigures(m: AccountMetrics): Figure[] {
  const bp = present(m.stockBuyingPower) ? m.stockBuyingPower : m.availableFunds;
  return [
    { label: 'Equity', value: formatPrice(m.equity), tone: '' },
    { label: 'BP', value: formatPrice(bp), tone: '' },
    { label: 'Open P&L', value: formatPnl(m.openPl), tone: pnlTone(m.openPl) },
    { label: 'Day RPL', value: formatPnl(m.dayClosedPl), tone: pnlTone(m.dayClosedPl) },
  ];
}
