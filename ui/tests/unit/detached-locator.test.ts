import { describe, expect, it } from 'vitest';
import {
  ageText,
  countdownText,
  countdownUrgent,
  isErrorStatus,
  isStale,
  locateAsk,
  rateText,
  requestFailureText,
  sortedRequests,
  statusClass,
  WHOLE_SHARE_MESSAGE,
} from '../../src/views/detached-locator';
import type { ShortLocateRequest } from '../../src/lib/records';

const NOW = Date.parse('2026-12-16T14:00:00Z');
const inSecs = (s: number) => new Date(NOW + s * 1000).toISOString();

describe('quote countdown', () => {
  it.each([
    [75, '1:15', false],
    [65, '1:05', false],
    [42, '42s', false],
    [10, '10s', true],
    [1, '1s', true],
    [0, 'expired', false],
    [-5, 'expired', false],
  ])('%s s left reads %s (urgent %s)', (s, text, urgent) => {
    expect(countdownText(inSecs(s), NOW)).toBe(text);
    expect(countdownUrgent(inSecs(s), NOW)).toBe(urgent);
  });

  it('an unreadable expiry counts as expired', () => {
    expect(countdownText('soon', NOW)).toBe('expired');
  });
});

describe('diagnostics ages', () => {
  it.each([
    [0, '—'],
    [NOW - 42_000, '42s'],
    [NOW - 125_000, '2m5s'],
  ])('last event at %s reads %s', (last, want) => expect(ageText(last, NOW)).toBe(want));

  it('stale only after a first event and past the limit', () => {
    expect(isStale(0, NOW, 60_000)).toBe(false);
    expect(isStale(NOW - 60_000, NOW, 60_000)).toBe(false);
    expect(isStale(NOW - 61_000, NOW, 60_000)).toBe(true);
  });
});

describe('locate request form', () => {
  it.each([
    [' abc ', 150.5, 'GSCO', { ok: true, symbol: 'ABC', quantity: 151, destination: 'GSCO' }],
    ['abc', 100, '', { ok: false }],
    ['  ', 100, 'GSCO', { ok: false }],
    ['abc', 0, 'GSCO', { ok: false }],
    ['abc', -5, 'GSCO', { ok: false }],
    ['abc', null, 'GSCO', { ok: false }],
    ['abc', 0.3, 'GSCO', { ok: false, message: WHOLE_SHARE_MESSAGE }],
  ] as const)('%j, %s, %j asks %j', (sym, qty, dest, want) => expect(locateAsk(sym, qty, dest)).toEqual(want));

  it('failure texts', () => {
    expect(requestFailureText('REJECTED: no borrow')).toBe('REJECTED: no borrow');
    expect(requestFailureText('Not connected')).toBe('Error: Not connected');
    expect([isErrorStatus('Error: x'), isErrorStatus('REJECTED: y'), isErrorStatus('Requested ABC')]).toEqual([true, true, false]);
  });
});

describe('request table', () => {
  const req = (id: string, createdAt: string, extra: Partial<ShortLocateRequest> = {}): ShortLocateRequest => ({
    id,
    symbol: 'ABC',
    requestedQuantity: 100,
    destination: 'GSCO',
    status: 'PENDING',
    createdAt,
    ...extra,
  });

  it('newest first', () => {
    const list = [req('a', '2026-12-16T10:00:00Z'), req('b', '2026-12-16T12:00:00Z'), req('c', '2026-12-16T11:00:00Z')];
    expect(sortedRequests(list).map((r) => r.id)).toEqual(['b', 'c', 'a']);
  });

  it.each([
    ['QUOTED', 'status-quoted'],
    ['ACCEPTED', 'status-accepted'],
    ['PENDING', 'status-pending'],
    ['DECLINED', 'status-failed'],
    ['EXPIRED', 'status-failed'],
    ['FAILED', 'status-failed'],
    ['OTHER', ''],
  ])('%s has the class "%s"', (s, c) => expect(statusClass(s)).toBe(c));

  it('rate with four decimals, "-" without a quote', () => {
    expect(rateText(req('a', '', { quote: { availableQuantity: 1, ratePerShare: 0.0125, totalCost: 1, expiresAt: '' } }))).toBe('0.0125');
    expect(rateText(req('a', ''))).toBe('-');
  });
});
