// Rows of the depth ladder and the texts of its statistics strip, derived from
// one depth update without sorting: the payload's order is the ladder's order.

import type { AggregatedLevel, DepthUpdatePayload, ExchangeSize, LuldBand } from '../lib/records';
import { exchangeDisplayName, formatPrice, formatVolume, toFixedDecimals } from '../lib/format/numbers';

export interface LadderRow {
  bidSize: string;
  bidExch: string;
  bidPrice: string;
  askPrice: string;
  askExch: string;
  askSize: string;
  colorIdx: number;
}

export const PRICE_COLOR_COUNT = 6;
/** Height of a level row and of the header row of the level table, in pixels. */
export const LADDER_ROW_PX = 22;
export const LADDER_HEADER_PX = 23;
export const DEPTH_CHOICES: readonly number[] = [10, 15, 20, 30];
/** Font size and padding either side of a level cell's text, in pixels. */
export const LADDER_CELL_FONT_PX = 13;
export const LADDER_CELL_PAD_PX = 6;

function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/** A side's levels with any repeated price left out, so a price never shows twice. */
function distinctLevels(levels: unknown): AggregatedLevel[] {
  if (!Array.isArray(levels)) return [];
  const seen = new Set<number>();
  const out: AggregatedLevel[] = [];
  for (const l of levels as AggregatedLevel[]) {
    if (!l || typeof l !== 'object' || !finite(l.price)) continue;
    if (seen.has(l.price)) continue;
    seen.add(l.price);
    out.push(l);
  }
  return out;
}

function pairs(level: AggregatedLevel | undefined): ExchangeSize[] {
  return level && Array.isArray(level.exchanges) ? level.exchanges : [];
}

function exchangeName(name: unknown): string {
  const text = typeof name === 'string' ? name : '';
  return exchangeDisplayName(text === '' ? 'L1' : text);
}

function sameRow(a: LadderRow, b: LadderRow): boolean {
  return (
    a.bidSize === b.bidSize &&
    a.bidExch === b.bidExch &&
    a.bidPrice === b.bidPrice &&
    a.askPrice === b.askPrice &&
    a.askExch === b.askExch &&
    a.askSize === b.askSize &&
    a.colorIdx === b.colorIdx
  );
}

/**
 * `next` with every row equal to the one at its place in `prev` replaced by
 * that row, and `prev` itself when nothing changed: views that compare rows
 * by identity then redo only the rows that did change.
 */
export function keepEqualRows(prev: readonly LadderRow[], next: LadderRow[]): readonly LadderRow[] {
  let same = prev.length === next.length;
  for (let i = 0; i < next.length && i < prev.length; i++) {
    if (sameRow(prev[i], next[i])) next[i] = prev[i];
    else same = false;
  }
  return same ? prev : next;
}

export function buildLadderRows(depth: DepthUpdatePayload | null | undefined, showExchanges: boolean): LadderRow[] {
  if (!depth) return [];
  const bids = distinctLevels(depth.bids);
  const asks = distinctLevels(depth.asks);
  const n = Math.max(bids.length, asks.length);
  const rows: LadderRow[] = [];
  for (let i = 0; i < n; i++) {
    const bid = bids[i];
    const ask = asks[i];
    const colorIdx = i % PRICE_COLOR_COUNT;
    const bidPrice = bid ? formatPrice(bid.price) : '';
    const askPrice = ask ? formatPrice(ask.price) : '';
    if (!showExchanges) {
      rows.push({
        bidSize: bid ? formatVolume(bid.total_size) : '',
        bidExch: '',
        bidPrice,
        askPrice,
        askExch: '',
        askSize: ask ? formatVolume(ask.total_size) : '',
        colorIdx,
      });
      continue;
    }
    const bp = pairs(bid);
    const ap = pairs(ask);
    const count = Math.max(bp.length, ap.length, 1);
    for (let j = 0; j < count; j++) {
      const b = bp[j];
      const a = ap[j];
      rows.push({
        bidSize: b ? formatVolume(b[1]) : '',
        bidExch: b ? exchangeName(b[0]) : '',
        bidPrice: j === 0 ? bidPrice : '',
        askPrice: j === 0 ? askPrice : '',
        askExch: a ? exchangeName(a[0]) : '',
        askSize: a ? formatVolume(a[1]) : '',
        colorIdx,
      });
    }
  }
  return rows;
}

export function isBrokerMode(protocol: string | null | undefined): boolean {
  return typeof protocol === 'string' && protocol.toUpperCase() === 'BROKER';
}

export function spreadText(spread: number | null | undefined): string | null {
  return finite(spread) ? `Sprd ${toFixedDecimals(spread, 4)}` : null;
}

/** The band line is drawn only for the symbol the band was sent for. */
export function bandFor(band: LuldBand | null | undefined, symbol: string | null | undefined): LuldBand | null {
  if (!band) return null;
  if (typeof band.symbol !== 'string' || typeof symbol !== 'string') return null;
  return band.symbol.toUpperCase() === symbol.toUpperCase() ? band : null;
}

/** "pos", "neg" or "" for a value compared with a neutral point. */
export function tone(v: number | null | undefined, neutral = 0): 'pos' | 'neg' | '' {
  if (!finite(v)) return '';
  if (v > neutral) return 'pos';
  if (v < neutral) return 'neg';
  return '';
}

export function pressureText(p: number): string {
  return finite(p) ? toFixedDecimals(p, 2) : '--';
}

export function pressureZText(z: number | null | undefined): string | null {
  return finite(z) ? `(z=${toFixedDecimals(z, 1)})` : null;
}

export function vwapText(v: number | null | undefined): string {
  return finite(v) && v > 0 ? toFixedDecimals(v, 2) : '--';
}

/**
 * Characters of `advance` pixels that fit in one of `columns` equal cells
 * across `width` pixels; 0 while anything is unmeasured.
 */
export function cellCapacity(width: number, columns: number, advance: number): number {
  if (!(width > 0 && columns > 0 && advance > 0) || !Number.isFinite(width / advance)) return 0;
  // A pixel spare for the rounding of the cell edges.
  return Math.max(0, Math.floor((width / columns - 2 * LADDER_CELL_PAD_PX - 1) / advance));
}

/**
 * Whether a text may run past a cell of `capacity` characters. Only plain
 * ASCII is known to keep the measured advance; anything else may be wider.
 */
export function overflowsCell(text: string, capacity: number): boolean {
  if (text.length > capacity) return true;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x20 || c > 0x7e) return true;
  }
  return false;
}

/** Whether any text of a row may run past a cell of `capacity` characters. */
export function rowOverflows(r: LadderRow, capacity: number): boolean {
  return (
    overflowsCell(r.bidSize, capacity) ||
    overflowsCell(r.bidExch, capacity) ||
    overflowsCell(r.bidPrice, capacity) ||
    overflowsCell(r.askPrice, capacity) ||
    overflowsCell(r.askExch, capacity) ||
    overflowsCell(r.askSize, capacity)
  );
}
