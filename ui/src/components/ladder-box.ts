// What the ladder's canvas follows of its scroll box and of the page: the
// box's size and the screen's pixel density, the scroll position, and the
// colours and fonts of the page's style.

import type { LadderLook } from './ladder-paint';

export interface BoxSize {
  /** The box's content size in CSS pixels. */
  width: number;
  height: number;
  /** Device pixels per CSS pixel. */
  scale: number;
  /** The canvas's backing store in device pixels. */
  pixelWidth: number;
  pixelHeight: number;
}

export function boxSize(width: number, height: number, dpr: number): BoxSize {
  const scale = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
  const w = Number.isFinite(width) && width > 0 ? width : 0;
  const h = Number.isFinite(height) && height > 0 ? height : 0;
  return { width: w, height: h, scale, pixelWidth: Math.round(w * scale), pixelHeight: Math.round(h * scale) };
}

export interface LadderBoxEvents {
  resized(size: BoxSize): void;
  scrolled(scrollTop: number): void;
  /** The page's colours or fonts may have changed. */
  restyled(): void;
}

/**
 * Follows `box` without reading layout between the page's writes: its size
 * from a resize observer, its position from scroll events. `styled` is the
 * element whose colours and fonts are read; `restyled` runs once at the start.
 */
export function followLadderBox(box: HTMLElement, styled: Element, on: LadderBoxEvents): () => void {
  let width = 0;
  let height = 0;
  const resized = () => on.resized(boxSize(width, height, window.devicePixelRatio));
  const observer = new ResizeObserver((entries) => {
    for (const e of entries) {
      width = e.contentRect.width;
      height = e.contentRect.height;
    }
    resized();
  });
  observer.observe(box);

  const onScroll = () => on.scrolled(box.scrollTop);
  box.addEventListener('scroll', onScroll, { passive: true });

  // A new pixel density (zoom, another screen) matches a new query.
  let density: MediaQueryList | null = null;
  const watchDensity = () => {
    density?.removeEventListener('change', onDensity);
    density = window.matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    density.addEventListener('change', onDensity);
  };
  const onDensity = () => {
    watchDensity();
    resized();
  };
  watchDensity();

  // A theme arrives as a class, attribute or style on the root or the body,
  // or as the system's colour scheme.
  const restyled = () => on.restyled();
  const themes = new MutationObserver(restyled);
  themes.observe(document.documentElement, { attributes: true });
  if (document.body) themes.observe(document.body, { attributes: true });
  const scheme = window.matchMedia('(prefers-color-scheme: dark)');
  scheme.addEventListener('change', restyled);
  document.fonts?.addEventListener('loadingdone', restyled);
  on.restyled();
  on.scrolled(box.scrollTop);

  return () => {
    observer.disconnect();
    box.removeEventListener('scroll', onScroll);
    density?.removeEventListener('change', onDensity);
    themes.disconnect();
    scheme.removeEventListener('change', restyled);
    document.fonts?.removeEventListener('loadingdone', restyled);
  };
}

/** The ladder's colours and fonts as the page's style gives them at `el`. */
export function readLadderLook(el: Element): LadderLook {
  const style = getComputedStyle(el);
  const v = (name: string) => style.getPropertyValue(name).trim();
  const font = `${style.fontSize} ${style.fontFamily}`;
  return {
    bid: v('--bid-color'),
    ask: v('--ask-color'),
    muted: v('--text-muted'),
    border: v('--border-color'),
    rowEven: v('--row-even'),
    rowHover: v('--row-hover'),
    font,
    headFont: `600 ${font}`,
  };
}
