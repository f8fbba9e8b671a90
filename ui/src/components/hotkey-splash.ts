// The two columns of the hotkey splash, from the current hotkey map.

import type { HotkeyBinding } from '../lib/records';
import { displayHotkey } from '../lib/hotkeys/keys';
import { hotkeyLabel, isAppAction } from '../lib/hotkeys/bindings';

export interface SplashRow {
  key: string;
  label: string;
}

export const FIXED_APP_ROWS: readonly SplashRow[] = [
  { key: 'Esc', label: 'Settings' },
  { key: 'Ctrl+w', label: 'Close window' },
];

export function splashColumns(bindings: readonly HotkeyBinding[]): { app: SplashRow[]; trading: SplashRow[] } {
  const row = (b: HotkeyBinding): SplashRow => ({ key: displayHotkey(b.key), label: hotkeyLabel(b) });
  const app = bindings
    .filter((b) => isAppAction(b.action))
    .sort((a, b) => a.key.localeCompare(b.key))
    .map(row);
  const trading = bindings.filter((b) => !isAppAction(b.action)).map(row);
  return { app: [...FIXED_APP_ROWS, ...app], trading };
}

export const SPLASH_FADE_MS = 250;
export const DEFAULT_SPLASH_SECS = 60;
