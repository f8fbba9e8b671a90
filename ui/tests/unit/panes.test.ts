import { describe, expect, it } from 'vitest';
import { arrangementOf, draggedSize, nextLayout, parseGeometry, startLayout } from '../../src/views/main-app';
import { splashColumns } from '../../src/components/hotkey-splash';
import { closeSettingsFrom, detachedClosePrice } from '../../src/components/close-price';
import { DEFAULT_APP_HOTKEYS } from '../../src/lib/hotkeys/bindings';
import type { DepthUpdatePayload } from '../../src/lib/records';

describe('layouts', () => {
  it.each([
    ['wide', null, 'wide'],
    ['bogus', 'true', 'compact'],
    [null, 'true', 'compact'],
    [null, null, 'standard'],
  ])('stored %s with legacy %s starts %s', (saved, legacy, want) => expect(startLayout(saved, legacy)).toBe(want));

  it('three presses come back to the first layout', () => {
    expect(nextLayout(nextLayout(nextLayout('compact')))).toBe('compact');
  });

  it.each([
    ['compact', true, 'compact'],
    ['standard', false, 'standard'],
    ['standard', true, 'wide'],
    ['wide', false, 'wide'],
  ] as const)('%s with detached=%s arranges %s', (l, d, want) => expect(arrangementOf(l, d)).toBe(want));
});

describe('pane drags', () => {
  it('follows the travel with its sign and stops at the limits', () => {
    expect(draggedSize('tapeHeight', 400, -50, -1)).toBe(450);
    expect(draggedSize('tapeHeight', 400, 5000, -1)).toBe(100);
    expect(draggedSize('positionsHeight', 160, 40, 1)).toBe(200);
    expect(draggedSize('rightPanelWidth', 380, -1000, -1)).toBe(800);
  });
});

describe('saved geometry', () => {
  it.each([
    [null, null],
    ['not json', null],
    ['{"width":0,"height":600,"x":0,"y":0}', { size: null, position: { x: 0, y: 0 } }],
    ['{"width":900,"height":600}', { size: { width: 900, height: 600 }, position: null }],
  ])('%s restores %j', (text, want) => expect(parseGeometry(text)).toEqual(want));
});

describe('splash columns', () => {
  it('app rows after the fixed two, sorted; the rest in map order', () => {
    const cols = splashColumns([...DEFAULT_APP_HOTKEYS, { key: '!', action: 'limit_buy', quantity: 100, price_offset: null }]);
    expect(cols.app.slice(0, 2)).toEqual([
      { key: 'Esc', label: 'Settings' },
      { key: 'Ctrl+w', label: 'Close window' },
    ]);
    expect(cols.app).toHaveLength(12);
    expect(cols.trading).toEqual([
      { key: 'Shift+D', label: 'toggle_debug' },
      { key: 'Shift+!', label: 'Limit Buy (100)' },
    ]);
  });
});

describe('detached close price', () => {
  const book = { best_bid: 10.05, best_ask: 10.07 } as DepthUpdatePayload;
  it.each([
    ['BUY', 'AAPL', 'limit', 0.02, 10.09],
    ['SELL', 'aapl', 'limit', 0.02, 10.03],
    ['SELL', 'MSFT', 'limit', 0.02, null],
    ['BUY', 'AAPL', 'market', 0.02, null],
  ] as const)('%s %s with %s and %s gives %s', (side, sym, type, off, want) => {
    expect(detachedClosePrice(side, sym, type, off, book, 'AAPL')).toBe(want);
  });

  it('no book, or no symbol for it, gives none', () => {
    expect(detachedClosePrice('BUY', 'AAPL', 'limit', 0, null, 'AAPL')).toBeNull();
    expect(detachedClosePrice('BUY', 'AAPL', 'limit', 0, book, null)).toBeNull();
  });
});

describe('close settings', () => {
  const held = { type: 'limit', offset: 0.02 };
  it.each([
    [{ close_order_type: 'market', close_price_offset: 0.05 }, { type: 'market', offset: 0.05 }],
    [{ close_order_type: 'market' }, { type: 'market', offset: 0.02 }],
    [{ close_order_type: 7, close_price_offset: '0.05' }, held],
    [{ close_price_offset: Number.NaN }, held],
    [null, held],
  ])('%j read over the held ones gives %j', (read, want) => {
    expect(closeSettingsFrom(read as never, held)).toEqual(want);
  });
});
