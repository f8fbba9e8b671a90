// The hotkey map: built-in application bindings with the configured ones merged
// over them, and the texts the splash and the settings dialog show.

import type { HotkeyBinding } from '../records';
import type { Commands } from '../bridge/commands';
import { normalizeHotkey } from './keys';

const bind = (key: string, action: string): HotkeyBinding => ({ key, action, quantity: null, price_offset: null });

export const DEFAULT_APP_HOTKEYS: readonly HotkeyBinding[] = [
  bind('c', 'connect'),
  bind('d', 'disconnect'),
  bind('o', 'toggle_orders'),
  bind('r', 'refresh'),
  bind('b', 'toggle_depth'),
  bind('?', 'help'),
  bind('l', 'toggle_locates'),
  bind('m', 'toggle_compact'),
  bind('t', 'toggle_detached'),
  bind('a', 'toggle_aot'),
  bind('Shift+D', 'toggle_debug'),
];

export const ACTION_LABELS: Readonly<Record<string, string>> = {
  connect: 'Connect broker',
  disconnect: 'Disconnect broker',
  toggle_orders: 'Toggle positions/orders',
  refresh: 'Refresh',
  toggle_depth: 'Toggle Depth (L1/L2)',
  help: 'Show hotkeys',
  toggle_locates: 'Toggle Short Locates',
  toggle_compact: 'Cycle Layout',
  toggle_detached: 'Detached Pos/Orders',
  toggle_aot: 'Always On Top',
  config: 'Settings',
  close: 'Close window',
  limit_buy: 'Limit Buy',
  limit_sell: 'Limit Sell',
  market_buy: 'Market Buy',
  market_sell: 'Market Sell',
  close_position: 'Close Position',
  close_half: 'Close Half',
  fill_half_bp: '50% BP Fill',
  fill_full_bp: '100% BP Fill',
};

export const APP_ACTIONS: ReadonlySet<string> = new Set([
  'connect',
  'disconnect',
  'toggle_orders',
  'toggle_depth',
  'refresh',
  'help',
  'config',
  'close',
  'toggle_locates',
  'toggle_compact',
  'toggle_aot',
  'toggle_detached',
]);

/** The page's one hotkey map, insertion-ordered; holds the built-ins until the first load. */
export const hotkeyMap = new Map<string, HotkeyBinding>();

function resetToDefaults(): void {
  hotkeyMap.clear();
  for (const b of DEFAULT_APP_HOTKEYS) hotkeyMap.set(b.key, { ...b });
}
resetToDefaults();

/** Rebuilds the map from the settings; a failed or malformed answer keeps the map as it was. */
export async function loadHotkeys(commands: Pick<Commands, 'getHotkeys'>): Promise<void> {
  let configured: unknown;
  try {
    configured = await commands.getHotkeys();
  } catch {
    return;
  }
  if (!Array.isArray(configured)) return;
  resetToDefaults();
  for (const b of configured as HotkeyBinding[]) {
    if (!b || typeof b.key !== 'string' || typeof b.action !== 'string') continue;
    const key = normalizeHotkey(b.key);
    hotkeyMap.set(key, { ...b, key });
  }
}

export function findHotkey(keyText: string): HotkeyBinding | null {
  return hotkeyMap.get(keyText) ?? null;
}

export function allHotkeys(): HotkeyBinding[] {
  return [...hotkeyMap.values()];
}

export function isAppAction(action: string): boolean {
  return APP_ACTIONS.has(action);
}

/** The label of an action, or the action id when it has none. */
export function actionLabel(action: string): string {
  return Object.prototype.hasOwnProperty.call(ACTION_LABELS, action) ? ACTION_LABELS[action] : action;
}

export function hotkeyLabel(b: HotkeyBinding): string {
  const label = actionLabel(b.action);
  const details: string[] = [];
  if (typeof b.quantity === 'number') details.push(String(b.quantity));
  if (typeof b.price_offset === 'number' && b.price_offset !== 0) details.push(`+${String(b.price_offset)}`);
  return details.length > 0 ? `${label} (${details.join(', ')})` : label;
}
