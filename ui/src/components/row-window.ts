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
