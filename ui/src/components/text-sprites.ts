// Texts drawn once into pages of a sprite sheet and then copied, which costs
// far less than shaping and rasterising the same text again each time a row
// is redrawn. A ladder shows a few hundred distinct texts at most.

/** Device-pixel size of one page of the sheet, and the pages kept before it starts over. */
const PAGE_W = 512;
const PAGE_H = 256;
export const PAGE_LIMIT = 16;
/** Spare device pixels around a text for glyphs that reach past their advance. */
const MARGIN = 3;

export interface Sprite {
  page: HTMLCanvasElement;
  sx: number;
  sy: number;
  sw: number;
  sh: number;
  /** Device pixels from the sprite's left edge to the text's anchor, and from its top to the baseline. */
  anchorX: number;
  baselineY: number;
}

/** The text, its look and where it lands within a device pixel. */
export interface SpriteText {
  text: string;
  font: string;
  color: string;
  align: 'left' | 'right';
  /** Fractions of a device pixel of the anchor and the baseline. */
  fx: number;
  fy: number;
  /** Advance in device pixels; the font's ascent and descent in CSS pixels. */
  width: number;
  ascent: number;
  descent: number;
  scale: number;
}

export type MakeCanvas = (width: number, height: number) => HTMLCanvasElement;

export const makeCanvas: MakeCanvas = (width, height) => {
  const c = document.createElement('canvas');
  c.width = width;
  c.height = height;
  return c;
};

interface Page {
  canvas: HTMLCanvasElement;
  ctx: CanvasRenderingContext2D | null;
  font: string;
  x: number;
  y: number;
  shelf: number;
}

export class TextSprites {
  private sprites = new Map<string, Sprite>();
  private pages: Page[] = [];

  constructor(private readonly make: MakeCanvas = makeCanvas) {}

  clear(): void {
    this.sprites.clear();
    this.pages = [];
  }

  get size(): number {
    return this.sprites.size;
  }

  get pageCount(): number {
    return this.pages.length;
  }

  /** The sprite of `t`, drawn into the sheet when it is new. */
  get(t: SpriteText): Sprite {
    const key = `${t.text}\u0001${t.color}\u0001${t.align}\u0001${t.fx}\u0001${t.fy}\u0001${t.scale}\u0001${t.font}`;
    let s = this.sprites.get(key);
    if (!s) {
      s = this.render(t);
      this.sprites.set(key, s);
    }
    return s;
  }

  /** Copies `s` onto `ctx` (transform the identity) with its anchor at device pixel `x` and baseline at `y`. */
  static blit(ctx: CanvasRenderingContext2D, s: Sprite, x: number, y: number): void {
    ctx.drawImage(s.page, s.sx, s.sy, s.sw, s.sh, Math.floor(x) - s.anchorX, Math.floor(y) - s.baselineY, s.sw, s.sh);
  }

  private place(w: number, h: number): Page {
    let page = this.pages[this.pages.length - 1];
    if (page && page.x + w > PAGE_W) {
      page.x = 0;
      page.y += page.shelf;
      page.shelf = 0;
    }
    if (!page || page.y + h > PAGE_H) {
      if (this.pages.length >= PAGE_LIMIT) this.clear();
      const canvas = this.make(PAGE_W, PAGE_H);
      page = { canvas, ctx: canvas.getContext('2d'), font: '', x: 0, y: 0, shelf: 0 };
      this.pages.push(page);
    }
    return page;
  }

  private render(t: SpriteText): Sprite {
    const sw = Math.min(PAGE_W, Math.ceil(t.width) + 2 * MARGIN + 1);
    const above = Math.ceil(t.ascent * t.scale) + MARGIN;
    const sh = Math.min(PAGE_H, above + Math.ceil(t.descent * t.scale) + MARGIN + 1);
    const page = this.place(sw, sh);
    const sx = page.x;
    const sy = page.y;
    page.x += sw;
    page.shelf = Math.max(page.shelf, sh);
    const anchorX = t.align === 'right' ? sw - MARGIN - 1 : MARGIN;
    const g = page.ctx;
    if (g) {
      g.setTransform(t.scale, 0, 0, t.scale, 0, 0);
      if (page.font !== t.font) {
        g.font = t.font;
        page.font = t.font;
      }
      g.fillStyle = t.color;
      g.textAlign = t.align;
      g.textBaseline = 'alphabetic';
      g.save();
      g.beginPath();
      g.rect(sx / t.scale, sy / t.scale, sw / t.scale, sh / t.scale);
      g.clip();
      g.fillText(t.text, (sx + anchorX + t.fx) / t.scale, (sy + above + t.fy) / t.scale);
      g.restore();
    }
    return { page: page.canvas, sx, sy, sw, sh, anchorX, baselineY: above };
  }
}
