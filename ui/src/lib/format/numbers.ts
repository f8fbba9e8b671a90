// Number texts shared by every view: "." as the point, no thousands
// separators, "--" for a missing value, halves rounded away from zero.

type Optional = number | null | undefined;

function present(v: Optional): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/**
 * `v` with exactly `n` decimals, nearest to the exact stored double, ties
 * away from zero. toFixed does exactly this (it rounds the magnitude and
 * writes the sign of any negative value, so -0.001 gives "-0.00").
 */
export function toFixedDecimals(v: number, n: number): string {
  if (Math.abs(v) < 1e21) return v.toFixed(n);
  // toFixed falls back to exponent form this far out; such a number has no
  // fraction, so its integer digits with zero decimals are exact.
  const digits = BigInt(v).toString();
  return n > 0 ? `${digits}.${'0'.repeat(n)}` : digits;
}

export function formatPrice(v: Optional): string {
  return present(v) ? toFixedDecimals(v, 2) : '--';
}

export function formatVolume(v: Optional): string {
  if (!present(v) || v === 0) return '--';
  // Thresholds look at the raw value so rounding never changes the unit.
  if (v >= 1_000_000) return `${toFixedDecimals(v / 1_000_000, 2)}M`;
  if (v >= 1_000) return `${toFixedDecimals(v / 1_000, 1)}K`;
  return toFixedDecimals(v, 0);
}

export function formatSigned(v: number): string {
  if (!present(v)) return '--';
  return v >= 0 ? `+${toFixedDecimals(v, 2)}` : toFixedDecimals(v, 2);
}

export function formatPnl(v: Optional): string {
  return present(v) ? formatSigned(v) : '--';
}

export function formatQuantity(v: Optional): string {
  if (!present(v)) return '--';
  return Number.isInteger(v) ? toFixedDecimals(v, 0) : toFixedDecimals(v, 2);
}

export const exchangeCodeTable: Readonly<Record<string, string>> = {
  D: 'ADF',
  Y: 'BYX',
  Z: 'BZX',
  Q: 'NASDAQ',
  T: 'NASDAQ',
  N: 'NYSE',
  P: 'ARCA',
  K: 'EDGX',
  J: 'EDGA',
  M: 'CHX',
  X: 'PSX',
  V: 'IEX',
  B: 'BX',
  C: 'NSX',
  H: 'MIAX',
  I: 'ISE',
  L: 'LTSE',
  W: 'CBOE',
};

export function exchangeDisplayName(code: string): string {
  return Object.prototype.hasOwnProperty.call(exchangeCodeTable, code) ? exchangeCodeTable[code] : code;
}
