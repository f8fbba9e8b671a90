// What every benchmark prints its figures with: medians, the machine's load, fixed digits.

import { readFileSync } from 'node:fs';

/** The load averages of 1, 5 and 15 minutes, as /proc/loadavg gives them. */
export const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

/** The median of the finite values of `xs`, NaN when there are none. */
export const median = (xs) => {
  const s = xs.filter(Number.isFinite).sort((a, b) => a - b);
  if (!s.length) return NaN;
  const m = Math.floor(s.length / 2);
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

/** `x` with `d` digits after the point, '-' when it is no number. */
export const f = (x, d = 1) => (Number.isFinite(x) ? x.toFixed(d) : '-');
