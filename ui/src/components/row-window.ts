// Which rows of a scrolling list of fixed-height rows are near enough to the
// visible part to be rendered. Rows outside keep their place and height but
// skip layout and paint, so an update that rewrites every row costs only the
// rows in view.

export interface RowWindow {
  /** First rendered row. */
  first: number;
  /** One past the last rendered row. */
  end: number;
}

/** Rows rendered beyond each edge of the box: a quarter of a box, at least this many. */
export const MIN_OVERSCAN_ROWS = 4;

/**
 * The rendered rows of a box scrolled to `scrollTop` and `boxHeight` high,
 * holding `count` rows of `rowHeight` after `offset` pixels of other content
 * (a header). Unmeasured or unusable geometry renders every row.
 */
export function rowWindow(scrollTop: number, boxHeight: number, count: number, rowHeight: number, offset = 0): RowWindow {
  const usable = [scrollTop, boxHeight, rowHeight, offset].every(Number.isFinite);
  if (!usable || boxHeight <= 0 || rowHeight <= 0) return { first: 0, end: count };
  const overscan = Math.max(MIN_OVERSCAN_ROWS, Math.ceil(boxHeight / rowHeight / 4));
  const top = Math.max(0, scrollTop - offset);
  const first = Math.max(0, Math.floor(top / rowHeight) - overscan);
  const end = Math.min(count, Math.ceil((top + boxHeight) / rowHeight) + overscan);
  return { first: Math.min(first, count), end: Math.max(end, Math.min(first, count)) };
}

/** Rows drawn before the box has been measured, when rows differ in height. */
export const UNMEASURED_ROWS = 60;

/**
 * The top of each of `count` rows stacked with the heights `heightOf` gives, and
 * the height of them all as one more entry.
 */
export function rowTops(count: number, heightOf: (index: number) => number): Float64Array {
  const tops = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) tops[i + 1] = tops[i] + heightOf(i);
  return tops;
}

/** The first row whose bottom lies below `y`. */
function rowBelow(tops: Float64Array, y: number): number {
  let lo = 0;
  let hi = tops.length - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid + 1] <= y) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * `rowWindow` for rows of differing heights, stacked as `tops` (from `rowTops`)
 * gives them: the rows within a box and half a box beyond each edge. An
 * unmeasured box draws the first rows only, so a long list never renders whole.
 */
export function rowWindowOfTops(tops: Float64Array, scrollTop: number, boxHeight: number, offset = 0): RowWindow {
  const count = tops.length - 1;
  if (![scrollTop, boxHeight, offset].every(Number.isFinite) || boxHeight <= 0) {
    return { first: 0, end: Math.min(count, UNMEASURED_ROWS) };
  }
  const overscan = boxHeight / 2;
  const top = Math.max(0, scrollTop - offset);
  const first = rowBelow(tops, top - overscan);
  const end = Math.max(first, Math.min(count, rowBelow(tops, top + boxHeight + overscan) + 1));
  return { first, end };
}

export function inWindow(w: RowWindow, index: number): boolean {
  return index >= w.first && index < w.end;
}

/**
 * Follows a scroll box's scroll position and size without reading layout
 * in between writes: the size (inside any scroll bar) comes from a resize
 * observer, the position from scroll events. `onchange` gets them whenever
 * any changes.
 */
export function followScrollBox(
  box: HTMLElement,
  onchange: (scrollTop: number, height: number, width: number) => void,
): () => void {
  let height = 0;
  let width = 0;
  let top = box.scrollTop;
  const onScroll = () => {
    top = box.scrollTop;
    onchange(top, height, width);
  };
  const observer = new ResizeObserver((entries) => {
    for (const e of entries) {
      height = e.contentRect.height;
      width = e.contentRect.width;
    }
    onchange(top, height, width);
  });
  observer.observe(box);
  box.addEventListener('scroll', onScroll, { passive: true });
  return () => {
    observer.disconnect();
    box.removeEventListener('scroll', onScroll);
  };
}
