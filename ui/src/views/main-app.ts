// Pane sizes of the main window and the rule that turns a divider's travel
// into a size.

export type PaneSize =
  | 'rightPanelWidth'
  | 'positionsHeight'
  | 'tapeHeight'
  | 'innerPositionsHeight'
  | 'wideBottomHeight'
  | 'wideTapeWidth';

export const PANE_LIMITS: Readonly<Record<PaneSize, { start: number; min: number; max: number }>> = {
  rightPanelWidth: { start: 380, min: 280, max: 800 },
  positionsHeight: { start: 160, min: 60, max: 500 },
  tapeHeight: { start: 400, min: 100, max: 800 },
  innerPositionsHeight: { start: 80, min: 40, max: 300 },
  wideBottomHeight: { start: 180, min: 80, max: 400 },
  wideTapeWidth: { start: 380, min: 200, max: 600 },
};

export function startSizes(): Record<PaneSize, number> {
  const out = {} as Record<PaneSize, number>;
  for (const k of Object.keys(PANE_LIMITS) as PaneSize[]) out[k] = PANE_LIMITS[k].start;
  return out;
}

/**
 * The size after a drag: `sign` is +1 when the pane grows with the pointer's
 * travel (pane above or left of its divider) and -1 when it shrinks with it.
 */
export function draggedSize(pane: PaneSize, startSize: number, travel: number, sign: 1 | -1): number {
  const { min, max } = PANE_LIMITS[pane];
  return Math.min(max, Math.max(min, startSize + sign * travel));
}

export const LAYOUTS = ['compact', 'standard', 'wide'] as const;
export type Layout = (typeof LAYOUTS)[number];

export function startLayout(saved: string | null, legacyCompact: string | null): Layout {
  if ((LAYOUTS as readonly string[]).includes(saved ?? '')) return saved as Layout;
  return legacyCompact === 'true' ? 'compact' : 'standard';
}

export function nextLayout(l: Layout): Layout {
  return LAYOUTS[(LAYOUTS.indexOf(l) + 1) % LAYOUTS.length];
}

export type Arrangement = 'compact' | 'standard' | 'wide';

export function arrangementOf(layout: Layout, detachedOpen: boolean): Arrangement {
  if (layout === 'compact') return 'compact';
  if (layout === 'wide' || detachedOpen) return 'wide';
  return 'standard';
}

export interface SavedGeometry {
  size: { width: number; height: number } | null;
  position: { x: number; y: number } | null;
}

/** Reads "morvalen2-window-geo"; anything unreadable restores nothing. */
export function parseGeometry(text: string | null): SavedGeometry | null {
  if (text === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (!v || typeof v !== 'object') return null;
  const g = v as Record<string, unknown>;
  const n = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
  return {
    size: n(g.width) && n(g.height) && g.width > 0 && g.height > 0 ? { width: g.width, height: g.height } : null,
    position: n(g.x) && n(g.y) ? { x: g.x, y: g.y } : null,
  };
}

export const GEOMETRY_SAVE_DELAY_MS = 500;
