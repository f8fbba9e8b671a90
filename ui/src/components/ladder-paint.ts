// Drawing of the depth ladder's header and level rows onto a canvas the size
// of the book's scroll box. The geometry is that of a table of equal columns:
// a header row, then rows of fixed height, cells padded 6 px and their texts
// right-aligned, cut with an ellipsis when wider than the cell.

import { LADDER_HEADER_PX, LADDER_ROW_PX, PRICE_COLOR_COUNT, type LadderRow } from './ladder';
import { TextSprites, type MakeCanvas, type Sprite } from './text-sprites';

/** Level colours, by level index modulo PRICE_COLOR_COUNT; level texts turn black on them. */
export const PRICE_COLORS: readonly string[] = ['#2f9755', '#385ec7', '#c7aa25', '#a03897', '#25a1b3', '#c75e2f'];
export const PRICE_TEXT_COLOR = '#000';
/** Horizontal padding of a cell, each side. */
export const CELL_PAD_PX = 6;
/** Text line of a cell: its top within the row and its height. */
const LINE_TOP_PX = 2;
const LINE_PX = LADDER_ROW_PX - 4;
const ELLIPSIS = '\u2026';

/** Colours and fonts of the ladder, taken from the page's style. */
export interface LadderLook {
  bid: string;
  ask: string;
  muted: string;
  border: string;
  rowEven: string;
  rowHover: string;
  /** CSS font of the level cells and of the header cells. */
  font: string;
  headFont: string;
}

type Side = 'bid' | 'ask';
type Kind = 'sz' | 'ex' | 'px';

export interface LadderColumn {
  key: keyof Omit<LadderRow, 'colorIdx'>;
  title: string;
  side: Side;
  kind: Kind;
}

const SIZE_ALPHA = 0.7;
const EXCHANGE_ALPHA = 0.6;
const EXCHANGE_HEAD_ALPHA = 0.7;

const WITH_EXCHANGES: readonly LadderColumn[] = [
  { key: 'bidSize', title: 'Bid Sz', side: 'bid', kind: 'sz' },
  { key: 'bidExch', title: 'Exch', side: 'bid', kind: 'ex' },
  { key: 'bidPrice', title: 'Bid', side: 'bid', kind: 'px' },
  { key: 'askPrice', title: 'Ask', side: 'ask', kind: 'px' },
  { key: 'askExch', title: 'Exch', side: 'ask', kind: 'ex' },
  { key: 'askSize', title: 'Ask Sz', side: 'ask', kind: 'sz' },
];
const FLAT: readonly LadderColumn[] = WITH_EXCHANGES.filter((c) => c.kind !== 'ex');

export function ladderColumns(showExchanges: boolean): readonly LadderColumn[] {
  return showExchanges ? WITH_EXCHANGES : FLAT;
}

/** Everything one drawing depends on; sizes in CSS pixels. */
export interface LadderScene {
  width: number;
  height: number;
  /** Device pixels per CSS pixel of the canvas's backing store. */
  scale: number;
  scrollTop: number;
  rows: readonly LadderRow[];
  showExchanges: boolean;
  showPriceColors: boolean;
  /** Row under the pointer: -1 the header, null none. */
  hover: number | null;
  look: LadderLook;
}

/** The rows (first, one past the last) any part of which shows in the box. */
export function visibleRows(scrollTop: number, height: number, count: number): { first: number; end: number } {
  const top = Math.max(0, scrollTop - LADDER_HEADER_PX);
  const first = Math.min(count, Math.floor(top / LADDER_ROW_PX));
  const bottom = scrollTop + height - LADDER_HEADER_PX;
  const end = bottom <= 0 ? first : Math.min(count, Math.max(first, Math.ceil(bottom / LADDER_ROW_PX)));
  return { first, end };
}

/** Row under a point `y` CSS pixels below the box's top: -1 the header, null below the rows. */
export function rowAt(y: number, scrollTop: number, count: number): number | null {
  const at = y + scrollTop;
  if (!Number.isFinite(at) || at < 0) return null;
  if (at < LADDER_HEADER_PX) return -1;
  const i = Math.floor((at - LADDER_HEADER_PX) / LADDER_ROW_PX);
  return i < count ? i : null;
}

export interface FittedText {
  text: string;
  /** Too wide for the cell: drawn from the cell's start edge, ellipsis included. */
  cut: boolean;
}

/**
 * `text` as a cell `room` pixels wide shows it: whole when it fits, else as
 * many leading characters as fit before an ellipsis.
 */
export function fitText(text: string, room: number, measure: (s: string) => number): FittedText {
  if (measure(text) <= room) return { text, cut: false };
  const chars = Array.from(text);
  for (let n = chars.length - 1; n > 0; n--) {
    const t = chars.slice(0, n).join('') + ELLIPSIS;
    if (measure(t) <= room) return { text: t, cut: true };
  }
  return { text: ELLIPSIS, cut: true };
}

/** Advances and vertical extent of one font's texts, measured once each. */
class FontMetrics {
  private widths = new Map<string, number>();
  readonly ascent: number;
  readonly descent: number;

  constructor(
    private readonly ctx: CanvasRenderingContext2D,
    readonly font: string,
  ) {
    ctx.font = font;
    const m = ctx.measureText('0');
    this.ascent = m.fontBoundingBoxAscent;
    this.descent = m.fontBoundingBoxDescent;
  }

  /** Baseline of a text line of LINE_PX, below the line's top: half the leading, then the ascent (whole pixels, as the page lays text out). */
  get baseline(): number {
    const ascent = Math.round(this.ascent);
    const descent = Math.round(this.descent);
    return Math.floor((LINE_PX - (ascent + descent)) / 2) + ascent;
  }

  /** Width of `s`; the context's font must be this font. */
  width = (s: string): number => {
    let w = this.widths.get(s);
    if (w === undefined) {
      if (this.widths.size > 4096) this.widths.clear();
      w = this.ctx.measureText(s).width;
      this.widths.set(s, w);
    }
    return w;
  };
}

/** A rectangle to fill, in CSS pixels. */
interface Fill {
  x: number;
  y: number;
  w: number;
  h: number;
  color: string;
  alpha: number;
}

/** A text to copy from the sheet (sprite) or, cut to its cell, to draw directly. */
interface TextJob {
  sprite: Sprite | null;
  /** Anchor and baseline in device pixels for a sprite; CSS pixels for a cut text. */
  x: number;
  y: number;
  alpha: number;
  cut: string;
  color: string;
  font: string;
  left: number;
  top: number;
  width: number;
}

/**
 * Draws onto one canvas. Remembers what it drew last, so that a redraw with
 * only some rows changed repaints those rows alone. New texts go into the
 * sprite sheet before anything is copied from it, so that a page of the sheet
 * is never written after it has been read within one drawing.
 */
export class LadderPainter {
  private last: LadderScene | null = null;
  private metrics = new Map<string, FontMetrics>();
  private font = '';
  private readonly sprites: TextSprites;
  private clears: number[] = [];
  private fills: Fill[] = [];
  private texts: TextJob[] = [];

  constructor(
    private readonly ctx: CanvasRenderingContext2D,
    makeCanvas?: MakeCanvas,
  ) {
    this.sprites = new TextSprites(makeCanvas);
  }

  /** Forget the last drawing and the context's state (the canvas was resized or cleared). */
  invalidate(): void {
    this.last = null;
    this.font = '';
  }

  draw(scene: LadderScene): void {
    const prev = this.last;
    this.last = scene;
    if (prev && prev.look !== scene.look) {
      this.metrics.clear();
      this.sprites.clear();
    }
    this.clears.length = 0;
    this.fills.length = 0;
    this.texts.length = 0;
    const { first, end } = visibleRows(scene.scrollTop, scene.height, scene.rows.length);
    let whole = true;
    if (prev && sameFrame(prev, scene)) {
      // Same geometry, look and switches: only rows given new values change.
      whole = false;
      for (let i = first; i < end; i++) {
        if (scene.rows[i] === prev.rows[i]) continue;
        const y = LADDER_HEADER_PX + i * LADDER_ROW_PX - scene.scrollTop;
        this.clears.push(y, LADDER_ROW_PX);
        this.planRow(scene, i, y);
      }
      const prevEnd = visibleRows(prev.scrollTop, prev.height, prev.rows.length).end;
      if (prevEnd > end) {
        const y = LADDER_HEADER_PX + end * LADDER_ROW_PX - scene.scrollTop;
        this.clears.push(y, scene.height - y);
      }
    } else {
      if (scene.scrollTop < LADDER_HEADER_PX) this.planHeader(scene, -scene.scrollTop);
      for (let i = first; i < end; i++) this.planRow(scene, i, LADDER_HEADER_PX + i * LADDER_ROW_PX - scene.scrollTop);
    }
    this.paint(scene, whole);
  }

  private paint(scene: LadderScene, whole: boolean): void {
    const { ctx } = this;
    ctx.setTransform(scene.scale, 0, 0, scene.scale, 0, 0);
    ctx.globalAlpha = 1;
    if (whole) ctx.clearRect(0, 0, scene.width, scene.height);
    for (let k = 0; k < this.clears.length; k += 2) ctx.clearRect(0, this.clears[k], scene.width, this.clears[k + 1]);
    for (const f of this.fills) {
      ctx.globalAlpha = f.alpha;
      ctx.fillStyle = f.color;
      ctx.fillRect(f.x, f.y, f.w, f.h);
    }
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    for (const t of this.texts) {
      ctx.globalAlpha = t.alpha;
      if (t.sprite) {
        TextSprites.blit(ctx, t.sprite, t.x, t.y);
        continue;
      }
      // Rare: a cell too narrow for its text, drawn directly and clipped to the cell.
      ctx.save();
      ctx.setTransform(scene.scale, 0, 0, scene.scale, 0, 0);
      ctx.beginPath();
      ctx.rect(t.left, t.top, t.width, LADDER_ROW_PX);
      ctx.clip();
      ctx.font = t.font;
      ctx.fillStyle = t.color;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'alphabetic';
      ctx.fillText(t.cut, t.x, t.y);
      ctx.restore();
    }
    ctx.globalAlpha = 1;
  }

  private useFont(font: string): FontMetrics {
    let m = this.metrics.get(font);
    if (!m) {
      m = new FontMetrics(this.ctx, font);
      this.metrics.set(font, m);
      this.font = font;
    }
    if (this.font !== font) {
      this.ctx.font = font;
      this.font = font;
    }
    return m;
  }

  private planHeader(scene: LadderScene, y: number): void {
    const { look, width } = scene;
    if (scene.hover === -1) this.fills.push({ x: 0, y, w: width, h: LADDER_HEADER_PX, color: look.rowHover, alpha: 1 });
    const font = this.useFont(look.headFont);
    const cols = ladderColumns(scene.showExchanges);
    for (let c = 0; c < cols.length; c++) {
      // An exchange header is faded whole, its rule included.
      const alpha = cols[c].kind === 'ex' ? EXCHANGE_HEAD_ALPHA : 1;
      const left = (width * c) / cols.length;
      this.fills.push({ x: left, y: y + LADDER_HEADER_PX - 1, w: (width * (c + 1)) / cols.length - left, h: 1, color: look.border, alpha });
      this.planCell(scene, font, c, cols.length, y, cols[c].title, look.muted, alpha);
    }
  }

  private planRow(scene: LadderScene, i: number, y: number): void {
    const { look, width } = scene;
    const row = scene.rows[i];
    const coloured = scene.showPriceColors;
    const fill = coloured ? PRICE_COLORS[row.colorIdx % PRICE_COLOR_COUNT] : scene.hover === i ? look.rowHover : i % 2 === 1 ? look.rowEven : null;
    if (fill) this.fills.push({ x: 0, y, w: width, h: LADDER_ROW_PX, color: fill, alpha: 1 });
    const font = this.useFont(look.font);
    const cols = ladderColumns(scene.showExchanges);
    for (let c = 0; c < cols.length; c++) {
      const col = cols[c];
      const text = row[col.key];
      if (text === '') continue;
      const alpha = coloured || col.kind === 'px' ? 1 : col.kind === 'sz' ? SIZE_ALPHA : EXCHANGE_ALPHA;
      this.planCell(scene, font, c, cols.length, y, text, coloured ? PRICE_TEXT_COLOR : col.side === 'bid' ? look.bid : look.ask, alpha);
    }
  }

  private planCell(scene: LadderScene, font: FontMetrics, c: number, count: number, y: number, text: string, color: string, alpha: number): void {
    const { scale } = scene;
    const left = (scene.width * c) / count;
    const right = (scene.width * (c + 1)) / count;
    const room = right - left - 2 * CELL_PAD_PX;
    const fitted = fitText(text, room, font.width);
    const baseline = y + LINE_TOP_PX + font.baseline;
    const job: TextJob = { sprite: null, x: 0, y: 0, alpha, cut: '', color, font: font.font, left, top: y, width: right - left };
    if (fitted.cut) {
      job.cut = fitted.text;
      job.x = left + CELL_PAD_PX;
      job.y = baseline;
    } else {
      const x = (right - CELL_PAD_PX) * scale;
      const by = baseline * scale;
      job.x = x;
      job.y = by;
      job.sprite = this.sprites.get({
        text,
        font: font.font,
        color,
        align: 'right',
        fx: x - Math.floor(x),
        fy: by - Math.floor(by),
        width: font.width(text) * scale,
        ascent: font.ascent,
        descent: font.descent,
        scale,
      });
    }
    this.texts.push(job);
  }
}

function sameFrame(a: LadderScene, b: LadderScene): boolean {
  return (
    a.width === b.width &&
    a.height === b.height &&
    a.scale === b.scale &&
    a.scrollTop === b.scrollTop &&
    a.showExchanges === b.showExchanges &&
    a.showPriceColors === b.showPriceColors &&
    a.hover === b.hover &&
    a.look === b.look
  );
}
