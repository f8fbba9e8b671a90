// Texts and checks of the short-locate window.

import type { ShortLocateRequest } from '../lib/records';
import { toFixedDecimals } from '../lib/format/numbers';

export const TICK_MS = 1000;
export const PING_MS = 5000;
export const REQUESTED_CLEAR_MS = 3000;
export const CONN_STALE_MS = 60_000;
export const LOCATE_STALE_MS = 120_000;
export const JS_ERROR_KEEP = 240;

/** Seconds left on a quote as shown: "expired", "1:05" or "42s". */
export function countdownText(expiresAt: string | null | undefined, nowMs: number): string {
  const expiry = typeof expiresAt === 'string' ? Date.parse(expiresAt) : NaN;
  if (Number.isNaN(expiry)) return 'expired';
  const s = Math.floor((expiry - nowMs) / 1000);
  if (s <= 0) return 'expired';
  if (s >= 60) return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
  return `${s}s`;
}

export function countdownUrgent(expiresAt: string | null | undefined, nowMs: number): boolean {
  const expiry = typeof expiresAt === 'string' ? Date.parse(expiresAt) : NaN;
  if (Number.isNaN(expiry)) return false;
  const s = Math.floor((expiry - nowMs) / 1000);
  return s >= 1 && s <= 10;
}

/** Age of the last event of a kind: "—" before the first, "42s", "2m5s". */
export function ageText(lastMs: number, nowMs: number): string {
  if (!lastMs) return '—';
  const s = Math.max(0, Math.floor((nowMs - lastMs) / 1000));
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m${s % 60}s`;
}

export function isStale(lastMs: number, nowMs: number, limitMs: number): boolean {
  return lastMs > 0 && nowMs - lastMs > limitMs;
}

export function statusClass(status: string): string {
  switch (status) {
    case 'QUOTED':
      return 'status-quoted';
    case 'ACCEPTED':
      return 'status-accepted';
    case 'PENDING':
      return 'status-pending';
    case 'DECLINED':
    case 'EXPIRED':
    case 'FAILED':
      return 'status-failed';
    default:
      return '';
  }
}

export function sortedRequests(list: readonly ShortLocateRequest[]): ShortLocateRequest[] {
  return [...list].sort((a, b) => {
    if (typeof a.createdAt !== 'string' || typeof b.createdAt !== 'string') return 0;
    return a.createdAt < b.createdAt ? 1 : a.createdAt > b.createdAt ? -1 : 0;
  });
}

export function createdTime(createdAt: string | null | undefined): string {
  const d = typeof createdAt === 'string' ? new Date(createdAt) : null;
  if (!d || Number.isNaN(d.getTime())) return '';
  return d.toLocaleTimeString('en-US', { hour12: false, hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export function rateText(r: ShortLocateRequest): string {
  const rate = r.quote?.ratePerShare;
  return typeof rate === 'number' && Number.isFinite(rate) ? toFixedDecimals(rate, 4) : '-';
}

export function costText(cost: unknown): string {
  return typeof cost === 'number' && Number.isFinite(cost) ? toFixedDecimals(cost, 2) : '--';
}

export type LocateAsk =
  | { ok: true; symbol: string; quantity: number; destination: string }
  | { ok: false; message?: string };

export const WHOLE_SHARE_MESSAGE = 'Error: Quantity must be at least 1 share';

/**
 * The request the form makes, or none. The quantity is rounded to whole
 * shares (halves up) and must stay above 0 after rounding.
 */
export function locateAsk(symbol: string, quantity: number | null | undefined, destination: string): LocateAsk {
  const sym = symbol.trim().toUpperCase();
  if (sym === '' || destination === '') return { ok: false };
  if (typeof quantity !== 'number' || !Number.isFinite(quantity) || quantity <= 0) return { ok: false };
  const whole = Math.round(quantity);
  if (whole <= 0) return { ok: false, message: WHOLE_SHARE_MESSAGE };
  return { ok: true, symbol: sym, quantity: whole, destination };
}

export function requestFailureText(err: string): string {
  return err.startsWith('REJECTED:') ? err : `Error: ${err}`;
}

export function isErrorStatus(text: string): boolean {
  return text.startsWith('Error') || text.startsWith('REJECTED');
}
