// The rows of a scroll box of fixed-height rows worth rendering, kept up with
// the box's scroll position and height for as long as the box is bound.

import { followScrollBox, rowWindow, type RowWindow } from './row-window';

export interface FollowedRows {
  /** The scroll box; bind it with bind:this. */
  box: HTMLElement | null;
  /** The rows to render: every row until the box has been measured. */
  readonly shown: RowWindow;
  /** The box's width inside any scroll bar, in pixels: 0 until measured. */
  readonly width: number;
}

/**
 * Call during a component's set-up. `count` gives the rows the box holds now;
 * they are `rowHeight` pixels high below `offset` pixels of header.
 */
export function followedRows(count: () => number, rowHeight: number, offset: number): FollowedRows {
  let box = $state<HTMLElement | null>(null);
  let top = $state(0);
  let height = $state(0);
  let width = $state(0);
  $effect(() => {
    if (!box) return;
    return followScrollBox(box, (t, h, w) => {
      top = t;
      height = h;
      width = w;
    });
  });
  const shown = $derived(rowWindow(top, height, count(), rowHeight, offset));
  return {
    get box() {
      return box;
    },
    set box(b) {
      box = b;
    },
    get shown() {
      return shown;
    },
    get width() {
      return width;
    },
  };
}
