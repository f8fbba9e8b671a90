import { beforeEach, describe, expect, it } from 'vitest';
import { displayHotkey, hotkeyFromEvent, normalizeHotkey, SHIFTED_KEYS } from '../../src/lib/hotkeys/keys';
import {
  allHotkeys,
  DEFAULT_APP_HOTKEYS,
  findHotkey,
  hotkeyLabel,
  isAppAction,
  loadHotkeys,
} from '../../src/lib/hotkeys/bindings';
import type { HotkeyBinding } from '../../src/lib/records';

const press = (key: string, mods: { ctrl?: boolean; alt?: boolean; shift?: boolean } = {}) => ({
  key,
  ctrlKey: !!mods.ctrl,
  altKey: !!mods.alt,
  shiftKey: !!mods.shift,
});

const DEFAULT_TRADING: HotkeyBinding[] = [
  { key: 'Shift+!', action: 'limit_buy', quantity: 1, price_offset: null },
  { key: 'Shift+@', action: 'limit_buy', quantity: 2, price_offset: null },
  { key: 'Alt+1', action: 'limit_sell', quantity: 1, price_offset: 0.05 },
  { key: 'Alt+2', action: 'limit_sell', quantity: 2, price_offset: 0.05 },
  { key: 'Shift+C', action: 'close_half', quantity: null, price_offset: null },
  { key: 'Shift+X', action: 'close_position', quantity: null, price_offset: null },
];

const answering = (list: unknown) => ({ getHotkeys: async () => list as HotkeyBinding[] });
const failing = { getHotkeys: async (): Promise<HotkeyBinding[]> => Promise.reject('Command get_hotkeys not found') };

describe('hotkeyFromEvent', () => {
  it.each([
    [press('c'), 'c'],
    [press('C', { shift: true }), 'Shift+C'],
    [press('C'), 'C'], // Caps Lock
    [press('!', { shift: true }), '!'],
    [press('?', { shift: true }), '?'],
    [press('1', { alt: true }), 'Alt+1'],
    [press('F1', { shift: true }), 'F1'],
    [press('Enter', { shift: true }), 'Enter'],
    [press('X', { ctrl: true, alt: true, shift: true }), 'Ctrl+Alt+Shift+X'],
    [press('w', { ctrl: true }), 'Ctrl+w'],
    [press('Escape'), 'Escape'],
  ])('%o -> %s', (e, text) => expect(hotkeyFromEvent(e)).toBe(text));
});

describe('normalizeHotkey', () => {
  it.each([
    ['Shift+!', '!'],
    ['Shift+1', '!'],
    ['Ctrl+Shift+1', 'Ctrl+!'],
    ['Shift+=', '+'],
    ['Shift+/', '?'],
    ['Shift+C', 'Shift+C'],
    ['Alt+1', 'Alt+1'],
    ['c', 'c'],
    ['shift+1', 'shift+1'],
    ['Shift+F1', 'Shift+F1'],
    ['Alt+Shift+@', 'Alt+@'],
  ])('%s -> %s', (text, stored) => expect(normalizeHotkey(text)).toBe(stored));

  it('maps every unshifted character of the table', () => {
    expect(SHIFTED_KEYS).toHaveLength(21);
    for (const [u, s] of SHIFTED_KEYS) expect(normalizeHotkey(`Shift+${u}`)).toBe(s);
  });
});

describe('displayHotkey', () => {
  it.each([
    ['!', 'Shift+!'],
    ['?', 'Shift+?'],
    ['Ctrl+!', 'Ctrl+Shift+!'],
    ['+', 'Shift++'],
    ['Shift+C', 'Shift+C'],
    ['Alt+1', 'Alt+1'],
    ['c', 'c'],
  ])('%s -> %s', (text, shown) => expect(displayHotkey(text)).toBe(shown));
});

describe('hotkey map', () => {
  beforeEach(async () => {
    await loadHotkeys(answering([]));
  });

  it('holds the eleven built-in bindings in order', () => {
    expect(allHotkeys().map((b) => b.key)).toEqual(['c', 'd', 'o', 'r', 'b', '?', 'l', 'm', 't', 'a', 'Shift+D']);
    expect(DEFAULT_APP_HOTKEYS.map((b) => b.action)).toEqual([
      'connect',
      'disconnect',
      'toggle_orders',
      'refresh',
      'toggle_depth',
      'help',
      'toggle_locates',
      'toggle_compact',
      'toggle_detached',
      'toggle_aot',
      'toggle_debug',
    ]);
  });

  it('merges configured bindings over the built-ins under their stored form', async () => {
    await loadHotkeys(
      answering([
        ...DEFAULT_TRADING,
        { key: 'c', action: 'market_buy', quantity: 5, price_offset: null },
        { key: 'F2', action: 'connect', quantity: null, price_offset: null },
      ]),
    );
    const keys = allHotkeys().map((b) => b.key);
    // "c" keeps its place but now buys; new keys follow in list order.
    expect(keys).toEqual([
      'c', 'd', 'o', 'r', 'b', '?', 'l', 'm', 't', 'a', 'Shift+D',
      '!', '@', 'Alt+1', 'Alt+2', 'Shift+C', 'Shift+X', 'F2',
    ]);
    expect(findHotkey('c')?.action).toBe('market_buy');
    expect(findHotkey('F2')?.action).toBe('connect');
    expect(findHotkey('!')).toEqual({ key: '!', action: 'limit_buy', quantity: 1, price_offset: null });
    expect(findHotkey('Shift+!')).toBeNull();
    expect(findHotkey(hotkeyFromEvent(press('!', { shift: true })))?.quantity).toBe(1);
    expect(findHotkey(hotkeyFromEvent(press('c', { shift: false })))?.action).toBe('market_buy');
    expect(findHotkey(hotkeyFromEvent(press('C', { shift: true })))?.action).toBe('close_half');
  });

  it('a configured connect on another key leaves "c" connecting too', async () => {
    await loadHotkeys(answering([{ key: 'F2', action: 'connect', quantity: null, price_offset: null }]));
    expect(findHotkey('c')?.action).toBe('connect');
    expect(findHotkey('F2')?.action).toBe('connect');
  });

  it('drops a removed binding at the next load', async () => {
    await loadHotkeys(answering(DEFAULT_TRADING));
    expect(findHotkey('Shift+X')).not.toBeNull();
    await loadHotkeys(answering(DEFAULT_TRADING.slice(0, 4)));
    expect(findHotkey('Shift+X')).toBeNull();
    expect(findHotkey('c')?.action).toBe('connect');
  });

  it('keeps the map when the load fails or answers nonsense', async () => {
    await loadHotkeys(answering(DEFAULT_TRADING));
    const before = allHotkeys();
    await loadHotkeys(failing);
    await loadHotkeys(answering({ not: 'a list' }));
    expect(allHotkeys()).toEqual(before);
  });

  it('a configured key in another modifier order never matches a press', async () => {
    await loadHotkeys(answering([{ key: 'Alt+Ctrl+k', action: 'market_buy', quantity: 1, price_offset: null }]));
    expect(findHotkey(hotkeyFromEvent(press('k', { ctrl: true, alt: true })))).toBeNull();
  });
});

describe('labels', () => {
  it.each<[HotkeyBinding, string]>([
    [{ key: 'Alt+1', action: 'limit_sell', quantity: 1, price_offset: 0.05 }, 'Limit Sell (1, +0.05)'],
    [{ key: '!', action: 'limit_buy', quantity: 2, price_offset: 0 }, 'Limit Buy (2)'],
    [{ key: 'x', action: 'market_buy', quantity: null, price_offset: 0.1 }, 'Market Buy (+0.1)'],
    [{ key: 'c', action: 'connect', quantity: null, price_offset: null }, 'Connect broker'],
    [{ key: 'Shift+D', action: 'toggle_debug', quantity: null, price_offset: null }, 'toggle_debug'],
    [{ key: 'q', action: 'toString', quantity: null, price_offset: null }, 'toString'],
    [{ key: 'y', action: 'fill_half_bp', quantity: 100, price_offset: null }, '50% BP Fill (100)'],
  ])('%o -> %s', (b, label) => expect(hotkeyLabel(b)).toBe(label));

  it('tells application actions from trading ones', () => {
    expect(isAppAction('connect')).toBe(true);
    expect(isAppAction('close')).toBe(true);
    expect(isAppAction('toggle_debug')).toBe(false);
    expect(isAppAction('limit_buy')).toBe(false);
  });
});
